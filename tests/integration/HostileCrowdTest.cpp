// Crowds of hostile clients through the real server: connections that trickle
// header bytes, announce huge payloads and stop, fill the server without
// logging in, never read their replies, announce ports that never answer
// the reachability test, park large first messages, crowd in from one
// address, or take a refused version and linger. After (or during) each, a well-behaved client still
// logs in and gets its search results. Every crowd is bounded in size, every
// wait in time.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "ClientSession.h"
#include "HostilePeers.h"
#include "support/MetricsText.h"
#include "support/WireBytes.h"

namespace {

// Files the publisher offers by default; a search finds all of them in one
// page.
const int kSharedFiles = 40;

class HostileCrowdTest : public ClientSession {
 protected:
  // Starts the server with these settings and a logged-in publisher of
  // files named "shared file N" (made nameLength characters long).
  void startWithFiles(const std::string& settings = std::string(), int files = kSharedFiles,
                      size_t nameLength = 0) {
    startServer(settings);
    sharedFiles_ = files;
    publisher_ = &loggedIn("127.0.0.2");
    std::vector<TestRecord> records;
    for (int i = 0; i < files; ++i) {
      std::string name = "shared file " + std::to_string(i) + " ";
      name.resize(std::max(name.size(), nameLength), 'x');
      records.push_back(fileRecord(fileHash(static_cast<uint32_t>(i)), name));
    }
    ASSERT_TRUE(publisher_->offer(records));
    expectNoOtherReply(*publisher_);  // the offer has been handled
  }

  // The client searches for the shared files and gets all of them.
  void expectFound(TestClient& client) {
    ASSERT_TRUE(client.search(expr::term("shared")));
    Page page = nextPage(client);
    EXPECT_EQ(static_cast<size_t>(sharedFiles_), page.files.size()) << server().process().output();
  }

  // A new well-behaved client from address logs in and finds the shared files.
  void expectServed(const std::string& address) {
    TestClient& good = loggedIn(address);
    expectFound(good);
  }

  // count new clients from the hostile addresses, each connected to the server.
  // They connect in waves that fit the server's short accept queue, each wave
  // at once, the next one once the server counts the last: one after the
  // other, every SYN the full queue dropped would cost a second or more of
  // waiting, and a crowd larger than the queue at once would lose connections
  // that the client sees made but the server never takes (their last step
  // dropped, and nothing sent after it).
  std::vector<TestClient*> connectCrowd(int count, int block = 2) {
    const size_t kWave = 4;
    int counted = usersCounted();
    std::vector<TestClient*> crowd;
    for (int i = 0; i < count; ++i) crowd.push_back(&newClient(hostileAddress(block, i)));
    for (size_t first = 0; first < crowd.size(); first += kWave) {
      size_t end = std::min(crowd.size(), first + kWave);
      std::vector<char> connected(end - first, 0);
      std::vector<std::thread> connecting;
      for (size_t i = first; i < end; ++i) {
        connecting.emplace_back([&, i] { connected[i - first] = crowd[i]->connect(server().port()); });
      }
      for (std::thread& thread : connecting) thread.join();
      for (size_t i = first; i < end; ++i) EXPECT_TRUE(connected[i - first]) << crowd[i]->address();
      counted += static_cast<int>(end - first);
      EXPECT_TRUE(eventually([&] { return usersCounted() == counted; })) << server().process().output();
    }
    return crowd;
  }

  // A client whose login announces port, logged in from port's address; the
  // test returns once the server's reachability test of it is under way.
  TestClient& loginAnnouncing(const std::string& address, const UnansweredPort& port) {
    TestClient& client = newClient(address);
    TestRecord record = client.loginRecord();
    record.port = port.port();
    EXPECT_TRUE(client.connect(server().port()));
    EXPECT_TRUE(client.login(record));
    EXPECT_TRUE(eventually([&] { return port.connectsUnderWay() > 0; })) << address;
    return client;
  }

  // The connections the server counts (console command g); -1 when it does
  // not answer.
  int usersCounted() {
    ServerProcess& console = server().process();
    console.sendLine("g");
    if (!console.waitForLineContaining("Users: ")) return -1;
    return std::atoi(console.lastMatch().c_str() + strlen("Users: "));
  }

  // The files the server counts (console command g); -1 when it does not answer.
  int filesCounted() {
    ServerProcess& console = server().process();
    console.sendLine("g");
    if (!console.waitForLineContaining("Files: ")) return -1;
    const std::string& line = console.lastMatch();
    return std::atoi(line.c_str() + line.find("Files: ") + strlen("Files: "));
  }

