// Client connections; see ClientConnection.h.
#include "sessions/ClientConnection.h"

#include "sessions/ClientRegistry.h"

ClientConnection::ClientConnection(tz_socket* socket, socketpool* pool) : Connection(socket, pool) {
  clientRegistry.registerClient(this);
}

ClientConnection::~ClientConnection() { clientRegistry.unregisterClient(this); }

Connection* ClientConnection::create(tz_socket* socket, socketpool* pool) {
  return new ClientConnection(socket, pool);
}
