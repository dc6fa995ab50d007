// One datagram that this server sends on its own (announcements and server lists to other
// servers): a Packet whose payload is the whole datagram, starting with the marker 0xE3, sent
// without the 5-byte TCP header. Belongs to the thread that makes and sends it.
#pragma once

#include <cstdint>

#include "sessions/Packet.h"

class tz_net_protocol;

class UDPPacket : public Packet {
 public:
  // Results of sendTo.
  static const int32_t kSent = 1;       // every byte went out
  static const int32_t kShort = 2;      // fewer bytes went out (or the send failed)
  static const int32_t kNoSocket = -1;  // no socket could be made (or the port is 0)

  // A datagram of size + 1 bytes: the marker 0xE3, then size bytes for the type and the fields,
  // which the sender writes into body (positioned after the marker). fixLength cuts the length
  // to what was written.
  explicit UDPPacket(uint32_t size);

  // Sends the datagram (length bytes) from a new UDP socket made through net (null: none) to the
  // IPv4 address (first dotted number in the least significant byte) and port, then deletes the
  // socket. Any thread.
  int32_t sendTo(tz_net_protocol* net, uint32_t address, uint16_t port);
};
