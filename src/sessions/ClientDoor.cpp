// The client door; see ClientDoor.h.
#include "sessions/ClientDoor.h"

#include "network/tz_net_address.h"
#include "network/tz_socket.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "sessions/LoginGate.h"
#include "tzmin/threads/tz_time.h"

ClientDoor::ClientDoor(socketpool* pool, const ClientDoorSetup& setup)
    : Door(pool, setup.port, setup.net), setup_(std::make_shared<const ClientDoorSetup>(setup)) {}

bool ClientDoor::canAccept() { return setup_->clients->count() < setup_->maxClients; }

Connection* ClientDoor::makeConnection(tz_socket* socket, socketpool* pool) {
  LoginGate* gate = setup_->gate;
  if (gate == nullptr) return new ClientConnection(socket, pool, setup_);
  std::unique_ptr<tz_net_address> peer(socket->remoteAddress());
  uint32_t address = peer ? peer->ip() : 0;
  // Only this door admits, one socket at a time: the room found here is
  // still there when the connection is admitted below.
  if (!gate->hasRoomFor(address)) return nullptr;
  ClientConnection* connection = new ClientConnection(socket, pool, setup_);
  gate->admit(connection, address, tz_tick_count());
  return connection;
}
