// The server-to-server network through the real server: its UDP door on the TCP port + 4, and two
// public servers on loopback that find each other.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "UdpQueries.h"
#include "servernet/UdpPeer.h"
#include "support/TestServer.h"
#include "support/WireBytes.h"

namespace {

const uint8_t kPing = 0x96;
const uint8_t kDescriptionRequest = 0xA2;

uint16_t udpPortOf(const TestServer& server) { return uint16_t(server.port() + 4); }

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
  EXPECT_TRUE(comesToList(udpPortOf(third), second.port(), peer)) << third.process().output();
  EXPECT_TRUE(comesToList(udpPortOf(second), first.port(), peer)) << second.process().output();
  // The answer to the first's announcement, the second's list, names the third.
  EXPECT_TRUE(comesToList(udpPortOf(first), third.port(), peer)) << first.process().output();
}

}  // namespace