  // The client's connection ends without any message: a refusal.
  static void expectClosedWithoutReply(TestClient& client) {
    EXPECT_TRUE(client.waitForClose()) << client.address();
    EXPECT_FALSE(client.next(nullptr, 0)) << client.address() << " got a reply";
  }

  TestClient* publisher_ = nullptr;
  int sharedFiles_ = 0;
};

TEST_F(HostileCrowdTest, ConnectionsTricklingHeaderBytesDoNotStallOthers) {
  startWithFiles();
  std::vector<TestClient*> tricklers = connectCrowd(100);
  // Four of the five header bytes, one at a time from every trickler; between
  // two rounds of them ("every few seconds"), a good client is served.
  std::string header = WireWriter().u8(0xE3).u32(100).bytes();
  for (int byte = 0; byte < 4; ++byte) {
    for (TestClient* trickler : tricklers) ASSERT_TRUE(trickler->sendBytes(header.substr(byte, 1)));
    expectServed("127.0.0." + std::to_string(3 + byte));
  }
  expectFound(*publisher_);
}

TEST_F(HostileCrowdTest, ConnectionsAnnouncingHugePayloadsThenStoppingDoNotStallOthers) {
  // First messages up to the largest any message may be, so that the 4 MiB
  // ones are taken in and wait.
  startWithFiles("maxFirstMessage=8388608\n");
  std::vector<TestClient*> announcers = connectCrowd(50);
  for (size_t i = 0; i < announcers.size(); ++i) {
    if (i % 2 == 0) {
      // 4 MiB announced (within what the server takes), 64 KiB sent.
      std::string start = WireWriter().u8(0xE3).u32(4u << 20).u8(msg::kOffer).bytes();
      ASSERT_TRUE(announcers[i]->sendBytes(start + std::string(64 * 1024, '\x01')));
    } else {
      // More than any message may hold: refused at once.
      ASSERT_TRUE(announcers[i]->sendBytes(WireWriter().u8(0xE3).u32(0xFFFFFFFF).bytes()));
    }
  }
  expectServed("127.0.0.3");
  for (size_t i = 1; i < announcers.size(); i += 2) expectClosedWithoutReply(*announcers[i]);
  expectServed("127.0.0.4");
  expectFound(*publisher_);
}

// While the server is full, a client that is logged in goes on being served
// and a newcomer is turned away without a word (the client door's rule); once
// the crowd leaves, newcomers are served again.
TEST_F(HostileCrowdTest, CrowdThatNeverLogsInFillsTheServerUntilItLeaves) {
  const int kMaxClients = 30;
  startWithFiles("maxClients=" + std::to_string(kMaxClients) + "\n");
  std::vector<TestClient*> crowd = connectCrowd(kMaxClients - 1);
  // The door takes sockets in the order the kernel completed them; clients
  // that log in after the crowd show where it stands: the first one turned
  // away proves the server full (those let in fill it too).
  bool full = false;
  for (int i = 0; i < 10 && !full; ++i) {
    TestClient& probe = newClient(hostileAddress(4, i));
    ASSERT_TRUE(probe.connect(server().port()));
    ASSERT_TRUE(probe.login());
    full = !probe.waitFor(msg::kYourId, nullptr);
    if (full) expectClosedWithoutReply(probe);
    crowd.push_back(&probe);
  }
  ASSERT_TRUE(full) << server().process().output();

  expectFound(*publisher_);
  TestClient& newcomer = newClient("127.0.0.3");
  ASSERT_TRUE(newcomer.connect(server().port()));
  newcomer.login();  // the server may have closed first
  expectClosedWithoutReply(newcomer);

  for (TestClient* client : crowd) client->disconnect();
  EXPECT_TRUE(eventually([&] { return newcomer.logIn(server().port()); })) << server().process().output();
  expectFound(newcomer);
}

// Silent connections that fill every slot (the registry counts a client from
// its accept) lock newcomers out only until the login deadline: then they are
// closed, and a newcomer is served. The logged-in publisher is served
// throughout.
TEST_F(HostileCrowdTest, SilentConnectionsFillingTheServerAreClosedAtTheLoginDeadline) {
  const int kSilent = 5;
  startWithFiles("maxClients=" + std::to_string(kSilent + 1) + "\nloginDeadline=2\n");
  std::vector<TestClient*> silent = connectCrowd(kSilent);
  TestClient& newcomer = newClient("127.0.0.3");
  ASSERT_TRUE(newcomer.connect(server().port()));
  newcomer.login();  // the server may have closed first
  expectClosedWithoutReply(newcomer);
  expectFound(*publisher_);
  for (TestClient* client : silent) expectClosedWithoutReply(*client);
  EXPECT_TRUE(eventually([&] { return newcomer.logIn(server().port()); })) << server().process().output();
  expectFound(newcomer);
  expectFound(*publisher_);
}

// Connections that park a first message just short of the largest any
// message may be (8 MiB) would make the server hold megabytes each; the
// login's own bound refuses each at its header.
TEST_F(HostileCrowdTest, ConnectionsParkingLargeFirstMessagesAreClosedAtOnce) {
  startWithFiles();
  std::vector<TestClient*> parkers = connectCrowd(20);
  std::string start = WireWriter().u8(0xE3).u32((8u << 20) - 9).u8(msg::kLogin).bytes();
  for (TestClient* parker : parkers) parker->sendBytes(start + std::string(256 * 1024, '\x01'));  // may be cut short
  expectServed("127.0.0.3");
  for (TestClient* parker : parkers) expectClosedWithoutReply(*parker);
  expectServed("127.0.0.4");
  expectFound(*publisher_);
}

// A crowd from one address holds at most maxWaitingLogins (8) connections
// waiting to log in; the others are closed at once. Other addresses are
// served throughout, and the crowd's address may log in once it has left.
TEST_F(HostileCrowdTest, CrowdFromOneAddressIsBoundWhileOthersAreServed) {
  const int kCrowd = 40;
  startWithFiles("loginDeadline=3600\n");
  std::vector<TestClient*> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(&newClient(hostileAddress(2, 0)));
    ASSERT_TRUE(crowd.back()->connect(server().port()));
  }
  expectServed("127.0.0.3");
  // Those the bound refused are closed at once; the eight others wait on.
  auto closedCount = [&] {
    int closed = 0;
    for (TestClient* client : crowd) closed += client->waitForClose(1) ? 1 : 0;
    return closed;
  };
  EXPECT_TRUE(eventually([&] { return closedCount() >= kCrowd - 8; })) << server().process().output();
  expectFound(*publisher_);
  EXPECT_EQ(kCrowd - 8, closedCount());
  for (TestClient* client : crowd) client->disconnect();
  TestClient& back = newClient(hostileAddress(2, 0));
  EXPECT_TRUE(eventually([&] { return back.logIn(server().port()); })) << server().process().output();
  expectFound(back);
}

