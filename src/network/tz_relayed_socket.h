// A TCP connection that a proxy relays to the server (the connection a SOCKS
// BIND accepted on the server's behalf): its peer is the address that the
// proxy named, not the proxy that the descriptor is connected to. Otherwise a
// plain socket; one thread at a time uses it.
#pragma once

#include "network/tz_socket.h"

class tz_net_address;

class tz_relayed_socket : public tz_socket {
 public:
  // Adopts handle (a connected TCP descriptor) and keeps a copy of peer.
  tz_relayed_socket(int handle, const tz_net_address* peer);
  ~tz_relayed_socket() override;

  // A new copy of the peer's address as the proxy named it (the caller
  // deletes it), or null when the socket is closed.
  tz_net_address* remoteAddress() override;

 private:
  tz_net_address* peer;  // owned
};
