// A plain UDP endpoint for the tests: bound to its own loopback address, it sends datagrams to
// the server's UDP door and receives what comes back, each wait bounded in time. One thread uses
// a peer.
#pragma once

#include <cstdint>
#include <string>

class UdpPeer {
 public:
  // Bound to address at port (0: a free port of the system's choice).
  explicit UdpPeer(const char* address = "127.0.0.2", uint16_t port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool isOpen() const { return handle_ >= 0; }
  uint16_t port() const { return port_; }
  // The bound address as the server stores it (first dotted number in the low byte).
  uint32_t address() const { return address_; }

  // Sends one datagram to the address and port.
  void sendTo(uint16_t port, const std::string& bytes, const char* to = "127.0.0.1");
  // The next datagram within timeoutMs (0: only one already there); false when none came.
  bool receive(std::string* bytes, int timeoutMs = 10000);

 private:
  int handle_ = -1;
  uint16_t port_ = 0;
  uint32_t address_ = 0;
};

// 0xE3, the type, then the fields: one datagram of the UDP protocol.
std::string datagram(uint8_t type, const std::string& fields = std::string());