// Clients whose version is refused take their refusal and then neither read
// nor send: the server closes each of them at once instead of keeping it until
// its next message, and serves the others throughout.
TEST_F(HostileCrowdTest, RefusedVersionsThatLingerAreClosed) {
  startWithFiles();
  std::vector<TestClient*> refused;
  for (int i = 0; i < 20; ++i) {
    TestClient& client = newClient(hostileAddress(2, i));
    ASSERT_TRUE(client.connect(server().port()));
    ASSERT_TRUE(client.login(client.loginRecord(10)));
    refused.push_back(&client);
  }
  expectServed("127.0.0.3");
  for (TestClient* client : refused) {
    EXPECT_TRUE(client->waitFor(msg::kVersionRefused)) << client->address();
    EXPECT_TRUE(client->waitForClose()) << client->address();
  }
  expectFound(*publisher_);
  expectServed("127.0.0.4");
}

// A client that asks for page after page and reads none of them is closed
// once the replies waiting for it pass the server's bound; the others are
// served all along.
TEST_F(HostileCrowdTest, ClientThatNeverReadsItsRepliesIsClosedWhileOthersSearch) {
  // Pages of some 40 KiB: 200 results of about 200 bytes.
  const int kFiles = 200;
  startWithFiles("", kFiles, 180);
  TestClient& good = loggedIn("127.0.0.3");
  TestClient& greedy = loggedIn(hostileAddress(2, 0));
  // Some 15 bytes a search: far more than the kernel's socket buffers on both
  // sides hold (a few MiB), so the sends block until the server reads on, and
  // one fails once the server has closed (its bound: some 100 pages of 40 KiB).
  // However slowly the server works through them, the loop cannot end first.
  const int kMostSearches = 1000000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool closed = false;
  for (int i = 0; i < kMostSearches && !closed && std::chrono::steady_clock::now() < deadline; ++i) {
    closed = !greedy.search(expr::term("shared"));
    if (i % 20000 == 0) expectFound(good);
  }
  EXPECT_TRUE(closed) << "the server still takes searches of a client that reads no reply";
  EXPECT_TRUE(greedy.waitForClose());
  expectFound(good);
  expectServed("127.0.0.4");
}

