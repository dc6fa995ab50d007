// Discovery between servers: announcements (0xA0) and server lists (0xA1) through the UDP door,
// forged ones ignored, nothing with `public` off, and the cycles of findServers that call the
// known servers and forget the silent ones.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "servernet/ServerNetTestSupport.h"
#include "sessions/WorkerTask.h"
#include "sessions/socketpool.h"
#include "support/TempFolder.h"

namespace {

using namespace servernet_test;

// Another server on its own loopback address: its UDP endpoint listens on its TCP port + 4.
struct OtherServer {
  // The UDP peer is bound at the TCP port + 4 on its own loopback address, so the door can reach
  // it as a server.
  explicit OtherServer(const char* address) : tcpPort(freeServerPort()), udp(address, uint16_t(tcpPort + 4)) {}
  uint32_t address() const { return udp.address(); }
  std::string announcement() const {
    // The announcement gives the server's own address and its TCP port, not its UDP port.
    return datagram(ExClientDoor::kAnnouncement, WireWriter().u32(address()).u16(tcpPort).bytes());
  }
  uint16_t tcpPort;
  UdpPeer udp;
};

// A challenge of the door: a ping (0x96) with a 32-bit value.
bool isChallenge(const std::string& bytes) { return bytes.size() == 6 && bytes.substr(0, 2) == "\xE3\x96"; }

// The answer of a server to a challenge: the value back, then its client and file counts.
std::string pongTo(const std::string& ping) {
  // Bytes 2 to 5 of the ping are the challenge value, following the E3 96 header. It is echoed
  // back with a client count and a file count of zero.
  return datagram(ExClientDoor::kPong, ping.substr(2, 4) + WireWriter().u32(0).u32(0).bytes());
}

// The bytes of a server list naming sender (address, port) and the servers.
std::string serverList(uint32_t address, uint16_t port, const std::vector<std::pair<const char*, uint16_t>>& servers) {
  WireWriter out;
  // The sender's address and port come first, then a single count byte, then 6 bytes for each
  // named server.
  out.u32(address).u16(port).u8(uint32_t(servers.size()));
  for (const auto& server : servers) out.raw(addressBytes(server.first)).u16(server.second);
  return datagram(ExClientDoor::kServerList, out.bytes());
}

// DoorFixture, extended with helpers that read the server list under its locks, plus a second
// server at 127.0.0.2.
class DiscoveryTest : public DoorFixture {
 protected:
  // failedCalls of the server, read under the list's lock; -1 when it is not known.
  int64_t failedCallsOf(uint32_t address, uint32_t port) {
    // The record is found and read while the list's lock is held, so the door's updates cannot
    // interleave with the read.
    tz_lock_guard lock(servers.metas.lock);
    ServerRecord* record = servers.find(address, port);
    return record != nullptr ? int64_t(record->failedCalls) : -1;
  }
  bool isWorking(uint32_t address, uint32_t port) {
    tz_lock_guard lock(servers.working.lock);
    tz_link* cursor = nullptr;
    // Walks the working list with a cursor, under that list's lock, until next returns null.
    while (ServerRecord* record = static_cast<ServerRecord*>(servers.working.next(cursor))) {
      if (record->isServer(address, port)) return true;
    }
    return false;
  }
  // other announces itself; the door's first datagram to it (its challenge), or "".
  std::string announceAndTakeChallenge() {
    other.udp.sendTo(doorPort(), other.announcement());
    serve();
    std::string ping;
    // Returns an empty string when nothing arrives, so isChallenge fails on it.
    return other.udp.receive(&ping) ? ping : std::string();
  }
  std::string ownAnnouncement() const {
    return datagram(ExClientDoor::kAnnouncement, WireWriter().u32(own.address).u16(own.port).bytes());
  }

