// The client door when the socket layer goes through a proxy: an HTTPS proxy
// can never listen for us, so the door says so; a real SOCKS5 proxy (dante's
// danted, skipped when it is not installed) listens for us with BIND and
// relays one incoming connection, which becomes a registered client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "network/ProxyProcess.h"
#include "network/tz_net_address.h"
#include "network/tz_net_protocol.h"
#include "network/tz_proxy_socket.h"
#include "network/tz_socket.h"
#include "sessions/ClientDoor.h"
#include "sessions/ClientRegistry.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/WorkerTask.h"
#include "sessions/socketpool.h"
#include "support/TempFolder.h"

namespace {

const char kListenFailure[] =
    "Can't Listen for connections. Please adjust your proxy settings in the options tab.\n";

// A pool with two workers, and `socketLayer` replaced by a protocol with the
// test's proxy settings until the end of the test.
class DoorThroughProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, clientRegistry.count());
    pool.start();
    for (int i = 0; i < 2; i++) {
      workers.emplace_back(new WorkerTask(&pool));
      workers.back()->start();
    }
    savedLayer = socketLayer;
    socketLayer = &protocol;
    clearLog();
  }
  void TearDown() override {
    for (auto& worker : workers) worker->stop();
    pool.stop();
    pool.deleteAll();
    socketLayer = savedLayer;
    for (int fd : clients) close(fd);
    EXPECT_EQ(0, clientRegistry.count());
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
    return waitUntil([&] { return clientRegistry.count() == count; });
  }

  // Declared first: the door's proxy socket borrows the protocol, and the
  // pool deletes the door only in TearDown.
  tz_net_protocol protocol;
  tz_net_protocol* savedLayer = nullptr;
  TempFolder folder;
  ProxyProcess proxyProcess;
  uint16_t proxyPort = 0;
  socketpool pool;
  std::vector<std::unique_ptr<WorkerTask>> workers;
  std::vector<int> clients;
};

TEST_F(DoorThroughProxyTest, HttpsProxyLeavesTheDoorUnableToListen) {
  // Something does listen where the proxy is said to be, so the door fails
  // for the proxy type alone.
  tz_net_protocol direct;
  std::unique_ptr<tz_socket> standIn(direct.listen(0, 500, TZ_SOCKET_TCP, nullptr));
  ASSERT_TRUE(standIn);
  std::unique_ptr<tz_net_address> where(standIn->localAddress());
  useProxy(TZ_PROXY_HTTPS, where->port());

  ClientDoor door(&pool, ClientDoorSetup());
  EXPECT_FALSE(door.listen(500));
  EXPECT_EQ(nullptr, door.connectionSocket());
  EXPECT_EQ(kListenFailure, loggedText());
}

TEST_F(DoorThroughProxyTest, Socks5BindDoorAcceptsTheConnectionTheProxyRelays) {
  std::string why;
  if (!startDante(&why)) GTEST_SKIP() << why;
  useProxy(TZ_PROXY_SOCKS5, proxyPort);

  ClientDoor* door = new ClientDoor(&pool, ClientDoorSetup());  // owned by the pool once it listens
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
  clientRegistry.broadcastText("through the proxy");
  std::string payload;
  ASSERT_TRUE(readMessage(client, &payload)) << folder.read("danted.log");
  EXPECT_EQ(std::string("\x38\x11\x00", 3) + "through the proxy", payload);

  // Closing the client ends the relay and so the client connection.
  close(client);
  clients.clear();
  EXPECT_TRUE(clientsRegistered(0));
}

}  // namespace
