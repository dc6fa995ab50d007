// The client door when the socket layer goes through a proxy: an HTTPS proxy
// can never listen for us, so the door says so; a real SOCKS proxy (dante's
// danted, skipped when it is not installed, failed then in CI) listens for us with BIND and
// relays each incoming connection, which becomes a client known by its own
// address; the door asks for a new BIND after each. Logins whose
// reachability test hangs inside the proxy hold no worker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/HostilePeers.h"
#include "network/ProxyProcess.h"
#include "network/tz_net_address.h"
#include "network/tz_net_protocol.h"
#include "network/tz_proxy_socket.h"
#include "network/tz_socket.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientDoor.h"
#include "sessions/ClientRegistry.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/WorkerTask.h"
#include "sessions/socketpool.h"
#include "support/TempFolder.h"
#include "support/TestClient.h"
#include "support/TestRecord.h"
#include "support/WireBytes.h"
#include "tzmin/threads/tz_time.h"

namespace {

const char kListenFailure[] =
    "Can't Listen for connections. Please adjust your proxy settings in the options tab.\n";

// A pool with two workers, and doors that go through a protocol with the
// test's proxy settings.
class DoorThroughProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool.start();
    for (int i = 0; i < 2; i++) {
      workers.emplace_back(new WorkerTask(&pool));
      workers.back()->start();
    }
    clearLog();
  }
  void TearDown() override {
    for (auto& worker : workers) worker->stop();
    pool.stop();
    pool.deleteAll();
    for (int fd : clients) close(fd);
    EXPECT_EQ(0, registry.count());
  }

  // A door setup (the defaults) whose connections join the registry, listening and testing
  // logins through the protocol.
  ClientDoorSetup doorSetup() {
    ClientDoorSetup setup;
    setup.clients = &registry;
    setup.net = &protocol;
    return setup;
  }

  void useProxy(uint32_t type, uint16_t port) {
    tz_proxy_settings proxySettings;
    proxySettings.proxyType = type;
    proxySettings.proxyHost = "127.0.0.1";
    proxySettings.proxyPort = port;
    protocol.setSettings(&proxySettings);
  }

  // Starts danted on a free port; false (with the reason in *why) when it cannot run.
  bool startDante(std::string* why) { return startDanteProxy(proxyProcess, folder, &proxyPort, why); }

  // A blocking TCP connection from 127.0.0.1 to 127.0.0.1:port; -1 on failure.
  int connectPlain(uint16_t port) {
    int fd = connectLoopback(port);
    if (fd >= 0) clients.push_back(fd);
    return fd;
  }
  bool clientsRegistered(int count) {
    return waitUntil([&] { return registry.count() == count; });
  }

  // A door listening through danted with the proxy type; null (the reason in
  // *why) when danted cannot run, and a failure when the door cannot listen.
  ClientDoor* proxiedDoor(uint32_t type, std::string* why) {
    if (!startDante(why)) return nullptr;
    useProxy(type, proxyPort);
    ClientDoor* door = new ClientDoor(&pool, doorSetup());  // owned by the pool once it listens
    if (!door->listen(5000)) {
      delete door;
      ADD_FAILURE() << loggedText() << folder.read("danted.log");
      return nullptr;
    }
    return door;
  }

  // The port on which the door's current BIND waits for its peer, once it is
  // not `previous` (each BIND listens on a port of its own); 0 when none comes.
  // A worker may be advancing the door's handshake (which rewrites the bound
  // address, and may replace the socket) right now; it does so holding the
  // door's lock.
  uint16_t boundPort(ClientDoor* door, uint16_t previous = 0) {
    uint16_t port = 0;
    waitUntil([&] {
      door->lock.enter();
      tz_proxy_socket* proxied = dynamic_cast<tz_proxy_socket*>(door->connectionSocket());
      if (proxied && (proxied->handshakeState() == tz_proxy_socket::kSocks5PeerReply ||
                      proxied->handshakeState() == tz_proxy_socket::kSocks4PeerReply)) {
        std::unique_ptr<tz_net_address> bound(proxied->boundAddress());
        if (bound->port() != previous) port = bound->port();
      }
      door->lock.leave();
      return port != 0;
    });
    return port;
  }

  // The address text of the client connection with this ID ("" when none).
  std::string addressTextOf(uint32_t id) {
    std::string text;
    registry.withClient(id, [&](ClientConnection* client) { text = client->addressText(); });
    return text;
  }

  // Declared first: the door's proxy socket borrows the protocol, and the
  // pool deletes the door and the connections only in TearDown.
  tz_net_protocol protocol;
  ClientRegistry registry;
  TempFolder folder;
  ProxyProcess proxyProcess;
  uint16_t proxyPort = 0;
  socketpool pool;
  std::vector<std::unique_ptr<WorkerTask>> workers;
  std::vector<int> clients;
};

