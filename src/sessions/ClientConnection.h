// The server's side of one client's TCP connection. For now it is the part
// every client connection has: it joins the client registry when it is made
// (as soon as the client door accepts the socket, before any login) and
// leaves it when it is deleted; its messages go to the handlers of Connection,
// which report every type as unknown. The client protocol builds on it.
#pragma once

#include "sessions/ClientMeta.h"
#include "sessions/Connection.h"

class ClientConnection : public Connection {
 public:
  // A connection for an accepted socket (owned from now on) served by pool;
  // registers in clientRegistry.
  ClientConnection(tz_socket* socket, socketpool* pool);
  // Leaves clientRegistry first, so that no other thread reaches the
  // connection while the rest of it goes.
  ~ClientConnection() override;

  // A new ClientConnection for socket and pool.
  Connection* create(tz_socket* socket, socketpool* pool) override;

  // The record the client sent at login; empty before. Read by user searches
  // under the client registry's lock.
  ClientMeta loginRecord;
};