// The reachability test of a login waits for the client's announced port
// without holding a worker: with more such logins under way than the server
// has workers, others are served at once, and each of them ends in a refusal
// without a reply.
TEST_F(HostileCrowdTest, LoginsWhosePortsNeverAnswerDoNotStallOthers) {
  startWithFiles();
  const int kStalled = 20;  // four times the server's 5 workers
  std::vector<std::unique_ptr<UnansweredPort>> ports;
  std::vector<const UnansweredPort*> watched;
  std::vector<TestClient*> stalled;
  for (int i = 0; i < kStalled; ++i) {
    ports.emplace_back(new UnansweredPort(hostileAddress(2, i)));
    watched.push_back(ports.back().get());
    stalled.push_back(&loginAnnouncing(hostileAddress(2, i), *ports.back()));
  }
  expectServed("127.0.0.3");
  expectFound(*publisher_);
  for (TestClient* client : stalled) expectClosedWithoutReply(*client);
  EXPECT_EQ(0, UnansweredPort::connectsUnderWay(watched));
  // The refusals left no trace: a good login from a stalled address passes.
  expectServed(hostileAddress(2, 0));
}

// With one worker only, a login whose port never answers leaves that worker
// free: another client logs in and searches while the test still waits.
// A worker held by the test serves the other client only once the test has
// given up (after 8 s), every time; on a machine so loaded that the other
// client took that long all the same, the round runs again.
TEST_F(HostileCrowdTest, UnansweredLoginDoesNotDelayAnotherClientOnTheOnlyWorker) {
  startWithFiles("threads=1\n");
  const int kRounds = 3;
  bool servedDuringTheTest = false;
  for (int round = 0; round < kRounds && !servedDuringTheTest; ++round) {
    UnansweredPort port(hostileAddress(2, round));
    TestClient& stalled = loginAnnouncing(hostileAddress(2, round), port);
    expectServed("127.0.0." + std::to_string(3 + round));
    servedDuringTheTest = port.connectsUnderWay() > 0;
    expectClosedWithoutReply(stalled);
  }
  EXPECT_TRUE(servedDuringTheTest) << "the other client was served only after the test had ended, "
                                   << kRounds << " times";
}

// The client ID is claimed while the reachability test runs: a second login
// from the address meanwhile is refused, and neither that refusal nor a later
// one takes the first client's files out of the index.
TEST_F(HostileCrowdTest, SecondLoginDuringTheReachabilityTestIsRefusedAndTheFirstKeepsItsFiles) {
  startServer();
  const std::string address = hostileAddress(2, 0);
  UnansweredPort port(address);
  TestClient& first = loginAnnouncing(address, port);
  TestClient& second = newClient(address);
  ASSERT_TRUE(second.connect(server().port()));
  ASSERT_TRUE(second.login());
  expectClosedWithoutReply(second);

  // The next SYN the test sends again (after 1, 3 or 7 s) is answered.
  port.answerFromNowOn();
  ASSERT_TRUE(first.waitFor(msg::kYourId)) << server().process().output();
  ASSERT_TRUE(first.waitFor(msg::kServerMessage)) << "the welcome line";
  const int kFiles = 3;
  std::vector<TestRecord> files;
  for (int i = 0; i < kFiles; ++i) files.push_back(fileRecord(fileHash(100 + i), "kept file " + std::to_string(i)));
  ASSERT_TRUE(first.offer(files));
  expectNoOtherReply(first);

  TestClient& third = newClient(address);
  ASSERT_TRUE(third.connect(server().port()));
  ASSERT_TRUE(third.login());
  expectClosedWithoutReply(third);

  TestClient& searcher = loggedIn("127.0.0.3");
  ASSERT_TRUE(searcher.search(expr::term("kept")));
  EXPECT_EQ(static_cast<size_t>(kFiles), nextPage(searcher).files.size()) << server().process().output();
  ASSERT_TRUE(searcher.sources(fileHash(101)));
  Message reply;
  ASSERT_TRUE(searcher.waitFor(msg::kFoundSources, &reply));
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint16_t>>{{first.expectedId(), port.port()}}),
            sourcesOf(reply, fileHash(101)));
}

// Messages that come while the test runs stay unread; once the port answers,
// the login goes on with its replies and then the messages are answered.
TEST_F(HostileCrowdTest, MessagesSentDuringTheTestAreAnsweredAfterTheLogin) {
  startServer();
  UnansweredPort port(hostileAddress(2, 0));
  TestClient& client = loginAnnouncing(hostileAddress(2, 0), port);
  ASSERT_TRUE(client.serverList());
  // The next SYN the test sends again (after 1, 3 or 7 s) is answered.
  port.answerFromNowOn();

  Message reply;
  ASSERT_TRUE(client.next(&reply)) << server().process().output();
  EXPECT_EQ(msg::kYourId, reply.type);
  std::vector<uint8_t> types;
  while (client.next(&reply) && reply.type == msg::kServerMessage) types.push_back(reply.type);
  EXPECT_FALSE(types.empty()) << "the welcome lines come after the ID";
  EXPECT_EQ(msg::kServerList, reply.type);
  ASSERT_TRUE(client.next(&reply));
  EXPECT_EQ(msg::kServerIdentity, reply.type);
  expectNoOtherReply(client);
}

}  // namespace

