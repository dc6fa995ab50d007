// The UDP port of a server (see ServerAddressText.h).
#include "records/ServerAddressText.h"

uint16_t udpPortOf(uint32_t tcpPort) {
  uint32_t udp = tcpPort + kUdpPortOffset;
  return udp <= 0xFFFF && tcpPort <= 0xFFFF ? uint16_t(udp) : 0;
}
