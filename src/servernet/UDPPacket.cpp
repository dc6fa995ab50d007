// Datagrams sent by the server (see UDPPacket.h).
#include "servernet/UDPPacket.h"

#include <memory>

#include "network/tz_net_protocol.h"
#include "servernet/ServerAddress.h"
#include "tzmin/file/tz_memory_file.h"

// One extra byte for the marker, written first so that body is positioned after it for the
// caller's fields.
UDPPacket::UDPPacket(uint32_t size) : Packet(size + 1) { body->write_8(kMarker); }

int32_t UDPPacket::sendTo(tz_net_protocol* net, uint32_t address, uint16_t port) {
  if (net == nullptr || port == 0) return kNoSocket;
  std::unique_ptr<tz_net_address> to(newNetAddress(address, port));
  std::unique_ptr<tz_socket> socket(net->connect(to.get(), TZ_SOCKET_UDP, true));
  if (!socket) return kNoSocket;
  // The unique_ptrs free the socket and address on every path; a failed write returns something
  // other than length, so it also reports kShort.
  int sent = socket->write(payload(), int(length));
  return sent == int(length) ? kSent : kShort;
}