// The same through each SOCKS version.
class DoorThroughSocksTest : public DoorThroughProxyTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_F(DoorThroughProxyTest, HttpsProxyLeavesTheDoorUnableToListen) {
  // Something does listen where the proxy is said to be, so the door fails
  // for the proxy type alone.
  tz_net_protocol direct;
  std::unique_ptr<tz_socket> standIn(direct.listen(0, 500, TZ_SOCKET_TCP, nullptr));
  ASSERT_TRUE(standIn);
  std::unique_ptr<tz_net_address> where(standIn->localAddress());
  useProxy(TZ_PROXY_HTTPS, where->port());

  ClientDoor door(&pool, doorSetup());
  EXPECT_FALSE(door.listen(500));
  EXPECT_EQ(nullptr, door.connectionSocket());
  EXPECT_EQ(kListenFailure, loggedText());
}

TEST_F(DoorThroughProxyTest, Socks5BindDoorAcceptsTheConnectionTheProxyRelays) {
  std::string why;
  if (!startDante(&why)) SKIP_OR_FAIL_WITHOUT_PROXY(why);
  useProxy(TZ_PROXY_SOCKS5, proxyPort);

  ClientDoor* door = new ClientDoor(&pool, doorSetup());  // owned by the pool once it listens
  if (!door->listen(5000)) {
    delete door;
    FAIL() << loggedText() << folder.read("danted.log");
  }
  EXPECT_EQ("", loggedText());
  tz_proxy_socket* proxied = dynamic_cast<tz_proxy_socket*>(door->connectionSocket());
  ASSERT_NE(nullptr, proxied);
  // A worker may be advancing the door's handshake (which rewrites the bound
  // address) right now; it does so holding the door's lock.
  door->lock.enter();
  std::unique_ptr<tz_net_address> bound(proxied->boundAddress());
  door->lock.leave();
  ASSERT_NE(0, bound->port());

  // A client connects, without any proxy, to where the proxy listens for us.
  int client = connectPlain(bound->port());
  ASSERT_GE(client, 0);
  ASSERT_TRUE(clientsRegistered(1)) << loggedText() << folder.read("danted.log");

  // The registered client is the relayed connection: a message to every
  // client reaches the one that connected to the proxy.
  registry.broadcastText("through the proxy");
  std::string payload;
  ASSERT_TRUE(readMessage(client, &payload)) << folder.read("danted.log");
  EXPECT_EQ(std::string("\x38\x11\x00", 3) + "through the proxy", payload);

  // Closing the client ends the relay and so the client connection.
  close(client);
  clients.clear();
  EXPECT_TRUE(clientsRegistered(0));
}

// Each client comes from an address of its own, which only the proxy's
// second BIND reply names: the relayed connection itself comes from the
// proxy. Its reachability test goes to that address, through the proxy. The
// door asks for a new BIND after each client.
TEST_P(DoorThroughSocksTest, ClientsAreKnownByTheirOwnAddressOneBindAfterAnother) {
  std::string why;
  ClientDoor* door = proxiedDoor(GetParam(), &why);
  if (door == nullptr) {
    if (!why.empty()) SKIP_OR_FAIL_WITHOUT_PROXY(why);
    return;
  }
  std::vector<std::unique_ptr<TestClient>> accepted;
  uint16_t previous = 0;
  for (const char* address : {"127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
    SCOPED_TRACE(address);
    uint16_t port = boundPort(door, previous);
    ASSERT_NE(0, port) << loggedText() << folder.read("danted.log");
    previous = port;
    accepted.emplace_back(new TestClient(address));
    TestClient& client = *accepted.back();
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.login());
    Message yourId;
    ASSERT_TRUE(client.waitFor(ClientConnection::kYourId, &yourId))
        << loggedText() << folder.read("danted.log");
    EXPECT_EQ(WireWriter().u32(client.expectedId()).bytes(), yourId.fields);
    EXPECT_GE(client.testConnections(), 1);
    EXPECT_EQ(address, addressTextOf(client.expectedId()));
  }
  EXPECT_EQ(3, registry.count());
  EXPECT_EQ(std::string::npos, loggedText().find("Can't Listen")) << loggedText();
  accepted.clear();
  EXPECT_TRUE(clientsRegistered(0));
}

INSTANTIATE_TEST_SUITE_P(BothVersions, DoorThroughSocksTest,
                         ::testing::Values(TZ_PROXY_SOCKS5, TZ_PROXY_SOCKS4),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == TZ_PROXY_SOCKS5 ? "Socks5" : "Socks4";
                         });

