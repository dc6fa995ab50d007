// The door for clients: listens on the setup's port and makes a ClientConnection for every
// socket it accepts while the server has room (fewer registered clients than the setup's
// maxClients). Its connections share the door's setup. With a login gate in the setup, every
// connection it makes waits in the gate until it has logged in, and a source address that
// already has the most connections waiting is turned away at accept.
#pragma once

#include <memory>

#include "sessions/ClientDoorSetup.h"
#include "sessions/Door.h"

class ClientDoor : public Door {
 public:
  // A door on setup.port (copied; its registry required), served by pool.
  ClientDoor(socketpool* pool, const ClientDoorSetup& setup);

  // True while the setup's registry counts fewer clients than maxClients.
  bool canAccept() override;
  // A new ClientConnection.
  // A new ClientConnection, or null when the gate has no room for the socket's address.
  Connection* makeConnection(tz_socket* socket, socketpool* pool) override;

 private:
  std::shared_ptr<const ClientDoorSetup> setup_;  // shared with every connection it made
};
