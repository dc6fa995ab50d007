// The server-to-server network through the real server: its UDP door on the TCP port + 4, and two
// public servers on loopback that find each other.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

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
  EXPECT_TRUE(comesToList(third, second.port(), peer)) << third.process().output();
  EXPECT_TRUE(comesToList(second, first.port(), peer)) << second.process().output();
  // The answer to the first's announcement, the second's list, names the third.
  EXPECT_TRUE(comesToList(first, third.port(), peer)) << first.process().output();
}

}  // namespace
