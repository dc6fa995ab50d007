// Test UDP endpoints (see UdpPeer.h).
#include "servernet/UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// The socket is bound to the given address and port. When the port is 0 the system picks one, and
// getsockname reads it back.
UdpPeer::UdpPeer(const char* address, uint16_t port) {
  handle_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (handle_ < 0) return;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address, &local.sin_addr);
  socklen_t length = sizeof local;
  if (bind(handle_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    // On any failure the socket is closed and handle_ is set to -1, which makes isOpen false.
    close(handle_);
    handle_ = -1;
    return;
  }
  port_ = ntohs(local.sin_port);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&local.sin_addr.s_addr);
  address_ = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
}

UdpPeer::~UdpPeer() {
  if (handle_ >= 0) close(handle_);
}

void UdpPeer::sendTo(uint16_t port, const std::string& bytes, const char* to) {
  sockaddr_in remote = {};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, to, &remote.sin_addr);
  sendto(handle_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
}

bool UdpPeer::receive(std::string* bytes, int timeoutMs) {
  pollfd one = {handle_, POLLIN, 0};
  // poll returns 1 only when the socket is readable. A timeout (0) or an error (-1) counts as no
  // datagram.
  if (poll(&one, 1, timeoutMs) != 1) return false;
  char buffer[65536];
  // MSG_DONTWAIT keeps recv from blocking. The buffer holds the largest datagram UDP can carry.
  ssize_t n = recv(handle_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) return false;
  bytes->assign(buffer, size_t(n));
  return true;
}

std::string datagram(uint8_t type, const std::string& fields) {
  // Each datagram starts with the byte 0xE3, then the type byte, then the fields.
  std::string bytes("\xE3");
  bytes += char(type);
  return bytes + fields;
}
