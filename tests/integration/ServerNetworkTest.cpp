// The server-to-server network through the real server: its UDP door on the TCP port + 4, and two
// public servers on loopback that find each other.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "UdpQueries.h"
#include "servernet/UdpPeer.h"
#include "support/SearchBytes.h"
#include "support/TestClient.h"
#include "support/TestServer.h"
#include "support/WireBytes.h"

namespace {

const uint8_t kPing = 0x96;
const uint8_t kFileSearch = 0x98;
const uint8_t kSearchResult = 0x99;
const uint8_t kSourceRequest = 0x9A;
const uint8_t kSources = 0x9B;
const uint8_t kCallbackRequest = 0x9C;
const uint8_t kCallbackTargetUnknown = 0x9E;
const uint8_t kDescriptionRequest = 0xA2;

uint16_t udpPortOf(const TestServer& server) { return uint16_t(server.port() + 4); }

// The client logs in and offers files named "prefix N" (hash fileHash(N)) for
// the numbers given; returns once the server has handled the offer.
void offerFiles(TestClient& client, uint16_t serverPort, const std::string& prefix,
                const std::vector<uint32_t>& numbers) {
  ASSERT_TRUE(client.logIn(serverPort));
  std::vector<TestRecord> files;
  for (uint32_t number : numbers) files.push_back(fileRecord(fileHash(number), prefix + " " + std::to_string(number)));
  ASSERT_TRUE(client.offer(files));
  // The replies to a later message come after the offer was handled.
  ASSERT_TRUE(client.serverList());
  ASSERT_TRUE(client.waitFor(msg::kServerIdentity));
}

// Users and files differ in number, so that swapped or miswired counts show.
TEST(ServerNetworkTest, UdpDoorAnswersPingsWithTheCountsAndDescriptionRequests) {
  TestServer server("name=Loopback server\ndesc=For tests\n");
  ASSERT_TRUE(server.start()) << server.process().output();
  TestClient one("127.0.0.3"), other("127.0.0.4");
  offerFiles(one, server.port(), "file", {1, 2, 3});
  offerFiles(other, server.port(), "file", {3, 4});  // file 3 has two sources
  UdpPeer peer("127.0.0.2");
  peer.sendTo(udpPortOf(server), datagram(kPing, WireWriter().u32(7).bytes()));
  std::string answer;
  ASSERT_TRUE(peer.receive(&answer));
  EXPECT_EQ(datagram(0x97, WireWriter().u32(7).u32(2).u32(5).bytes()), answer);

  peer.sendTo(udpPortOf(server), datagram(kDescriptionRequest));
  ASSERT_TRUE(peer.receive(&answer));
  EXPECT_EQ(datagram(0xA3, WireWriter().str("Loopback server").str("For tests").bytes()), answer);
}

// A peer that is no client of the server finds a logged-in client's files,
// their sources, and has it called back.
TEST(ServerNetworkTest, UdpSearchSourcesAndCallbackReachARealClientAndItsFiles) {
  TestServer server;
  ASSERT_TRUE(server.start()) << server.process().output();
  TestClient owner("127.0.0.3");
  offerFiles(owner, server.port(), "owned", {11, 12, 13});
  TestClient other("127.0.0.4");
  offerFiles(other, server.port(), "other", {20});
  TestClient lowId("127.0.1.0");  // a low ID: one that can only be called back
  ASSERT_TRUE(lowId.logIn(server.port()));
  UdpPeer peer("127.0.0.2");

  // One datagram per match, each a record with the owner as its source.
  peer.sendTo(udpPortOf(server), datagram(kFileSearch, expr::term("owned")));
  std::set<std::string> found;
  std::string answer;
  for (int i = 0; i < 3 && peer.receive(&answer); ++i) {
    WireReader in(answer);
    ASSERT_EQ(0xE3, in.u8());
    ASSERT_EQ(kSearchResult, in.u8());
    TestRecord record;
    ASSERT_TRUE(TestRecord::read(in, &record));
    EXPECT_TRUE(in.ok() && in.atEnd());
    EXPECT_EQ(owner.expectedId(), record.clientId);
    EXPECT_EQ(owner.announcedPort(), record.port);
    found.insert(record.text(tagname::kName));
  }
  EXPECT_EQ((std::set<std::string>{"owned 11", "owned 12", "owned 13"}), found);
  EXPECT_FALSE(peer.receive(&answer, 500)) << "one datagram per match and nothing more";

  peer.sendTo(udpPortOf(server), datagram(kSourceRequest, fileHash(12)));
  ASSERT_TRUE(peer.receive(&answer));
  EXPECT_EQ(datagram(kSources,
                     WireWriter().raw(fileHash(12)).u8(1).u32(owner.expectedId()).u16(owner.announcedPort()).bytes()),
            answer);

  // The low-ID client is asked (0x35) to connect to the requester.
  const uint32_t kRequester = 0x0900007F;  // 127.0.0.9: a high ID
  peer.sendTo(udpPortOf(server),
              datagram(kCallbackRequest, WireWriter().u32(kRequester).u16(4321).u32(lowId.expectedId()).bytes()));
  Message asked;
  ASSERT_TRUE(lowId.waitFor(msg::kCallbackAsked, &asked));
  EXPECT_EQ(WireWriter().u32(kRequester).u16(4321).bytes(), asked.fields);
  // A target that is not logged in is reported back to the peer.
  peer.sendTo(udpPortOf(server), datagram(kCallbackRequest, WireWriter().u32(kRequester).u16(4321).u32(65000).bytes()));
  ASSERT_TRUE(peer.receive(&answer));
  EXPECT_EQ(datagram(kCallbackTargetUnknown, WireWriter().u32(65000).bytes()), answer);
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
