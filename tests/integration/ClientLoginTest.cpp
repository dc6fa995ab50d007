// Login of a client through the real server: its ID and the welcome lines,
// and every way a login is refused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "ClientSession.h"
#include "HostilePeers.h"

namespace {

class ClientLoginTest : public ClientSession {};

std::string textOf(const Message& message) {
  WireReader in(message.fields);
  std::string text = in.str();
  EXPECT_TRUE(in.ok() && in.atEnd()) << "0x38 is 3 + text length bytes";
  return text;
}

TEST_F(ClientLoginTest, LoginGivesTheAddressAsIdThenTheVersionAndWelcomeLines) {
  startServer("verbose=true\nwelcome[0]=Hello there\nwelcome[1]=Be nice\n");
  TestClient& client = newClient("127.0.0.2");
  ASSERT_TRUE(client.connect(server().port()));
  ASSERT_TRUE(client.login());

  Message reply;
  ASSERT_TRUE(client.next(&reply)) << server().process().output();
  EXPECT_EQ(msg::kYourId, reply.type);
  EXPECT_EQ(WireWriter().u32(0x0200007F).bytes(), reply.fields);
  for (const char* line : {"server version 16.38.2", "Hello there", "Be nice"}) {
    ASSERT_TRUE(client.next(&reply));
    EXPECT_EQ(msg::kServerMessage, reply.type);
    EXPECT_EQ(line, textOf(reply));
  }
  EXPECT_GE(client.testConnections(), 1) << "the server tests the announced port";
  EXPECT_TRUE(server().process().waitForLine("ID=33554559 ")) << server().process().output();
  expectNoOtherReply(client);
}

TEST_F(ClientLoginTest, FirstMessageOtherThanLoginClosesWithoutReply) {
  startServer();
  TestClient& client = newClient("127.0.0.2");
  ASSERT_TRUE(client.connect(server().port()));
  ASSERT_TRUE(client.serverList());
  ASSERT_TRUE(client.waitForClose());
  EXPECT_FALSE(client.next(nullptr, 0));
}

TEST_F(ClientLoginTest, SecondLoginFromSameAddressIsRefusedUntilTheFirstLeaves) {
  startServer();
  TestClient& first = loggedIn("127.0.0.2");
  TestClient& second = newClient("127.0.0.2");
  ASSERT_TRUE(second.connect(server().port()));
  ASSERT_TRUE(second.login());
  ASSERT_TRUE(second.waitForClose());
  EXPECT_FALSE(second.next(nullptr, 0));
  expectNoOtherReply(first);

  first.disconnect();
  EXPECT_TRUE(eventually([&] { return second.logIn(server().port()); })) << server().process().output();
}

TEST_F(ClientLoginTest, UnreachableAnnouncedPortIsRefusedWithoutReply) {
  startServer();
  TestClient& client = newClient("127.0.0.2");
  client.stopListening();
  ASSERT_TRUE(client.connect(server().port()));
  ASSERT_TRUE(client.login());
  ASSERT_TRUE(client.waitForClose());
  EXPECT_FALSE(client.next(nullptr, 0));
  // The refusal left no trace: the address can log in once it listens.
  TestClient& again = loggedIn("127.0.0.2");
  expectNoOtherReply(again);
}

// A refused version still gets its ID first, then the refusal; then the
// server closes the connection, without waiting for the client to send more.
// The login deadline is set to its longest (an hour), so that what closes the
// connection within the wait can only be the refusal having gone out.
struct VersionCase {
  const char* name;
  const char* settings;
  int64_t version;  // negative: no Version tag
};

class RefusedVersionTest : public ClientSession, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RefusedVersionTest, GetsItsIdThenRefusalAndIsClosed) {
  startServer(std::string("loginDeadline=3600\n") + GetParam().settings);
  TestClient& client = newClient("127.0.0.3");
  ASSERT_TRUE(client.connect(server().port()));
  ASSERT_TRUE(client.login(client.loginRecord(GetParam().version)));
  Message reply;
  ASSERT_TRUE(client.next(&reply));
  EXPECT_EQ(msg::kYourId, reply.type);
  ASSERT_TRUE(client.next(&reply));
  EXPECT_EQ(msg::kVersionRefused, reply.type);
  EXPECT_EQ("", reply.fields) << "0x05 is 1 byte";

  ASSERT_TRUE(client.waitForClose()) << "closed once the refusal has gone out";
  EXPECT_FALSE(client.next(nullptr, 0)) << "no welcome line";
}

