// A listening connection: its doTask accepts one socket and turns it into a
// new connection (makeConnection) that joins the same pool. Served like any
// connection: polled on the pool's thread, run by one worker at a time.
#pragma once

#include <cstdint>

#include "sessions/Connection.h"

class Door : public Connection {
 public:
  // A door for port, served by pool; no socket until listen.
  Door(socketpool* pool, int32_t port);

  // Accepts one socket (see Door.cpp).
  void doTask(socketpool* pool) override;
  ~Door() override;
  bool canAccept() override;  // true

  // The connection for an accepted socket (owned by the pool once added), or
  // null here: subclasses make their own.
  virtual Connection* makeConnection(tz_socket* socket, socketpool* pool);

  // Opens the listening TCP socket (through the socket layer), makes it
  // non-blocking and adds the door to the pool. On failure prints the line
  // that asks to check the proxy settings and stays without a socket. timeout
  // matters only through a proxy. Returns whether the door listens.
  bool listen(int timeoutMs);

  int32_t port;  // the port to listen on (hides the peer port of Connection)
};
