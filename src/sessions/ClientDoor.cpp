// The client door; see ClientDoor.h.
#include "sessions/ClientDoor.h"

#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"

ClientDoor::ClientDoor(socketpool* pool, const ClientDoorSetup& setup)
    : Door(pool, setup.port), setup_(std::make_shared<const ClientDoorSetup>(setup)) {}

bool ClientDoor::canAccept() { return clientRegistry.count() < setup_->maxClients; }

Connection* ClientDoor::makeConnection(tz_socket* socket, socketpool* pool) {
  return new ClientConnection(socket, pool, setup_);
}