INSTANTIATE_TEST_SUITE_P(Versions, RefusedVersionTest,
                         ::testing::Values(VersionCase{"NoVersionTag", "", -1},
                                           VersionCase{"BelowMinimum", "", 49},
                                           VersionCase{"AboveMaximum", "", 2001},
                                           VersionCase{"AboveConfiguredMaximum", "maxVersion=100\n", 101}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// A connection that has not logged in by the deadline is closed without a
// word, whether it sent nothing or half a login; a logged-in client stays,
// however quiet.
TEST_F(ClientLoginTest, ConnectionThatHasNotLoggedInByTheDeadlineIsClosed) {
  startServer("loginDeadline=1\n");
  TestClient& quiet = loggedIn("127.0.0.2");
  TestClient& silent = newClient("127.0.0.3");
  ASSERT_TRUE(silent.connect(server().port()));
  TestClient& halfway = newClient("127.0.0.4");
  ASSERT_TRUE(halfway.connect(server().port()));
  ASSERT_TRUE(halfway.sendBytes(TestClient::frame(msg::kLogin, halfway.loginRecord().bytes()).substr(0, 20)));
  for (TestClient* late : {&silent, &halfway}) {
    EXPECT_TRUE(late->waitForClose()) << late->address();
    EXPECT_FALSE(late->next(nullptr, 0)) << late->address();
  }
  // quiet logged in before the others connected: it is past the deadline too.
  expectNoOtherReply(quiet);
  // A login within the deadline is not disturbed by it.
  TestClient& prompt = loggedIn("127.0.0.3");
  expectNoOtherReply(prompt);
}

// The first message (the login) may be at most maxFirstMessage bytes (64 KiB
// by default); a longer one is refused at its header, without a reply.
// Logged-in clients keep the bound of every message (8 MiB).
TEST_F(ClientLoginTest, FirstMessageLongerThanTheBoundIsRefused) {
  const size_t kBound = 64 * 1024;
  startServer();
  // The bytes after the login record are ignored: a payload of the bound passes.
  TestClient& fits = newClient("127.0.0.2");
  std::string record = fits.loginRecord().bytes();
  ASSERT_TRUE(fits.connect(server().port()));
  ASSERT_TRUE(fits.send(msg::kLogin, record + std::string(kBound - 1 - record.size(), '\0')));
  ASSERT_TRUE(fits.waitFor(msg::kYourId)) << server().process().output();
  ASSERT_TRUE(fits.waitFor(msg::kServerMessage));  // the version line

  TestClient& over = newClient("127.0.0.3");
  std::string overRecord = over.loginRecord().bytes();
  ASSERT_TRUE(over.connect(server().port()));
  over.send(msg::kLogin, overRecord + std::string(kBound - overRecord.size(), '\0'));  // may be cut short
  EXPECT_TRUE(over.waitForClose());
  EXPECT_FALSE(over.next(nullptr, 0)) << "no ID for a login over the bound";

  // After login, a message of some 200 KiB is taken.
  std::vector<TestRecord> files;
  for (uint32_t i = 0; i < 1000; ++i) files.push_back(fileRecord(fileHash(i), "big offer " + std::string(150, 'x')));
  ASSERT_TRUE(fits.offer(files));
  expectNoOtherReply(fits);
  ASSERT_TRUE(fits.search(expr::term("offer")));
  EXPECT_FALSE(nextPage(fits).files.empty());
}

// Connections that wait to log in are bound per source address; a further
// one from that address is closed at once, others are not affected, and the
// address has room again once one of its connections has gone.
TEST_F(ClientLoginTest, OnlyAFewConnectionsOfOneAddressMayWaitToLogIn) {
  // A long deadline: the bound, not the deadline, closes the extra one.
  startServer("maxWaitingLogins=3\nloginDeadline=3600\n");
  std::vector<TestClient*> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(&newClient("127.0.0.5"));
    ASSERT_TRUE(waiting.back()->connect(server().port()));
  }
  TestClient& extra = newClient("127.0.0.5");
  ASSERT_TRUE(extra.connect(server().port()));
  extra.login();  // the server may have closed first
  EXPECT_TRUE(extra.waitForClose());
  EXPECT_FALSE(extra.next(nullptr, 0));

  TestClient& other = loggedIn("127.0.0.6");
  expectNoOtherReply(other);
  // One of the three leaves: the address has room for a login again.
  waiting[0]->disconnect();
  TestClient& later = newClient("127.0.0.5");
  EXPECT_TRUE(eventually([&] { return later.logIn(server().port()); })) << server().process().output();
}

// One connection of a burst, made without waiting: its socket, whether its
// connect completed and the bytes received so far.
struct BurstConnection {
  int socket = -1;
  bool connected = false;
  std::string received;
  ~BurstConnection() {
    if (socket >= 0) close(socket);
  }
};

// 64 clients connect at once (every connect is under way before the first is
// accepted), as after a restart: the server's listen queue takes them all, so
// that none has to send its SYN again (the first retry comes after a second;
// the kernel counts it in the socket's retransmissions), and all log in.
TEST_F(ClientLoginTest, SixtyFourConnectsInFlightAllLogIn) {
  const int kBurst = 64;
  startServer("maxClients=100\n");
  std::vector<TestClient*> clients;  // their listeners answer the reachability tests
  for (int i = 0; i < kBurst; ++i) clients.push_back(&newClient(hostileAddress(3, i)));
  std::vector<BurstConnection> burst(kBurst);
  const uint16_t port = server().port();
  sockaddr_in door{};
  door.sin_family = AF_INET;
  door.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &door.sin_addr);
  for (int i = 0; i < kBurst; ++i) {
    burst[i].socket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(burst[i].socket, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, clients[i]->address().c_str(), &own.sin_addr);
    ASSERT_EQ(0, bind(burst[i].socket, reinterpret_cast<sockaddr*>(&own), sizeof own));
    int result = connect(burst[i].socket, reinterpret_cast<sockaddr*>(&door), sizeof door);
    ASSERT_TRUE(result == 0 || errno == EINPROGRESS) << errno;
  }
  // Every connect completes; then each sends its login and reads its ID.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int ids = 0;
  while (ids < kBurst && std::chrono::steady_clock::now() < limit) {
    std::vector<pollfd> watched;
    for (BurstConnection& c : burst) watched.push_back({c.socket, short(c.connected ? POLLIN : POLLOUT), 0});
    ASSERT_GE(poll(watched.data(), watched.size(), 100), 0);
    for (int i = 0; i < kBurst; ++i) {
      BurstConnection& c = burst[i];
      if (watched[i].revents == 0) continue;
      if (!c.connected) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(c.socket, SOL_SOCKET, SO_ERROR, &error, &size);
        ASSERT_EQ(0, error) << clients[i]->address();
        c.connected = true;
        std::string login = TestClient::frame(msg::kLogin, clients[i]->loginRecord().bytes());
        ASSERT_EQ(ssize_t(login.size()), send(c.socket, login.data(), login.size(), MSG_NOSIGNAL));
        continue;
      }
      char bytes[4096];
      ssize_t n = recv(c.socket, bytes, sizeof bytes, 0);
      ASSERT_GT(n, 0) << clients[i]->address() << " closed before its ID";
      bool had = c.received.size() >= 10;
      c.received.append(bytes, size_t(n));
      if (!had && c.received.size() >= 10) {
        EXPECT_EQ(TestClient::frame(msg::kYourId, WireWriter().u32(clients[i]->expectedId()).bytes()),
                  c.received.substr(0, 10));
        ids++;
      }
    }
  }
  EXPECT_EQ(kBurst, ids) << server().process().output();
  for (int i = 0; i < kBurst; ++i) {
    tcp_info info{};
    socklen_t size = sizeof info;
    ASSERT_EQ(0, getsockopt(burst[i].socket, IPPROTO_TCP, TCP_INFO, &info, &size));
    EXPECT_EQ(0u, info.tcpi_total_retrans) << clients[i]->address() << " sent its SYN again";
  }
}

