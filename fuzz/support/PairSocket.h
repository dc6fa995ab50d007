// Local stream socket pairs for the fuzz targets that need descriptors: one end carries the input
// as a peer's bytes, and may say that it is connected to an IPv4 peer, so that a client connection
// served by a real socket pool takes it for a TCP connection from that address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/tz_net_address.h"
#include "network/tz_socket.h"

namespace fuzz {

// A new pair whose other end has sent data (size bytes) and then stopped sending; it still takes
// and holds what is sent to it. Returns this end; *otherEnd receives the other. The caller closes
// both.
int pairWithInput(const uint8_t* data, size_t size, int* otherEnd);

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
