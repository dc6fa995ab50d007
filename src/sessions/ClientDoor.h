// The door for clients: listens on the port setting and makes a
// ClientConnection for every socket it accepts while the server has room
// (fewer registered clients than the maxClients setting). With a login gate,
// every connection it makes waits in the gate until it has logged in, and a
// source address that already has the most connections waiting is turned
// away at accept.
#pragma once

#include "sessions/Door.h"

class LoginGate;

class ClientDoor : public Door {
 public:
  // A door on the port setting, served by pool.
  explicit ClientDoor(socketpool* pool);
  // A door on port (tests, other ports).
  ClientDoor(socketpool* pool, int32_t port);
  // A door on port whose connections wait in gate (borrowed; outlives the
  // door and its connections) until they have logged in.
  ClientDoor(socketpool* pool, int32_t port, LoginGate* gate);

  // True while clientRegistry counts fewer clients than maxClients.
  bool canAccept() override;
  // A new ClientConnection, or null when the gate has no room for the
  // socket's address.
  Connection* makeConnection(tz_socket* socket, socketpool* pool) override;

 private:
  LoginGate* gate = nullptr;  // borrowed; null: no login bounds
};
