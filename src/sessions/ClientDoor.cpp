// The client door; see ClientDoor.h.
#include "sessions/ClientDoor.h"

#include "server/ServerSettings.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"

ClientDoor::ClientDoor(socketpool* pool) : Door(pool, settings.port) {}

ClientDoor::ClientDoor(socketpool* pool, int32_t port) : Door(pool, port) {}

bool ClientDoor::canAccept() { return clientRegistry.count() < settings.maxClients; }

Connection* ClientDoor::makeConnection(tz_socket* socket, socketpool* pool) {
  return new ClientConnection(socket, pool);
}