  OtherServer other{"127.0.0.2"};
};

TEST_F(DiscoveryTest, AnnouncementFromANewServerIsAnsweredWithoutItAndItJoinsOnceItAnswersTheChallenge) {
  servers.findOrAdd(tz_parse_dotted("127.0.0.9"), 4661);
  openDoor(/*isPublic=*/true);
  std::string ping = announceAndTakeChallenge();
  ASSERT_TRUE(isChallenge(ping));
  std::string answer;
  ASSERT_TRUE(other.udp.receive(&answer));
  std::string expected = datagram(ExClientDoor::kServerList, WireWriter()
                                                                 .u32(own.address)
                                                                 .u16(tcpPort)
                                                                 .u8(1)
                                                                 .raw(addressBytes("127.0.0.9"))
                                                                 .u16(4661)
                                                                 .bytes());
  EXPECT_EQ(expected, answer);
  // Before the challenge is answered, the announcer is not in the list.
  EXPECT_EQ(1, servers.count());

  other.udp.sendTo(doorPort(), pongTo(ping));
  serve();
  // The matching pong adds the server with zero failed calls, puts it on the working list, and
  // counts one addition.
  ASSERT_EQ(2, servers.count());
  EXPECT_EQ(0, failedCallsOf(other.address(), other.tcpPort));
  EXPECT_TRUE(isWorking(other.address(), other.tcpPort));
  EXPECT_EQ(1u, door->counters().serversAdded.load());
}

TEST_F(DiscoveryTest, AnswerWithAnotherValueOrFromAnotherPortAddsNothing) {
  openDoor(/*isPublic=*/true);
  std::string ping = announceAndTakeChallenge();
  ASSERT_TRUE(isChallenge(ping));
  std::string list;
  ASSERT_TRUE(other.udp.receive(&list));  // the answer to the announcement
  std::string wrongValue = pongTo(ping);
  // Flipping one bit of the value is enough for the pong to be refused.
  wrongValue[2] = char(wrongValue[2] ^ 1);
  EXPECT_TRUE(unanswered(wrongValue, other.udp));
  UdpPeer otherPort("127.0.0.2");  // the same host as other, another port
  // The right value coming from a different UDP port of the same host is also refused, which makes
  // two unmatched pongs.
  EXPECT_TRUE(unanswered(pongTo(ping), otherPort));
  EXPECT_EQ(0, servers.count());
  EXPECT_EQ(2u, door->counters().pongsUnmatched.load());
}

// A list from a known sender resets that sender's failedCalls from 3 to 0, marks it as working,
// and sends nothing back. Each named server is challenged, but none is added before it answers.
TEST_F(DiscoveryTest, ServerListFromAKnownServerRefreshesItAndChallengesTheServersItNames) {
  OtherServer named("127.0.0.5");
  OtherServer silent("127.0.0.6");
  servers.findOrAdd(other.address(), other.tcpPort)->failedCalls = 3;
  openDoor(/*isPublic=*/true);
  EXPECT_TRUE(unanswered(
      serverList(other.address(), other.tcpPort, {{"127.0.0.5", named.tcpPort}, {"127.0.0.6", silent.tcpPort}}),
      other.udp));
  EXPECT_EQ(0, failedCallsOf(other.address(), other.tcpPort));
  EXPECT_TRUE(isWorking(other.address(), other.tcpPort));
  EXPECT_EQ(1, servers.count());
  std::string namedPing, silentPing;
  ASSERT_TRUE(named.udp.receive(&namedPing));
  ASSERT_TRUE(isChallenge(namedPing));
  ASSERT_TRUE(silent.udp.receive(&silentPing));
  ASSERT_TRUE(isChallenge(silentPing));
  // Only the one that answers joins.
  named.udp.sendTo(doorPort(), pongTo(namedPing));
  serve();
  EXPECT_EQ(2, servers.count());
  EXPECT_EQ(0, failedCallsOf(named.address(), named.tcpPort));
  // The server that never answered is still unknown, which is why the helper returns -1.
  EXPECT_EQ(-1, failedCallsOf(silent.address(), silent.tcpPort));
}

// An unknown sender is neither added nor marked working, yet the servers it names are still
// challenged.
TEST_F(DiscoveryTest, ServerListFromAnUnknownServerChallengesOnlyTheServersItNames) {
  OtherServer named("127.0.0.5");
  openDoor(/*isPublic=*/true);
  EXPECT_TRUE(unanswered(serverList(other.address(), other.tcpPort, {{"127.0.0.5", named.tcpPort}}), other.udp));
  std::string ping;
  ASSERT_TRUE(named.udp.receive(&ping));
  EXPECT_TRUE(isChallenge(ping));
  EXPECT_EQ(0, servers.count());
  EXPECT_EQ(0, servers.working.count());
}

TEST_F(DiscoveryTest, ForgedListNaming230ServersAddsNoneAndSendsAFewChallenges) {
  openDoor(/*isPublic=*/true);
  std::vector<std::string> addresses;
  for (int i = 1; i <= 230; i++) addresses.push_back("127.0.2." + std::to_string(i));
  std::vector<std::pair<const char*, uint16_t>> named;
  for (const std::string& address : addresses) named.emplace_back(address.c_str(), 4661);
  // Five rounds of the same 230 names, 1150 names in all.
  for (int round = 0; round < 5; round++) {
    EXPECT_TRUE(unanswered(serverList(other.address(), other.tcpPort, named), other.udp));
  }
  EXPECT_EQ(0, servers.count());
  // The default rate: two at once for names from lists, then four per second.
  uint64_t sent = door->counters().challengesSent.load();
  // The allowance is the burst of 2 plus 4 per second for up to 60 seconds.
  EXPECT_LE(sent, 2u + 4u * 60);
  // A name whose challenge is already waiting is skipped without being counted as refused, so each
  // challenge sent may excuse one name in each of the five rounds. For example, with 2 sent, at
  // least 1150 − 10 = 1140 refusals are expected.
  EXPECT_GE(door->counters().challengesRefusedByRate.load(), 230u * 5 - 5 * sent);
}

TEST_F(DiscoveryTest, AFullListChallengesNoNewServer) {
  // The list is filled to kMaxServers with entries that differ only in their port, counting up
  // from 1000.
  for (int i = 0; i < ServerList::kMaxServers; i++) servers.findOrAdd(tz_parse_dotted("127.0.3.1"), uint32_t(1000 + i));
  openDoor(/*isPublic=*/true);
  std::string first = announceAndTakeChallenge();
  EXPECT_EQ(std::string("\xE3\xA1"), first.substr(0, 2)) << "the list, and no challenge before it";
  EXPECT_EQ(0u, door->counters().challengesSent.load());
  EXPECT_EQ(1u, door->counters().serversRefusedListFull.load());
}

TEST_F(DiscoveryTest, ForgedServerListIsIgnored) {
  servers.findOrAdd(tz_parse_dotted("127.0.0.3"), 4661)->failedCalls = 3;
  openDoor(/*isPublic=*/true);
  EXPECT_TRUE(
      unanswered(serverList(tz_parse_dotted("127.0.0.3"), 4661, {{"127.0.0.5", 4661}}), other.udp));
  EXPECT_EQ(1, servers.count());
  EXPECT_EQ(3, failedCallsOf(tz_parse_dotted("127.0.0.3"), 4661));
  EXPECT_NE(std::string::npos, log.all().find("V:ExClientDoor dropped msg 161 naming 127.0.0.3 from 127.0.0.2\n"));
}

// With public off, announcements and lists change nothing and get no answer.
TEST_F(DiscoveryTest, WithPublicOffAnnouncementsAndListsAreIgnored) {
  openDoor(/*isPublic=*/false);
  EXPECT_TRUE(unanswered(other.announcement(), other.udp));
  EXPECT_TRUE(unanswered(serverList(other.address(), other.tcpPort, {{"127.0.0.5", 4661}}), other.udp));
  EXPECT_EQ(0, servers.count());
  // The list is still handed out on request.
  servers.findOrAdd(tz_parse_dotted("127.0.0.9"), 4661);
  // The answer to a request still carries no sender fields, only the count byte and the entries.
  EXPECT_EQ(datagram(ExClientDoor::kServerList, WireWriter().u8(1).raw(addressBytes("127.0.0.9")).u16(4661).bytes()),
            ask(datagram(ExClientDoor::kServerListRequest), other.udp));
}

// Saved with failedCalls at 4 and loaded back, the server is called (sent this server's
// announcement) in each of two cycles and kept. It is dropped on the third cycle, with no call
// sent.
TEST_F(DiscoveryTest, ASilentServerLoadedWithFourFailedCallsIsCalledTwiceThenForgotten) {
  TempFolder folder;
  std::string file = folder.file("serverList.met");
  servers.findOrAdd(other.address(), other.tcpPort)->failedCalls = 4;
  ASSERT_TRUE(servers.save(file.c_str()));
  ServerList loaded;
  loaded.load(file.c_str(), "", 0);
  ASSERT_EQ(1, loaded.count());

  std::string received;
  for (int cycle = 1; cycle <= 2; cycle++) {
    loaded.findServers(own, true, &network, log);
    ASSERT_TRUE(other.udp.receive(&received)) << cycle;
    EXPECT_EQ(ownAnnouncement(), received);
    EXPECT_EQ(1, loaded.count());
  }
  loaded.findServers(own, true, &network, log);
  EXPECT_EQ(0, loaded.count());
  EXPECT_FALSE(other.udp.receive(&received, 0));  // sends are complete when findServers returns
  EXPECT_NE(std::string::npos, log.all().find("L:Finding other servers..."));
  char calling[64];
  // The call is logged with the address as an unsigned number and the TCP port.
  snprintf(calling, sizeof calling, "V:Calling: %u : %d\n", other.address(), int(other.tcpPort));
  EXPECT_NE(std::string::npos, log.all().find(calling));
}

TEST_F(DiscoveryTest, TheOwnServerIsNeverCalledNorForgotten) {
  // Listens on the door's port, so any call to the own server would arrive here.
  UdpPeer ownUdp("127.0.0.1", doorPort());
  servers.findOrAdd(own.address, own.port);
  // Seven cycles are more than it takes to forget a silent server, yet the own entry stays with
  // failedCalls at 0 and is never called.
  for (int cycle = 0; cycle < 7; cycle++) servers.findServers(own, true, &network, log);
  EXPECT_EQ(1, servers.count());
  EXPECT_EQ(0, failedCallsOf(own.address, own.port));
  std::string received;
  EXPECT_FALSE(ownUdp.receive(&received, 0));
}

// With public off, findServers sends nothing, changes no count, and logs nothing.
TEST_F(DiscoveryTest, WithPublicOffFindServersDoesNothing) {
  servers.findOrAdd(other.address(), other.tcpPort)->failedCalls = 5;
  servers.findServers(own, false, &network, log);
  EXPECT_EQ(1, servers.count());
  EXPECT_EQ(5, failedCallsOf(other.address(), other.tcpPort));
  std::string received;
  EXPECT_FALSE(other.udp.receive(&received, 0));
  EXPECT_EQ("", log.all());
}

TEST_F(DiscoveryTest, ADoorInThePoolAnswersWhileCyclesRun) {
  socketpool pool(nullptr, nullptr, &network);
  pool.start();
  WorkerTask worker(&pool);
  worker.start();
  ExClientDoorSetup setup;
  setup.own = &own;
  setup.isPublic = true;
  setup.servers = &servers;
  setup.clients = &registry;
  setup.net = &network;
  setup.files = index.get();
  // The door is built with the pool and a worker is running, so answers come from the pool's
  // thread; this test never calls serve().
  ExClientDoor* pooled = new ExClientDoor(&pool, doorPort(), 500, setup);
  ASSERT_TRUE(pooled->isOpen());

  std::atomic<bool> done{false};
  // A second thread runs up to 50 cycles of findServers and save while the door is answering. It
  // stops early once done is set.
  std::thread cycles([&] {
    TempFolder folder;
    for (int i = 0; i < 50 && !done; i++) {
      servers.findServers(own, true, &network, log);
      servers.save(folder.file("serverList.met").c_str());
    }
  });
  // The cycles run until joined: a missing answer ends the loop, not the test.
  std::string answer;
  bool answered = true;
  for (int i = 0; i < 20 && answered; i++) {
    other.udp.sendTo(doorPort(), other.announcement());
    // Calls of the cycles (0xA0) and the door's challenge (0x96, answered) may come before the
    // answer (0xA1).
    answered = false;
    // Up to 200 datagrams are read for each announcement. Challenges are answered so that the
    // announcer can join while the loop waits for the E3 A1 list.
    for (int n = 0; n < 200 && !answered && other.udp.receive(&answer); n++) {
      answered = answer.substr(0, 2) == "\xE3\xA1";
      if (isChallenge(answer)) other.udp.sendTo(doorPort(), pongTo(answer));
    }
    EXPECT_TRUE(answered) << i;
  }
  // done is set before join, so the cycles thread ends even if it is in the middle of its 50
  // passes.
  done = true;
  cycles.join();
  EXPECT_GE(servers.count(), 1);
  // The worker is stopped before the pool, and only after that are the pool's sockets deleted.
  worker.stop();
  pool.stop();
  pool.deleteAll();
}

}  // namespace
