// Server addresses as socket-layer addresses (see ServerAddress.h).
#include "servernet/ServerAddress.h"

#include <cstring>

#include "network/tz_net_address.h"

uint32_t serverAddressOf(const tz_net_address& address) {
  // ip() holds the four bytes in the order they travel: the first number first in memory.
  uint32_t ip = address.ip();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&ip);
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
}

tz_net_address* newNetAddress(uint32_t address, uint16_t port) {
  uint8_t bytes[4] = {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                      uint8_t(address >> 24)};
  uint32_t ip;
  memcpy(&ip, bytes, 4);
  return new tz_net_address(ip, port);
}
