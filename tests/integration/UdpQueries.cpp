// Questions to a server's UDP door (see UdpQueries.h).
#include "UdpQueries.h"

#include <chrono>

#include "servernet/UdpPeer.h"
#include "support/WireBytes.h"

namespace {

const uint8_t kServerListRequest = 0xA4;

}  // namespace

bool readServerList(const std::string& answer, std::vector<std::pair<uint32_t, uint16_t>>* servers) {
  WireReader in(answer);
  // The answer must begin with 0xE3 and then 0xA1. The count is one byte, so a list names at most
  // 255 servers.
  if (in.u8() != 0xE3 || in.u8() != 0xA1) return false;
  uint8_t n = in.u8();
  servers->clear();
  for (int i = 0; i < n; i++) {
    // The address is read into its own variable because the evaluation order of emplace_back's
    // arguments is unspecified, and reading both inline could take the port first.
    uint32_t address = in.u32();
    servers->emplace_back(address, in.u16());
  }
  // A short answer leaves the reader not ok, and trailing bytes fail atEnd, so either one rejects
  // the whole list.
  return in.ok() && in.atEnd();
}

bool askServerList(uint16_t udpPort, UdpPeer& peer, std::vector<std::pair<uint32_t, uint16_t>>* servers) {
  peer.sendTo(udpPort, datagram(kServerListRequest));
  std::string answer;
  return peer.receive(&answer, 5000) && readServerList(answer, servers);
}

bool comesToList(uint16_t udpPort, uint16_t tcpPort, UdpPeer& peer) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 600 && std::chrono::steady_clock::now() < until; round++) {
    std::vector<std::pair<uint32_t, uint16_t>> servers;
    if (askServerList(udpPort, peer, &servers)) {
      for (const auto& listed : servers) {
        if (listed.first == kLoopbackServer && listed.second == tcpPort) return true;
      }
    }
    // Not listed yet: ask again after a short pause (the loop bounds the waiting).
    std::string answer;
    // This is the pause: it waits up to 100 ms and discards any datagram that comes, such as a
    // late list. Waiting is capped at 600 rounds and 60 s.
    peer.receive(&answer, 100);
  }
  return false;
}