TEST_F(DoorThroughProxyTest, LoginsWhoseTestHangsInTheProxyHoldNoWorker) {
  std::string why;
  if (!startDante(&why)) SKIP_OR_FAIL_WITHOUT_PROXY(why);
  // The door listens directly (before the protocol has proxy settings); the
  // reachability tests go through the proxy, which never hears back from the
  // announced ports.
  ClientDoorSetup onAnyPort = doorSetup();
  onAnyPort.port = 0;
  ClientDoor* door = new ClientDoor(&pool, onAnyPort);
  bool listening = door->listen(500);
  if (!listening) delete door;
  ASSERT_TRUE(listening);
  uint16_t doorPort = 0;
  {
    std::unique_ptr<tz_net_address> local(door->connectionSocket()->localAddress());
    doorPort = local->port();
  }
  useProxy(TZ_PROXY_SOCKS5, proxyPort);

  // Three times as many stalled logins as there are workers.
  const int kStalled = 6;
  std::vector<std::unique_ptr<UnansweredPort>> silent;
  std::vector<std::unique_ptr<TestClient>> stalled;
  for (int i = 0; i < kStalled; i++) {
    std::string address = "127.0.0." + std::to_string(40 + i);
    silent.emplace_back(new UnansweredPort(address));
    stalled.emplace_back(new TestClient(address));
    TestRecord record = stalled.back()->loginRecord();
    record.port = silent.back()->port();
    ASSERT_TRUE(stalled.back()->connect(doorPort));
    ASSERT_TRUE(stalled.back()->login(record));
  }
  // Every stalled test has reached the proxy and waits there.
  ASSERT_TRUE(waitUntil([&] {
    for (auto& port : silent)
      if (port->connectsUnderWay() == 0) return false;
    return true;
  })) << folder.read("danted.log");

  // A well-behaved client is served meanwhile, long before any stalled test
  // runs out of its 8 s.
  uint32_t start = tz_tick_count();
  TestClient good("127.0.0.30");
  ASSERT_TRUE(good.connect(doorPort));
  ASSERT_TRUE(good.login());
  ASSERT_TRUE(good.waitFor(ClientConnection::kYourId, nullptr, 5000)) << loggedText();
  uint32_t waited = tz_tick_count() - start;
  EXPECT_LT(waited, 5000u);
  EXPECT_GE(good.testConnections(), 1);

  // The stalled logins end at their time limit: refused without a word.
  for (auto& client : stalled) {
    Message message;
    EXPECT_FALSE(client->next(&message, 20000));
    EXPECT_TRUE(client->ended());
  }
}

// A listener on 127.0.0.1:port that takes each connection and closes it at
// once, as a proxy that refuses every request would.
class RefusingListener {
 public:
  explicit RefusingListener(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    address.sin_port = htons(port);
    // The stopped proxy's helper processes may hold its port a moment longer.
    listening = waitUntil([&] { return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; },
                          10000) &&
                listen(fd, 16) == 0;
  }
  ~RefusingListener() { close(fd); }
  // Waits (bounded) for one connection and closes it; its tick count, or 0.
  uint32_t refuseOne() {
    pollfd one = {fd, POLLIN, 0};
    if (poll(&one, 1, 10000) <= 0) return 0;
    int taken = accept(fd, nullptr, nullptr);
    if (taken < 0) return 0;
    close(taken);
    return tz_tick_count();
  }
  bool listening = false;

 private:
  int fd = -1;
};

TEST_F(DoorThroughProxyTest, DoorAsksAgainAfterAPauseWhenTheProxyFailsAndListensWhenItIsBack) {
  std::string why;
  ClientDoor* door = proxiedDoor(TZ_PROXY_SOCKS5, &why);
  if (door == nullptr) {
    if (!why.empty()) SKIP_OR_FAIL_WITHOUT_PROXY(why);
    return;
  }
  ASSERT_NE(0, boundPort(door));

  // The proxy goes away (its BIND with it), and something that drops every
  // request takes its port: each request of the door fails, and the next one
  // comes only after a pause.
  proxyProcess.stop();
  {
    RefusingListener refusing(proxyPort);
    ASSERT_TRUE(refusing.listening);
    uint32_t first = refusing.refuseOne();
    uint32_t second = refusing.refuseOne();
    ASSERT_NE(0u, first);
    ASSERT_NE(0u, second);
    EXPECT_GE(second - first, Door::kRelistenPauseMs / 2);
  }
  // One line says so, however many requests failed.
  std::string log = loggedText();
  size_t line = log.find(kListenFailure);
  EXPECT_NE(std::string::npos, line) << log;
  EXPECT_EQ(std::string::npos, log.find(kListenFailure, line + 1)) << log;

  // The proxy is back on its port: the door listens through it again.
  ASSERT_TRUE(startDante(&why)) << why;
  uint16_t port = boundPort(door);
  ASSERT_NE(0, port) << loggedText() << folder.read("danted.log");
  TestClient client("127.0.0.8");
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(client.login());
  ASSERT_TRUE(client.waitFor(ClientConnection::kYourId)) << loggedText() << folder.read("danted.log");
  EXPECT_EQ("127.0.0.8", addressTextOf(client.expectedId()));
}

}  // namespace
