// The door for clients: listens on the setup's port and makes a ClientConnection for every
// socket it accepts while the server has room (fewer registered clients than the setup's
// maxClients). Its connections share the door's setup.
#pragma once

#include <memory>

#include "sessions/ClientDoorSetup.h"
#include "sessions/Door.h"

class ClientDoor : public Door {
 public:
  // A door on setup.port (copied), served by pool.
  ClientDoor(socketpool* pool, const ClientDoorSetup& setup);

  // True while clientRegistry counts fewer clients than maxClients.
  bool canAccept() override;
  // A new ClientConnection.
  Connection* makeConnection(tz_socket* socket, socketpool* pool) override;

 private:
  std::shared_ptr<const ClientDoorSetup> setup_;  // shared with every connection it made
};