// A crowd offering many times what the index may hold (maxFiles): the index stops at the cap,
// every file beyond is counted and said once in the log, the crowd stays connected, the files
// held keep being served, and the counts that the status (0x34), the console and the metrics
// give are the files held. A file that leaves makes room for another.
TEST_F(HostileCrowdTest, FloodOfOffersStopsAtTheIndexCapAndTheServerKeepsAnswering) {
  const int kCap = 200, kFlooders = 10, kOffersEach = 3, kFilesPerOffer = 50;
  startWithFiles("maxFiles=" + std::to_string(kCap) +
                 "\nmaintenanceStep=20\nmetricsFile=tessarin.prom\nmetricsInterval=1\n");
  std::vector<TestClient*> flooders;
  for (int i = 0; i < kFlooders; ++i) flooders.push_back(&loggedIn(hostileAddress(3, i)));
  // The first flooder's first offer goes in alone, so that its files are surely held; the others
  // come all at once, and which of them fit is a race between the workers.
  uint32_t next = 1000;
  for (int offer = 0; offer < kOffersEach; ++offer) {
    for (TestClient* flooder : flooders) {
      std::vector<TestRecord> records;
      for (int f = 0; f < kFilesPerOffer; ++f, ++next) records.push_back(fileRecord(fileHash(next), "flood"));
      ASSERT_TRUE(flooder->offer(records));
      if (next == 1000 + kFilesPerOffer) expectNoOtherReply(*flooder);
    }
  }
  // Every offer has been handled, and each flooder is still served.
  for (TestClient* flooder : flooders) expectNoOtherReply(*flooder);
  const int refused = kFlooders * kOffersEach * kFilesPerOffer - (kCap - kSharedFiles);
  EXPECT_EQ(kCap, filesCounted()) << server().process().output();
  EXPECT_EQ(kFlooders + 1, usersCounted());

  // The files held are served: the publisher's, and the first flooder's first.
  expectFound(*publisher_);
  expectServed("127.0.0.3");
  TestClient& asker = loggedIn("127.0.0.4");
  ASSERT_TRUE(asker.sources(fileHash(1000)));
  Message reply;
  ASSERT_TRUE(asker.waitFor(msg::kFoundSources, &reply)) << server().process().output();
  EXPECT_EQ(1u, sourcesOf(reply, fileHash(1000)).size());

  asker.dropStatuses();
  Message status;
  ASSERT_TRUE(asker.waitFor(msg::kServerStatus, &status));
  ASSERT_TRUE(asker.waitFor(msg::kServerStatus, &status));
  EXPECT_EQ(WireWriter().u32(kFlooders + 3).u32(kCap).bytes(), status.fields);

  MetricsText metrics;
  EXPECT_TRUE(eventually([&] {
    metrics = parseMetricsText(server().folder().read("tessarin.prom"));
    return metrics.value("tessarin_offer_refusals_total{reason=\"index_full\"}") == refused;
  })) << server().folder().read("tessarin.prom");
  EXPECT_EQ(kCap, metrics.value("tessarin_files"));
  EXPECT_EQ(kCap, metrics.value("tessarin_files_max"));
  const std::string output = server().process().output();
  const size_t warning = output.find("File index full: it holds maxFiles=200 files; ");
  EXPECT_NE(std::string::npos, warning) << output;
  EXPECT_EQ(std::string::npos, output.find("File index full", warning + 1)) << "one line a minute at most";

  // The first flooder leaves with its files (its first offer, and whatever else fitted): room for
  // as many new ones, and no more.
  flooders[0]->disconnect();
  int left = kCap;
  EXPECT_TRUE(eventually([&] { return (left = filesCounted()) <= kCap - kFilesPerOffer; }))
      << server().process().output();
  std::vector<TestRecord> late;
  for (int f = 0; f < kCap - left + 5; ++f, ++next) late.push_back(fileRecord(fileHash(next), "late"));
  ASSERT_TRUE(asker.offer(late));
  expectNoOtherReply(asker);
  EXPECT_EQ(kCap, filesCounted());
}
