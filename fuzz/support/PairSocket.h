// One end of a local stream socket pair that says it is connected to an IPv4 peer, so that a
// client connection served by a real socket pool takes it for a TCP connection from that address.
#pragma once

#include <cstdint>

#include "network/tz_net_address.h"
#include "network/tz_socket.h"

namespace fuzz {

class PairSocket : public tz_socket {
 public:
  // Adopts handle (one end of a socket pair); peerAddress in network order.
  PairSocket(int handle, uint32_t peerAddress, uint16_t peerPort)
      : tz_socket(handle, TZ_SOCKET_TCP), peerAddress(peerAddress), peerPort(peerPort) {}
  tz_net_address* remoteAddress() override { return new tz_net_address(peerAddress, peerPort); }

 private:
  uint32_t peerAddress;
  uint16_t peerPort;
};

}  // namespace fuzz
