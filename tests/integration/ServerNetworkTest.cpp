// The server-to-server network through the real server: its UDP door on the TCP port + 4, and two
// public servers on loopback that find each other.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "servernet/UdpPeer.h"
#include "support/TestServer.h"
#include "support/WireBytes.h"

namespace {

const uint8_t kPing = 0x96;
const uint8_t kDescriptionRequest = 0xA2;
const uint8_t kServerListRequest = 0xA4;
const uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first number in the low byte

uint16_t udpPortOf(const TestServer& server) { return uint16_t(server.port() + 4); }

// The servers (address, TCP port) of a 0xA1 answer without sender; false when it is none.
bool readServerList(const std::string& answer, std::vector<std::pair<uint32_t, uint16_t>>* servers) {
  WireReader in(answer);
  if (in.u8() != 0xE3 || in.u8() != 0xA1) return false;
  uint8_t n = in.u8();
  servers->clear();
  for (int i = 0; i < n; i++) {
    uint32_t address = in.u32();
    servers->emplace_back(address, in.u16());
  }
  return in.ok() && in.atEnd();
}

// Asks server for its list (0xA4) until it names 127.0.0.1 at port, for at most 60 seconds.
bool comesToList(const TestServer& server, uint16_t port, UdpPeer& peer) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 600 && std::chrono::steady_clock::now() < until; round++) {
    peer.sendTo(udpPortOf(server), datagram(kServerListRequest));
    std::string answer;
    std::vector<std::pair<uint32_t, uint16_t>> servers;
    if (peer.receive(&answer, 5000) && readServerList(answer, &servers)) {
      for (const auto& listed : servers) {
        if (listed.first == kLoopback && listed.second == port) return true;
      }
    }
    // Not listed yet: ask again after a short pause (the loop bounds the waiting).
    peer.receive(&answer, 100);
  }
  return false;
}

TEST(ServerNetworkTest, UdpDoorAnswersPingsAndDescriptionRequests) {
  TestServer server("name=Loopback server\ndesc=For tests\n");
  ASSERT_TRUE(server.start()) << server.process().output();
  UdpPeer peer("127.0.0.2");
  peer.sendTo(udpPortOf(server), datagram(kPing, WireWriter().u32(7).bytes()));
  std::string answer;
  ASSERT_TRUE(peer.receive(&answer));
  EXPECT_EQ(datagram(0x97, WireWriter().u32(7).u32(0).u32(0).bytes()), answer);

  peer.sendTo(udpPortOf(server), datagram(kDescriptionRequest));
  ASSERT_TRUE(peer.receive(&answer));
  EXPECT_EQ(datagram(0xA3, WireWriter().str("Loopback server").str("For tests").bytes()), answer);
}

TEST(ServerNetworkTest, PublicServersOnLoopbackFindEachOtherAndLearnFromTheirLists) {
  TestServer third("public=true\n");
  ASSERT_TRUE(third.start()) << third.process().output();
  // Each of the others knows only the one started before it, from its seed; the first cycle, at
  // start-up, announces it there.
  TestServer second("public=true\nseedIP=127.0.0.1\nseedPort=" + std::to_string(third.port()) + "\n");
  ASSERT_TRUE(second.start()) << second.process().output();
  TestServer first("public=true\nseedIP=127.0.0.1\nseedPort=" + std::to_string(second.port()) + "\n");
  ASSERT_TRUE(first.start()) << first.process().output();

  UdpPeer peer("127.0.0.2");
  // Announcements add their senders.
  EXPECT_TRUE(comesToList(third, second.port(), peer)) << third.process().output();
  EXPECT_TRUE(comesToList(second, first.port(), peer)) << second.process().output();
  // The answer to the first's announcement, the second's list, names the third.
  EXPECT_TRUE(comesToList(first, third.port(), peer)) << first.process().output();
}

}  // namespace