// A number out of its range (threads=0 would take clients and never serve
// them) and an over-long line (whose tail, cut off, would be read as a line
// of its own: here maxClients=1) keep their defaults, each with one line.
TEST_F(ClientLoginTest, SettingsOutOfRangeOrTooLongKeepTheirDefaults) {
  startServer("threads=0\nwelcome[0]=" + std::string(1013, 'x') + "maxClients=1\n");
  const std::string output = server().process().output();
  EXPECT_NE(std::string::npos, output.find("tessarin.ini: threads=0 is out of range (1 to 256); using 5")) << output;
  EXPECT_NE(std::string::npos, output.find("(key \"welcome[0]\") is longer than 1023 characters; ignored")) << output;
  TestClient& first = loggedIn("127.0.0.2");
  TestClient& second = loggedIn("127.0.0.3");
  expectNoOtherReply(first);
  expectNoOtherReply(second);
}

TEST_F(ClientLoginTest, VersionsAtTheLimitsAreAccepted) {
  startServer();
  TestClient& lowest = newClient("127.0.0.2");
  EXPECT_TRUE(lowest.logIn(server().port(), 50));
  TestClient& highest = newClient("127.0.0.3");
  EXPECT_TRUE(highest.logIn(server().port(), 2000));
}

TEST_F(ClientLoginTest, LowIdClientLogsInWithItsAddressAsId) {
  startServer();
  TestClient& client = newClient("127.0.1.0");
  EXPECT_EQ(0x0001007Fu, client.expectedId());
  EXPECT_TRUE(client.logIn(server().port())) << server().process().output();
}

}  // namespace
