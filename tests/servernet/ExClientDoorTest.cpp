// The UDP door's message table, byte for byte: pings, file and user searches, source and callback
// requests, the description, the server list, unknown types, and datagrams that are malformed,
// cut short or too big to answer.
#include "servernet/ExClientDoor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "index/IndexTestSupport.h"
#include "records/ClientMeta.h"
#include "servernet/ServerNetTestSupport.h"
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"

namespace {

using namespace servernet_test;
using index_test::Client;
using index_test::digest;
using index_test::File;
using index_test::numberedFiles;

// The client id of a high-id client, used both as the file source and as the requester in these
// tests. The callback cases below treat ids at or above 0x80000000 as high, and 5 as low.
const uint32_t kHighId = 0x0A000001;  // 1.0.0.10
const uint32_t kLowId = 5;

// Copies the sixteen digest bytes out of the MD4Hash so that they can be placed raw into an
// expected datagram.
std::string hashBytes(const MD4Hash& hash) { return std::string(reinterpret_cast<const char*>(hash.bytes), 16); }

// The network form of a record.
std::string networkForm(Meta* record) {
  // The record is written into a memory file and then copied into a string, because the memory
  // file's buffer is released with tz_free before the function returns.
  tz_memory_file out(nullptr, 0, 256);
  EXPECT_TRUE(record->toNetwork(&out));
  // tell() is the write position, so the string holds exactly the bytes that toNetwork wrote.
  std::string bytes(reinterpret_cast<const char*>(out.data()), out.tell());
  tz_free(out.data());
  return bytes;
}

using ExClientDoorTest = DoorFixture;

// The ping answer echoes the 32-bit value and then two counts: the registry's client count and the
// index's file count, which is 2 here. That is 2 header bytes plus 4 + 4 + 4, or 14 bytes in all.
TEST_F(ExClientDoorTest, PingIsAnsweredWithTheValueAndTheCurrentCounts) {
  Client{kHighId}.offer(*index, numberedFiles(2, "song"));
  addClient(kHighId);
  openDoor();
  std::string answer = ask(datagram(ExClientDoor::kPing, WireWriter().u32(7).bytes()));
  std::string expected = datagram(0x97, WireWriter().u32(7).u32(uint32_t(registry.count())).u32(2).bytes());
  EXPECT_EQ(expected, answer);
  EXPECT_EQ(14u, answer.size());
  EXPECT_GE(registry.count(), 1);
}

// Four files match "song", but only three datagrams are expected, so the file offered by the
// client with the low id is left out of the results.
TEST_F(ExClientDoorTest, FileSearchSendsOneDatagramPerResultSeenByALowIdRequester) {
  Client{kHighId, 4662}.offer(*index, numberedFiles(3, "song"));
  Client{kLowId}.offer(*index, {{digest(99), "song low"}});
  openDoor();
  peer.sendTo(doorPort(), datagram(ExClientDoor::kFileSearch, expr::term("song")));
  serve();
  std::vector<std::string> answers;
  std::string answer;
  // The loop stops after three receives, so a fourth result would not be collected here; the check
  // at the end is what shows that nothing more arrives.
  for (int i = 0; i < 3 && peer.receive(&answer); i++) answers.push_back(answer);
  ASSERT_EQ(3u, answers.size());
  for (const std::string& result : answers) EXPECT_EQ(std::string("\xE3\x99"), result.substr(0, 2));

  // The first result, byte for byte: E3 99, then the file's record as the index holds it.
  WireWriter first;
  // The hash, the source's id and port, then 3, which is the count of the three tag entries below.
  // Each entry is a type byte, a one-byte id string and then a value: a string for type 2, a u32
  // for type 3.
  first.raw(hashBytes(digest(0))).u32(kHighId).u16(4662).u32(3);
  first.u8(2).str("\x01").str("song 0");
  first.u8(3).str("\x02").u32(1000);
  first.u8(3).str("\x15").u32(1);  // Availability
  EXPECT_EQ(datagram(0x99, first.bytes()), answers[0]);
  // No closing message follows the results.
  EXPECT_TRUE(onlyPongFollows());
}

// The count of results is the smallest of udpSearchResults, maxSearchResults and the 30 matching
// files. For example, {200, 25} gives 25, {200, 200} stops at the 30 files, and 0 sends nothing.
TEST_F(ExClientDoorTest, UdpSearchReturnsAtMostUdpSearchResults) {
  Client{kHighId, 4662}.offer(*index, numberedFiles(30, "song"));
  struct Case {
    int32_t udpSearchResults;
    int32_t maxSearchResults;
    size_t expected;
  } cases[] = {{20, 200, 20}, {200, 200, 30}, {200, 25, 25}, {0, 200, 0}};
  for (const Case& c : cases) {
    setup.udpSearchResults = c.udpSearchResults;
    setup.maxSearchResults = c.maxSearchResults;
    openDoor();
    peer.sendTo(doorPort(), datagram(ExClientDoor::kFileSearch, expr::term("song")));
    serve();
    size_t results = 0;
    std::string answer;
    while (results < 100 && peer.receive(&answer, 200) && answer.substr(0, 2) == "\xE3\x99") results++;
    EXPECT_EQ(c.expected, results) << c.udpSearchResults << " " << c.maxSearchResults;
    // The door is dropped so that the next openDoor builds it again with the next case's limits.
    door.reset();
  }
}

// One thousand file searches whose source names the victim, within about a second: the victim
// gets its burst and about a second of its rate, not a thousand pages of results.
TEST_F(ExClientDoorTest, ForgedSearchFloodDrawsAtMostTheAddressBudgetTowardItsSource) {
  // With 250 files and expr::all matching every one, each search could produce far more bytes than
  // the budget allows.
  Client{kHighId, 4662}.offer(*index, numberedFiles(250, "song"));
  setup.udpSearchResults = 200;  // the budget alone must hold, whatever the cap on results
  openDoor();
  UdpPeer victim("127.0.0.7");
  UdpPeer bystander("127.0.0.8");
  const std::string search = datagram(ExClientDoor::kFileSearch, expr::all());
  auto start = std::chrono::steady_clock::now();
  uint64_t received = 0;
  std::string answer;
  // 20 batches of 50 searches make the thousand. Each batch is served and then drained with a zero
  // timeout, so the loop never waits on the victim.
  for (int batch = 0; batch < 20; batch++) {
    // Batches small enough for the door's receive buffer; the victim's own socket stands in for
    // a forged source address.
    for (int i = 0; i < 50; i++) victim.sendTo(doorPort(), search);
    serve();
    while (victim.receive(&answer, 0)) received += answer.size();
  }
  // The elapsed time sets the allowed refill. The drain after it uses 100 ms waits, to pick up
  // datagrams still in flight.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  while (victim.receive(&answer, 100)) received += answer.size();
  // The burst of 16384 bytes plus 4096 bytes for each second, counting at least one second and
  // adding 0.2 s of slack. For example, 1.5 s allows 16384 + 4096 × 1.7, which is about 23347
  // bytes.
  EXPECT_LE(received, uint64_t(16384 + 4096 * (seconds < 1 ? 1 : seconds + 0.2))) << seconds << " s";
  // The victim still receives nearly its whole burst, within 3072 bytes, so the budget throttles
  // the answers rather than blocking the address outright.
  EXPECT_GT(received, 16384u - 3072);
  // More than 900 of the 1000 searches were refused by the per-address budget.
  EXPECT_GT(door->counters().udpDroppedByAddressBudget.load(), 900u);
  // Another address is served as before, during and after.
  EXPECT_EQ(pong(9), ask(datagram(ExClientDoor::kPing, WireWriter().u32(9).bytes()), bystander));
  // No global drop happened, so the limit seen above came only from the per-address budget.
  EXPECT_EQ(0u, door->counters().udpDroppedByGlobalBudget.load());
}

// The answer is 2 header bytes, the 16-byte hash and a count byte, which makes 19, followed by 6
// bytes per source (a u32 id and a u16 port).
TEST_F(ExClientDoorTest, SourceRequestListsTheSourcesUpTo230) {
  File shared{digest(1), "shared"};
  Client{kHighId, 4662}.offer(*index, {shared});
  Client{kHighId + 1, 4663}.offer(*index, {shared});
  File popular{digest(2), "popular"};
  // 300 clients offer the same file, with ids that step from 0x0B000000.
  for (uint32_t i = 0; i < 300; i++) Client{0x0B000000 + i, 4000}.offer(*index, {popular});
  openDoor();

  std::string answer = ask(datagram(ExClientDoor::kSourceRequest, hashBytes(shared.hash)));
  std::string expected = datagram(
      0x9B, WireWriter().raw(hashBytes(shared.hash)).u8(2).u32(kHighId).u16(4662).u32(kHighId + 1).u16(4663).bytes());
  EXPECT_EQ(expected, answer);
  EXPECT_EQ(19u + 6 * 2, answer.size());

  answer = ask(datagram(ExClientDoor::kSourceRequest, hashBytes(popular.hash)));
  // Of the 300 sources, 230 are listed, giving 19 + 6 × 230 = 1399 bytes.
  ASSERT_EQ(19u + 6 * 230, answer.size());
  // Offset 18 is the count byte, which follows the 2-byte header and the 16-byte hash.
  EXPECT_EQ(230, uint8_t(answer[18]));
  WireReader last(answer.substr(answer.size() - 6));
  // The last listed source has id 0x0B000000 + 229, which is the 230th client offered.
  EXPECT_EQ(0x0B000000u + 229, last.u32());

  // A hash that no one offers gets no answer at all.
  EXPECT_TRUE(unanswered(datagram(ExClientDoor::kSourceRequest, hashBytes(digest(77)))));
}

// Found by fuzzing: the white list's entries are plain table entries, which the source request
// once took for the scanning indexes' FileEntry.
TEST_F(ExClientDoorTest, SourceRequestOnTheWhiteListListsThePlaceholderThenTheSources) {
  // The index is rebuilt as a white list before the hash is added to it and it is initialised.
  index.reset(makeFileIndex("white", nullptr));
  MD4Hash listed;  // sixteen zero bytes, as the fuzzer asked
  index->addHash(listed);
  index->init(101);
  Client{kHighId, 4662}.offer(*index, {File{listed, "listed"}});
  openDoor();

  std::string answer = ask(datagram(ExClientDoor::kSourceRequest, hashBytes(listed)));
  std::string expected =
      datagram(0x9B, WireWriter().raw(hashBytes(listed)).u8(2).u32(0).u16(0).u32(kHighId).u16(4662).bytes());
  EXPECT_EQ(expected, answer);
}

// The rules, as the table below states them. A high requester with a known low target has a 0x35
// message queued to that target and gets no UDP answer. An unknown low target, or target 0, gets
// 9E with the target's id. A high target, 0xFFFFFF, or a low requester gets nothing at all.
TEST_F(ExClientDoorTest, CallbackRequestsFollowTheIdRules) {
  QueuedClient* lowTarget = addClient(kLowId);
  QueuedClient* notLoggedIn = addClient(0);
  openDoor();
  const std::string askedToCall = std::string("\x35", 1) + WireWriter().u32(kHighId).u16(4662).bytes();
  struct Case {
    const char* what;
    uint32_t requester;
    uint32_t target;
    const char* udpAnswer;  // "" for none, "9E" for callback failed
    bool targetAsked;
  } cases[] = {
      {"high requester, known low target", kHighId, kLowId, "", true},
      {"requester at or above 0x80000000 is high", 0x80000001, kLowId, "", true},
      {"unknown low target", kHighId, 7, "9E", false},
      {"target 0 is no client", kHighId, 0, "9E", false},
      {"high target", kHighId, 0x0A000003, "", false},
      {"target 0xFFFFFF", kHighId, 0xFFFFFF, "", false},
      {"low requester", 0x00000009, kLowId, "", false},
  };
  for (const Case& c : cases) {
    // The queue length before each case shows whether that case, and only that case, asked the
    // target.
    size_t before = lowTarget->queued().size();
    std::string request =
        datagram(ExClientDoor::kCallbackRequest, WireWriter().u32(c.requester).u16(4662).u32(c.target).bytes());
    if (std::string(c.udpAnswer).empty()) {
      EXPECT_TRUE(unanswered(request)) << c.what;
    } else {
      EXPECT_EQ(datagram(0x9E, WireWriter().u32(c.target).bytes()), ask(request)) << c.what;
    }
    std::vector<std::string> queued = lowTarget->queued();
    ASSERT_EQ(before + (c.targetAsked ? 1 : 0), queued.size()) << c.what;
    if (c.targetAsked) {
      // The queued message carries the requester's id and port, not the target's.
      std::string expected = std::string("\x35", 1) + WireWriter().u32(c.requester).u16(4662).bytes();
      EXPECT_EQ(expected, queued.back()) << c.what;
    }
  }
  // The first message queued is the one from the first case, with requester kHighId.
  EXPECT_EQ(askedToCall, lowTarget->queued().front());
  // The client whose id is 0 is never asked, even in the case whose target is 0.
  EXPECT_TRUE(notLoggedIn->queued().empty());
}

// Only alice's name matches. The answer is her login record in network form, under the 0x99 header
// that file results also use.
TEST_F(ExClientDoorTest, UserSearchSendsTheMatchingLoginRecords) {
  QueuedClient* alice = addClient(kHighId);
  ClientMeta aliceRecord;
  index_test::nameRecord(&aliceRecord, "alice");
  aliceRecord.clientId = kHighId;
  aliceRecord.port = 4662;
  registry.setLoginRecord(alice, &aliceRecord);
  QueuedClient* bob = addClient(kHighId + 1);
  ClientMeta bobRecord;
  index_test::nameRecord(&bobRecord, "bob");
  registry.setLoginRecord(bob, &bobRecord);
  openDoor();
  EXPECT_EQ(datagram(0x99, networkForm(&alice->loginRecord)),
            ask(datagram(ExClientDoor::kUserSearch, expr::term("alice"))));
  EXPECT_TRUE(onlyPongFollows());
}

TEST_F(ExClientDoorTest, DescriptionRequestGivesNameAndDescriptionOnly) {
  openDoor();
  // The log is cleared so that the check below sees only what the description request itself
  // logged.
  log.reset();
  EXPECT_EQ(datagram(0xA3, WireWriter().str("Test server").str("A description").bytes()),
            ask(datagram(ExClientDoor::kDescriptionRequest)));
  EXPECT_EQ("", log.all());
  own.removeTagById(kTagIdName);
  EXPECT_EQ(datagram(0xA3, WireWriter().str("127.0.0.1").str("A description").bytes()),
            ask(datagram(ExClientDoor::kDescriptionRequest)));
}

TEST_F(ExClientDoorTest, ServerListRequestGivesTheKnownServersWithoutSender) {
  servers.findOrAdd(tz_parse_dotted("10.0.0.1"), 4661);
  servers.findOrAdd(tz_parse_dotted("10.0.0.2"), 4662);
  openDoor();
  // A count byte, then for each server 4 address bytes and a u16 port. No sender address or port
  // comes before the count here.
  std::string expected = datagram(
      0xA1, WireWriter().u8(2).raw(addressBytes("10.0.0.1")).u16(4661).raw(addressBytes("10.0.0.2")).u16(4662).bytes());
  EXPECT_EQ(expected, ask(datagram(ExClientDoor::kServerListRequest)));
}

TEST_F(ExClientDoorTest, UnknownTypeIsReportedAndNotAnswered) {
  openDoor();
  // A type the door does not handle: 0x97 is 151 in decimal, which is the number that appears in
  // the log line below.
  EXPECT_TRUE(unanswered(datagram(0x97, WireWriter().u32(7).bytes())));
  EXPECT_NE(std::string::npos, log.all().find("V:ExClientDoor Unknown Msg: 151\n"));
}

TEST_F(ExClientDoorTest, MalformedDatagramsAreDroppedAndTheDoorKeepsAnswering) {
  Client{kHighId}.offer(*index, numberedFiles(1, "song"));
  addClient(kLowId);
  // The door is opened as public so that the announcement and server list cases are actually
  // parsed, not ignored.
  openDoor(/*isPublic=*/true);
  // A ping first, so that a later short datagram would find its bytes if it were read past its end.
  EXPECT_EQ(pong(7), ask(datagram(ExClientDoor::kPing, WireWriter().u32(7).bytes())));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"other marker", std::string("\xE5\x96") + WireWriter().u32(7).bytes()},
      {"marker alone", std::string("\xE3")},
      {"ping cut short", datagram(ExClientDoor::kPing, "\x07")},
      {"ping without value", datagram(ExClientDoor::kPing)},
      {"source request cut short", datagram(ExClientDoor::kSourceRequest, std::string(15, '\x01'))},
      {"callback request cut short", datagram(ExClientDoor::kCallbackRequest, WireWriter().u32(kHighId).u16(1).bytes())},
      {"unreadable file search", datagram(ExClientDoor::kFileSearch, "\x09")},
      {"file search cut short", datagram(ExClientDoor::kFileSearch, expr::term("song").substr(0, 4))},
      {"unreadable user search", datagram(ExClientDoor::kUserSearch, "\x00\x07")},
      {"announcement cut short", datagram(ExClientDoor::kAnnouncement, addressBytes("127.0.0.2"))},
      {"server list cut in its entries",
       datagram(ExClientDoor::kServerList, WireWriter().raw(addressBytes("127.0.0.2")).u16(4661).u8(3).u32(1).bytes())},
  };
  // Every malformed case must go unanswered, and the door must still be serving afterwards.
  for (const Case& c : cases) EXPECT_TRUE(unanswered(c.bytes)) << c.what;
  // The cut-short announcement and the cut-short server list add no server.
  EXPECT_EQ(0, servers.count());
  EXPECT_NE(std::string::npos, log.all().find("V:*** Exception in UDPDoor\n"));
}

TEST_F(ExClientDoorTest, AResultTooBigForADatagramIsLeftOut) {
  // The first name is 3105 bytes long, so its record cannot fit in a single answer; the second
  // file must still be sent.
  Client{kHighId}.offer(*index, {{digest(1), "song " + std::string(3100, 'x')}, {digest(2), "song small"}});
  openDoor();
  std::string answer = ask(datagram(ExClientDoor::kFileSearch, expr::term("song")));
  EXPECT_NE(std::string::npos, answer.find("song small"));
  EXPECT_TRUE(onlyPongFollows());
}

TEST_F(ExClientDoorTest, ADoorThatCannotOpenSaysSoAndStaysOutOfThePool) {
  ExClientDoorSetup setup;
  setup.net = &network;
  // Port 70000 does not fit in 16 bits, so this door does not open.
  ExClientDoor broken(nullptr, 70000, 500, setup);
  EXPECT_FALSE(broken.isOpen());
  // open() with port 0 returns no door. The error line below is checked in the log.
  EXPECT_EQ(nullptr, ExClientDoor::open(nullptr, 0, 500, setup));
  EXPECT_NE(std::string::npos, log.all().find("P:ERROR: couldn't create UDPDoor\n"));
}

}  // namespace
