// Hostile UDP traffic through the real server: requests whose forged source aims the answers at a
// victim, and server lists that name made-up servers. Each attack runs while a well-behaved peer
// is served, and the peer is served after it.
#include <chrono>

#include "ClientSession.h"
#include "UdpQueries.h"
#include "servernet/UdpPeer.h"
#include "support/WireBytes.h"

namespace {

const uint8_t kPing = 0x96;
const uint8_t kFileSearch = 0x98;
const uint8_t kSearchResult = 0x99;
const uint8_t kServerList = 0xA1;

class HostileUdpTest : public ClientSession {
 protected:
  uint16_t udpPort() { return uint16_t(server().port() + 4); }
  // A ping from peer, answered with its value within the usual wait.
  bool pingAnswered(UdpPeer& peer, uint32_t value) {
    peer.sendTo(udpPort(), datagram(kPing, WireWriter().u32(value).bytes()));
    std::string answer;
    for (int i = 0; i < 50 && peer.receive(&answer); i++) {
      if (answer.substr(0, 6) == datagram(0x97, WireWriter().u32(value).bytes())) return true;
    }
    return false;
  }
};

// One thousand 3-byte searches that match every file, in about a second, whose source is the
// victim: it gets the burst and a second of the rate, not 200 results for each.
TEST_F(HostileUdpTest, ForgedSearchFloodDrawsAtMostTheAddressBudgetTowardTheVictim) {
  startServer();
  TestClient& owner = loggedIn("127.0.0.2");
  std::vector<TestRecord> files;
  for (int i = 0; i < 250; ++i) files.push_back(fileRecord(fileHash(i), "reflected file " + std::to_string(i)));
  ASSERT_TRUE(owner.offer(files));
  expectNoOtherReply(owner);

  UdpPeer victim("127.0.0.7");
  UdpPeer bystander("127.0.0.8");
  const std::string matchAll = datagram(kFileSearch, expr::all());
  ASSERT_EQ(3u, matchAll.size());
  uint64_t received = 0;
  std::string answer;
  auto start = std::chrono::steady_clock::now();
  for (int batch = 0; batch < 10; batch++) {
    for (int i = 0; i < 100; i++) victim.sendTo(udpPort(), matchAll);
    // Takes what came while the batch is handled (about a tenth of a second), which also paces
    // the batches over about a second.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until && victim.receive(&answer, 20)) received += answer.size();
    EXPECT_TRUE(pingAnswered(bystander, uint32_t(batch))) << batch;
  }
  // Everything still on its way, until the door has been quiet for a second.
  while (victim.receive(&answer, 1000)) received += answer.size();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 1;
  EXPECT_LE(received, uint64_t(16384 + 4096 * (seconds < 1 ? 1 : seconds))) << seconds << " s";
  RecordProperty("bytes_to_victim", std::to_string(received));
  RecordProperty("seconds", std::to_string(seconds));

  // Served after it: a search over UDP (at most 20 results, one datagram each) and over TCP.
  bystander.sendTo(udpPort(), datagram(kFileSearch, expr::term("reflected")));
  int results = 0;
  while (results < 300 && bystander.receive(&answer, 1000) && uint8_t(answer[1]) == kSearchResult) results++;
  EXPECT_EQ(20, results);
  TestClient& seeker = loggedIn("127.0.0.3");
  ASSERT_TRUE(seeker.search(expr::term("reflected")));
  EXPECT_FALSE(nextPage(seeker).files.empty());
  EXPECT_TRUE(server().process().running());
}

// Five server lists of 230 made-up servers each leave the list as it was; a real server that
// announces itself meanwhile still joins it.
TEST_F(HostileUdpTest, ForgedServerListsAddNoServerWhileARealOneJoins) {
  startServer("public=true\n");
  UdpPeer forger("127.0.0.9");
  for (int list = 0; list < 5; list++) {
    WireWriter fields;
    fields.u32(forger.address()).u16(4661).u8(230);
    for (int i = 0; i < 230; i++) fields.u8(127).u8(uint8_t(10 + list)).u8(uint8_t(i / 200)).u8(uint8_t(i % 200 + 1)).u16(4661);
    forger.sendTo(udpPort(), datagram(kServerList, fields.bytes()));
  }
  UdpPeer bystander("127.0.0.8");
  EXPECT_TRUE(pingAnswered(bystander, 1));

  TestServer real("public=true\nseedIP=127.0.0.1\nseedPort=" + std::to_string(server().port()) + "\n");
  ASSERT_TRUE(real.start()) << real.process().output();
  EXPECT_TRUE(comesToList(udpPort(), real.port(), bystander)) << server().process().output();
  std::vector<std::pair<uint32_t, uint16_t>> servers;
  ASSERT_TRUE(askServerList(udpPort(), bystander, &servers));
  EXPECT_EQ(1u, servers.size());
  // Clients are given the same list.
  TestClient& client = loggedIn("127.0.0.3");
  ASSERT_TRUE(client.serverList());
  Message list;
  ASSERT_TRUE(client.waitFor(0x32, &list));
  ASSERT_FALSE(list.fields.empty());
  EXPECT_EQ(1, uint8_t(list.fields[0]));
  EXPECT_TRUE(pingAnswered(bystander, 2));
}

}  // namespace
