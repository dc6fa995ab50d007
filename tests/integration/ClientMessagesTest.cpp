// The messages of a logged-in client through the real server: server list,
// offers and sources, user search, callbacks, and the types that do nothing.
#include <set>

#include "ClientSession.h"

namespace {

class ClientMessagesTest : public ClientSession {
 protected:
  // The files of a search for text, seen by client (one page).
  std::vector<TestRecord> find(TestClient& client, const std::string& text) {
    EXPECT_TRUE(client.search(expr::term(text)));
    return nextPage(client).files;
  }
  // The sources the server names for hash; empty when it does not answer.
  std::vector<std::pair<uint32_t, uint16_t>> sourcesFor(TestClient& client, const std::string& hash) {
    EXPECT_TRUE(client.sources(hash));
    EXPECT_TRUE(client.serverList());
    Message reply;
    EXPECT_TRUE(client.next(&reply));
    if (reply.type != msg::kFoundSources) {
      EXPECT_EQ(msg::kServerList, reply.type);
      EXPECT_TRUE(client.waitFor(msg::kServerIdentity));
      return {};
    }
    std::vector<std::pair<uint32_t, uint16_t>> sources = sourcesOf(reply, hash);
    EXPECT_TRUE(client.waitFor(msg::kServerList));
    EXPECT_TRUE(client.waitFor(msg::kServerIdentity));
    return sources;
  }
  // The next reply of client is 0x36 naming target.
  void expectCallbackFailed(TestClient& client, uint32_t target) {
    Message reply;
    ASSERT_TRUE(client.next(&reply));
    EXPECT_EQ(msg::kCallbackFailed, reply.type);
    EXPECT_EQ(WireWriter().u32(target).bytes(), reply.fields);
  }
};

// The address of server i of serverListFile: 127.1.x.y, which nothing answers.
uint32_t listedServer(int i) { return 0x7F | 1u << 8 | uint32_t(i / 250) << 16 | uint32_t(i % 250 + 1) << 24; }

// count servers in the disk form of "serverList.met": port 4661, no tags.
std::string serverListFile(int count) {
  WireWriter out;
  out.u8(0x0E).u32(static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) out.u32(listedServer(i)).u16(4661).u32(0);
  return out.bytes();
}

TEST_F(ClientMessagesTest, ServerListRequestGetsTheListThenTheServerIdentity) {
  startServer("name=Test server\n");
  TestClient& client = loggedIn("127.0.0.2");
  ASSERT_TRUE(client.serverList());
  Message list;
  ASSERT_TRUE(client.next(&list));
  EXPECT_EQ(msg::kServerList, list.type);
  EXPECT_EQ(std::string(1, '\0'), list.fields) << "no known servers: n = 0";

  Message identity;
  ASSERT_TRUE(client.next(&identity));
  EXPECT_EQ(msg::kServerIdentity, identity.type);
  WireReader in(identity.fields);
  EXPECT_EQ(std::string(16, '\0'), in.raw(16));
  EXPECT_EQ(0x0100007Fu, in.u32());
  EXPECT_EQ(server().port(), in.u16());
  TestRecord tags;  // the rest is a tag count and tags, read as a record without its head
  WireReader tagBytes(std::string(22, '\0') + identity.fields.substr(22));
  ASSERT_TRUE(TestRecord::read(tagBytes, &tags));
  EXPECT_TRUE(tagBytes.atEnd());
  EXPECT_EQ("Test server", tags.text(tagname::kName));
}

TEST_F(ClientMessagesTest, ServerListCarriesAtMost230Servers) {
  startServer("", {{"serverList.met", serverListFile(250)}});
  TestClient& client = loggedIn("127.0.0.2");
  ASSERT_TRUE(client.serverList());
  Message list;
  ASSERT_TRUE(client.next(&list));
  EXPECT_EQ(msg::kServerList, list.type);
  ASSERT_EQ(1u + 6 * 230, list.fields.size());
  WireReader in(list.fields);
  EXPECT_EQ(230, in.u8());
  for (int i = 0; i < 230; ++i) {
    EXPECT_EQ(listedServer(i), in.u32()) << "server " << i << " in list order";
    EXPECT_EQ(4661, in.u16());
  }
  EXPECT_TRUE(client.waitFor(msg::kServerIdentity));
}

// 299 good records and a damaged one, and the leftover of an interrupted save: the server keeps
// the 299 (and says so), saves them at its first maintenance step, and removes the leftover.
TEST_F(ClientMessagesTest, DamagedServerListKeepsTheServersBeforeTheDamage) {
  std::string damaged = serverListFile(300);
  damaged.resize(damaged.size() - 3);  // the last record's tag count cut short
  startServer("", {{"serverList.met", damaged}, {"serverList.met.x1Y2z3", "half a save"}});
  EXPECT_TRUE(eventually([&] {
    return server().process().output().find("299 servers read before the damage are kept") != std::string::npos;
  })) << server().process().output();
  auto savedCount = [&] {
    std::string bytes = server().folder().read("serverList.met");
    WireReader in(bytes);
    return in.u8() == 0x0E ? int64_t(in.u32()) : -1;
  };
  EXPECT_TRUE(eventually([&] { return savedCount() == 299; })) << savedCount();
  EXPECT_FALSE(server().folder().exists("serverList.met.x1Y2z3"));
  TestClient& client = loggedIn("127.0.0.2");
  ASSERT_TRUE(client.serverList());
  Message list;
  ASSERT_TRUE(client.waitFor(msg::kServerList, &list));
  ASSERT_FALSE(list.fields.empty());
  EXPECT_EQ(230, uint8_t(list.fields[0]));
}

TEST_F(ClientMessagesTest, OfferIsFiledUnderTheSendersOwnIdAndPort) {
  startServer();
  TestClient& owner = loggedIn("127.0.0.2");
  TestRecord file = fileRecord(fileHash(1), "own file.mp3");
  file.clientId = 0x12345678;  // claims to be someone else
  file.port = 999;
  ASSERT_TRUE(owner.offer({file}));
  expectNoOtherReply(owner);

  TestClient& seeker = loggedIn("127.0.0.3");
  std::vector<TestRecord> found = find(seeker, "own");
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(fileHash(1), found[0].hash);
  EXPECT_EQ(owner.expectedId(), found[0].clientId);
  EXPECT_EQ(owner.announcedPort(), found[0].port);
  EXPECT_EQ("own file.mp3", found[0].text(tagname::kName));

  auto sources = sourcesFor(seeker, fileHash(1));
  ASSERT_EQ(1u, sources.size());
  EXPECT_EQ(owner.expectedId(), sources[0].first);
  EXPECT_EQ(owner.announcedPort(), sources[0].second);
}

TEST_F(ClientMessagesTest, SourceRequestForUnknownFileGetsNoReply) {
  startServer();
  TestClient& client = loggedIn("127.0.0.2");
  EXPECT_TRUE(sourcesFor(client, fileHash(77)).empty());
}

// Settings of "tessarin.ini" that keep files out of the index, each against
// the same offer of two files ("secret plan" and "open plan"): a filter refuses
// what it matches; the white list takes only the files of its hash list file
// (and answers no file search, so that case asks only for sources; its listed
// files name a placeholder source, ID 0 and port 0, before the real ones).
struct KeptOutCase {
  const char* name;
  const char* settings;
  bool whiteList;       // a "white.txt" naming the open plan is in the folder
  bool secretAccepted;  // the secret plan has the publisher as its source
};

void PrintTo(const KeptOutCase& c, std::ostream* out) { *out << c.name; }

class KeptOutTest : public ClientMessagesTest, public ::testing::WithParamInterface<KeptOutCase> {};

TEST_P(KeptOutTest, SettingsDecideWhichOfferedFilesTheServerKeeps) {
  const KeptOutCase& c = GetParam();
  const std::string secret = fileHash(1), open = fileHash(2);
  std::vector<std::pair<std::string, std::string>> files;
  if (c.whiteList) files.push_back({"white.txt", hashText(open) + "\n"});
  startServer(c.settings, files);
  TestClient& publisher = loggedIn("127.0.0.2");
  ASSERT_TRUE(publisher.offer({fileRecord(secret, "secret plan"), fileRecord(open, "open plan")}));
  expectNoOtherReply(publisher);
  TestClient& other = loggedIn("127.0.0.3");

  const std::pair<uint32_t, uint16_t> source{publisher.expectedId(), publisher.announcedPort()};
  typedef std::vector<std::pair<uint32_t, uint16_t>> Sources;
  Sources openSources{source};
  if (c.whiteList) openSources.insert(openSources.begin(), {0, 0});
  EXPECT_EQ(openSources, sourcesFor(other, open));
  EXPECT_EQ(c.secretAccepted ? Sources{source} : Sources{}, sourcesFor(other, secret));
  if (!c.whiteList) {
    std::set<std::string> names;
    for (const TestRecord& file : find(other, "plan")) names.insert(file.text(tagname::kName));
    std::set<std::string> expected{"open plan"};
    if (c.secretAccepted) expected.insert("secret plan");
    EXPECT_EQ(expected, names);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, KeptOutTest,
                         ::testing::Values(KeptOutCase{"None", "", false, true},
                                           KeptOutCase{"Filter", "filter[0]=(secret)\n", false, false},
                                           KeptOutCase{"FilterOnScan", "type=substring\nfilter[0]=(secret)\n", false,
                                                       false},
                                           KeptOutCase{"WhiteList", "type=white\nwhiteFile=white.txt\n", true, false}),
                         [](const ::testing::TestParamInfo<KeptOutCase>& info) { return info.param.name; });

TEST_F(ClientMessagesTest, AvailabilityAndSourcesFollowTheClientsThatOfferAFile) {
  startServer();
  TestClient& first = loggedIn("127.0.0.2");
  TestClient& second = loggedIn("127.0.0.3");
  TestClient& seeker = loggedIn("127.0.0.4");
  ASSERT_TRUE(first.offer({fileRecord(fileHash(5), "shared song")}));
  expectNoOtherReply(first);
  ASSERT_TRUE(second.offer({fileRecord(fileHash(5), "shared song, other name")}));
  expectNoOtherReply(second);

  std::vector<TestRecord> found = find(seeker, "shared");
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(2, found[0].intValue(tagname::kAvailability));
  EXPECT_EQ("shared song", found[0].text(tagname::kName)) << "the first offer's record is kept";
  auto sources = sourcesFor(seeker, fileHash(5));
  ASSERT_EQ(2u, sources.size());
  EXPECT_EQ(first.expectedId(), sources[0].first);
  EXPECT_EQ(second.expectedId(), sources[1].first);

  first.disconnect();
  ASSERT_TRUE(eventually([&] { return sourcesFor(seeker, fileHash(5)).size() == 1; }));
  found = find(seeker, "shared");
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(1, found[0].intValue(tagname::kAvailability));

  second.disconnect();
  ASSERT_TRUE(eventually([&] { return sourcesFor(seeker, fileHash(5)).empty(); }));
  EXPECT_TRUE(find(seeker, "shared").empty());
}

TEST_F(ClientMessagesTest, FileOfferedManyTimesByOneClientIsOneSource) {
  startServer();
  TestClient& owner = loggedIn("127.0.0.2");
  TestClient& other = loggedIn("127.0.0.3");
  std::vector<TestRecord> copies(300, fileRecord(fileHash(9), "popular"));
  ASSERT_TRUE(owner.offer(copies));
  ASSERT_TRUE(owner.offer(copies));
  ASSERT_TRUE(other.offer({fileRecord(fileHash(9), "popular")}));
  expectNoOtherReply(owner);
  ASSERT_TRUE(eventually([&] { return sourcesFor(other, fileHash(9)).size() == 2; }));
  std::set<uint32_t> ids;
  for (const auto& source : sourcesFor(other, fileHash(9))) ids.insert(source.first);
  EXPECT_EQ((std::set<uint32_t>{owner.expectedId(), other.expectedId()}), ids);
}

TEST_F(ClientMessagesTest, UserSearchFindsLoginRecords) {
  startServer();
  TestClient& alice = newClient("127.0.0.2");
  ASSERT_TRUE(alice.connect(server().port()));
  ASSERT_TRUE(alice.login(alice.loginRecord(TestClient::kGoodVersion, "Alice Example")));
  ASSERT_TRUE(alice.waitFor(msg::kServerMessage));
  TestClient& bob = loggedIn("127.0.0.3");

  ASSERT_TRUE(bob.userSearch(expr::term("alice")));
  Message reply;
  ASSERT_TRUE(bob.next(&reply));
  EXPECT_EQ(msg::kUserResults, reply.type);
  WireReader in(reply.fields);
  std::vector<TestRecord> users;
  ASSERT_TRUE(readRecordList(in, &users));
  EXPECT_TRUE(in.atEnd()) << "0x43 is the list and the type byte only";
  ASSERT_EQ(1u, users.size());
  EXPECT_EQ("Alice Example", users[0].text(tagname::kName));
  EXPECT_EQ(alice.expectedId(), users[0].clientId);
  EXPECT_EQ(alice.announcedPort(), users[0].port);
}

TEST_F(ClientMessagesTest, UserSearchListsMatchingClientsInTheOrderTheyConnected) {
  startServer();
  // Addresses downward: the order of connection is not that of the IDs.
  struct Login {
    const char* address;
    const char* name;
  } logins[] = {{"127.0.0.9", "Match Delta"}, {"127.0.0.8", "other"}, {"127.0.0.7", "match beta"},
                {"127.0.0.6", "Alpha MATCH"}};
  std::vector<uint32_t> matchingIds;
  for (const Login& login : logins) {
    TestClient& client = newClient(login.address);
    ASSERT_TRUE(client.connect(server().port()));
    ASSERT_TRUE(client.login(client.loginRecord(TestClient::kGoodVersion, login.name)));
    ASSERT_TRUE(client.waitFor(msg::kServerMessage));
    if (std::string(login.name) != "other") matchingIds.push_back(client.expectedId());
  }
  TestClient& searcher = loggedIn("127.0.0.3");
  ASSERT_TRUE(searcher.userSearch(expr::term("match")));
  Message reply;
  ASSERT_TRUE(searcher.waitFor(msg::kUserResults, &reply));
  WireReader in(reply.fields);
  std::vector<TestRecord> users;
  ASSERT_TRUE(readRecordList(in, &users));
  std::vector<uint32_t> ids;
  for (const TestRecord& user : users) ids.push_back(user.clientId);
  EXPECT_EQ(matchingIds, ids);
}

TEST_F(ClientMessagesTest, CallbackToKnownClientAsksItToConnectToTheRequester) {
  startServer();
  TestClient& requester = loggedIn("127.0.0.2");
  TestClient& target = loggedIn("127.0.0.3");
  ASSERT_TRUE(requester.callback(target.expectedId()));
  Message asked;
  ASSERT_TRUE(target.waitFor(msg::kCallbackAsked, &asked));
  EXPECT_EQ(WireWriter().u32(requester.expectedId()).u16(requester.announcedPort()).bytes(), asked.fields);
  expectNoOtherReply(requester);
}

TEST_F(ClientMessagesTest, CallbackToUnknownClientFails) {
  startServer();
  TestClient& requester = loggedIn("127.0.0.2");
  ASSERT_TRUE(requester.callback(0x0900007F));
  expectCallbackFailed(requester, 0x0900007F);
}

// ID 0 is that of every connection that has not logged in yet: it names no client.
TEST_F(ClientMessagesTest, CallbackToIdZeroFailsWhileClientsAreNotLoggedIn) {
  startServer();
  TestClient& idle = newClient("127.0.0.4");
  ASSERT_TRUE(idle.connect(server().port()));
  TestClient& requester = loggedIn("127.0.0.2");
  ASSERT_TRUE(requester.callback(0));
  expectCallbackFailed(requester, 0);
  ASSERT_TRUE(idle.login());
  ASSERT_TRUE(idle.next(nullptr));
  Message reply;
  ASSERT_TRUE(idle.next(&reply));
  EXPECT_EQ(msg::kServerMessage, reply.type) << "its ID, then its welcome line, nothing else";
}

TEST_F(ClientMessagesTest, CallbackFromLowIdClientFailsEvenForKnownTarget) {
  startServer();
  TestClient& target = loggedIn("127.0.0.3");
  TestClient& lowId = loggedIn("127.0.1.0");
  ASSERT_TRUE(lowId.callback(target.expectedId()));
  expectCallbackFailed(lowId, target.expectedId());
  expectNoOtherReply(target);
}

// The status (0x34: the number of client connections, then of files, each 32 bits) goes to every
// client at the maintenance task's interval: every 7 steps, the steps shortened here from 10 s to
// 20 ms. Numbers that differ, so that swapped or miswired counts show: 2 clients and 5 files (a
// file offered by both clients counts once for each).
TEST_F(ClientMessagesTest, StatusTellsEveryClientTheNumbersOfClientsAndFiles) {
  startServer("maintenanceStep=20\n");
  TestClient& first = loggedIn("127.0.0.2");
  TestClient& second = loggedIn("127.0.0.3");
  ASSERT_TRUE(first.offer({fileRecord(fileHash(1), "one"), fileRecord(fileHash(2), "two"), fileRecord(fileHash(3), "three")}));
  expectNoOtherReply(first);
  ASSERT_TRUE(second.offer({fileRecord(fileHash(3), "three"), fileRecord(fileHash(4), "four")}));
  expectNoOtherReply(second);
  const std::string expected = WireWriter().u32(2).u32(5).bytes();
  for (TestClient* client : {&first, &second}) {
    // The index holds both offers now. Statuses sent before this client's last reply came before it
    // and are dropped; the first one after it may still have been counted earlier (the task counts,
    // then sends), but the task counts the next one only after sending that one.
    expectNoOtherReply(*client);
    client->dropStatuses();
    Message status;
    ASSERT_TRUE(client->waitFor(msg::kServerStatus, &status)) << client->address();
    ASSERT_TRUE(client->waitFor(msg::kServerStatus, &status)) << client->address();
    EXPECT_EQ(expected, status.fields) << client->address();
  }
}

TEST_F(ClientMessagesTest, IgnoredAndUnknownTypesKeepTheConnection) {
  startServer("verbose=true\n");
  TestClient& client = loggedIn("127.0.0.2");
  ASSERT_TRUE(client.send(msg::kIgnored1B));
  ASSERT_TRUE(client.send(msg::kIgnored20, WireWriter().u32(7).str("dropped").bytes()));
  ASSERT_TRUE(client.send(0x17, "whatever"));
  expectNoOtherReply(client);
  EXPECT_TRUE(server().process().waitForLine("Unknown msg from Connection: 23")) << server().process().output();
}

TEST_F(ClientMessagesTest, HangUpMessageClosesTheConnection) {
  startServer();
  TestClient& client = loggedIn("127.0.0.2");
  ASSERT_TRUE(client.send(msg::kHangUp));
  ASSERT_TRUE(client.serverList());
  ASSERT_TRUE(client.waitForClose());
  EXPECT_FALSE(client.next(nullptr, 0));
}

}  // namespace
