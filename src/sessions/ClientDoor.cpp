// The client door; see ClientDoor.h.
#include "sessions/ClientDoor.h"

#include <memory>

#include "network/tz_net_address.h"
#include "network/tz_socket.h"
#include "server/ServerSettings.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "sessions/LoginGate.h"
#include "tzmin/threads/tz_time.h"

ClientDoor::ClientDoor(socketpool* pool) : Door(pool, settings.port) {}

ClientDoor::ClientDoor(socketpool* pool, int32_t port) : Door(pool, port) {}

ClientDoor::ClientDoor(socketpool* pool, int32_t port, LoginGate* gate) : Door(pool, port), gate(gate) {}

bool ClientDoor::canAccept() { return clientRegistry.count() < settings.maxClients; }

Connection* ClientDoor::makeConnection(tz_socket* socket, socketpool* pool) {
  if (gate == nullptr) return new ClientConnection(socket, pool);
  std::unique_ptr<tz_net_address> peer(socket->remoteAddress());
  uint32_t address = peer ? peer->ip() : 0;
  // Only this door admits, one socket at a time: the room found here is
  // still there when the connection is admitted below.
  if (!gate->hasRoomFor(address)) return nullptr;
  ClientConnection* connection = new ClientConnection(socket, pool, gate);
  gate->admit(connection, address, tz_tick_count());
  return connection;
}
