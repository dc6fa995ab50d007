// The door for clients: listens on the port setting and makes a
// ClientConnection for every socket it accepts while the server has room
// (fewer registered clients than the maxClients setting).
#pragma once

#include "sessions/Door.h"

class ClientDoor : public Door {
 public:
  // A door on the port setting, served by pool.
  explicit ClientDoor(socketpool* pool);
  // A door on port (tests, other ports).
  ClientDoor(socketpool* pool, int32_t port);

  // True while clientRegistry counts fewer clients than maxClients.
  bool canAccept() override;
  // A new ClientConnection.
  Connection* makeConnection(tz_socket* socket, socketpool* pool) override;
};
