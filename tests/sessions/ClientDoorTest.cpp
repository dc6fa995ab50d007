// The client door on loopback, with a running pool and workers: accepting,
// registering, closing hostile streams, turning sockets away when full, and
// serving more connections than a select(2) set could hold.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "network/tz_net_address.h"
#include "network/tz_net_protocol.h"
#include "network/tz_open_file_limit.h"
#include "network/tz_socket.h"
#include "sessions/ClientDoor.h"
#include "sessions/ClientRegistry.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/WorkerTask.h"
#include "sessions/socketpool.h"

namespace {

const char kListenFailure[] =
    "Can't Listen for connections. Please adjust your proxy settings in the options tab.\n";

class ClientDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool.start();
    for (int i = 0; i < 2; i++) {
      workers.emplace_back(new WorkerTask(&pool));
      workers.back()->start();
    }
  }
  // Opens the door on any free port; it turns sockets away at maxClients.
  void openDoor(int32_t maxClients = 600) {
    ClientDoorSetup setup = doorSetup();
    setup.port = 0;
    setup.maxClients = maxClients;
    door = new ClientDoor(&pool, setup);
    ASSERT_TRUE(door->listen(500));
    std::unique_ptr<tz_net_address> local(door->connectionSocket()->localAddress());
    port = local->port();
    clearLog();
  }
  void TearDown() override {
    for (auto& worker : workers) worker->stop();
    pool.stop();
    pool.deleteAll();
    for (int fd : clients) close(fd);
    EXPECT_EQ(0, registry.count());
  }

  // A blocking TCP connection to the door from 127.0.0.1; -1 on failure.
  int connectClient() {
    int fd = connectLoopback(port);
    if (fd >= 0) clients.push_back(fd);
    return fd;
  }
  bool clientsRegistered(int count) {
    return waitUntil([&] { return registry.count() == count; });
  }

  // A door setup (the defaults) whose connections join the registry, listening through the
  // network.
  ClientDoorSetup doorSetup() {
    ClientDoorSetup setup;
    setup.clients = &registry;
    setup.net = &network;
    return setup;
  }

  ClientRegistry registry;
  tz_net_protocol network;
  socketpool pool;
  std::vector<std::unique_ptr<WorkerTask>> workers;
  ClientDoor* door = nullptr;  // owned by the pool
  uint16_t port = 0;
  std::vector<int> clients;
};

TEST_F(ClientDoorTest, AcceptedSocketIsARegisteredClientUntilItCloses) {
  openDoor();
  int client = connectClient();
  ASSERT_GE(client, 0);
  ASSERT_TRUE(clientsRegistered(1));
  close(client);
  clients.clear();
  EXPECT_TRUE(clientsRegistered(0));
}

TEST_F(ClientDoorTest, HostileHeadersCloseOnlyTheirOwnConnection) {
  openDoor();
  int steady = connectClient();
  const std::string hostile[] = {
      std::string("GET / HTTP/1.0\r\n\r\n"),      // wrong marker
      header(0) + "x",                            // zero length
      header(0xFFFFFFFFu) + std::string(64, 'a'),  // beyond the bound
      header(Packet::kMaxPayload + 1),
  };
  for (const std::string& bytes : hostile) {
    int client = connectClient();
    ASSERT_GE(client, 0);
    writeAll(client, bytes);
    EXPECT_TRUE(seesCloseWithoutData(client)) << bytes.size();
  }
  ASSERT_TRUE(clientsRegistered(1));
  registry.broadcastText("still here");
  std::string payload;
  ASSERT_TRUE(readMessage(steady, &payload));
  EXPECT_EQ(std::string("\x38\x0a\x00", 3) + "still here", payload);
}

TEST_F(ClientDoorTest, FullServerTurnsSocketsAwayWithoutAWord) {
  openDoor(2);
  ASSERT_GE(connectClient(), 0);
  ASSERT_GE(connectClient(), 0);
  ASSERT_TRUE(clientsRegistered(2));
  int refused = connectClient();
  ASSERT_GE(refused, 0);
  EXPECT_TRUE(seesCloseWithoutData(refused));
  EXPECT_EQ(2, registry.count());
}

TEST_F(ClientDoorTest, DoorThatCannotListenSaysSoAndStaysOut) {
  openDoor();
  ClientDoorSetup taken = doorSetup();
  taken.port = port;
  ClientDoor second(&pool, taken);
  EXPECT_FALSE(second.listen(500));
  EXPECT_EQ(nullptr, second.connectionSocket());
  EXPECT_EQ(kListenFailure, loggedText());
}

TEST_F(ClientDoorTest, ServesMoreClientsThanASelectSetCouldHold) {
  const int kClients = 1100;
  // Both ends of every connection live in this process.
  ASSERT_GE(tz_raise_open_file_limit(), 2 * kClients + 100);
  openDoor(kClients + 10);
  // One at a time: the listening socket's backlog is small, and a burst of
  // connects beyond it waits for the peer's SYN retransmissions.
  for (int i = 0; i < kClients; i++) {
    ASSERT_GE(connectClient(), 0) << i;
    ASSERT_TRUE(clientsRegistered(i + 1)) << i;
  }
  ASSERT_TRUE(clientsRegistered(kClients));
  registry.broadcastText("maintenance at noon");
  std::string expected = std::string("\x38\x13\x00", 3) + "maintenance at noon";
  for (int i = 0; i < kClients; i++) {
    std::string payload;
    ASSERT_TRUE(readMessage(clients[i], &payload)) << i;
    ASSERT_EQ(expected, payload);
  }
}

// A burst of connects: one run of the door takes in every socket waiting, a
// pool whose cycles the test runs itself shows it.
TEST(ClientDoorRunTest, OneRunAcceptsEverySocketWaiting) {
  ClientRegistry registry;
  tz_net_protocol network;
  socketpool pool;
  ASSERT_TRUE(pool.open());
  ClientDoorSetup setup;
  setup.clients = &registry;
  setup.net = &network;
  setup.port = 0;
  setup.maxClients = 100;
  ClientDoor* door = new ClientDoor(&pool, setup);  // owned by the pool
  ASSERT_TRUE(door->listen(500));
  std::unique_ptr<tz_net_address> local(door->connectionSocket()->localAddress());
  pool.runOnce();  // the door joins
  const int kClients = 10;
  std::vector<int> clients;
  for (int i = 0; i < kClients; i++) {
    clients.push_back(connectLoopback(local->port()));  // completed by the kernel's queue
    ASSERT_GE(clients.back(), 0) << i;
  }
  Connection* taken = nullptr;
  ASSERT_TRUE(cycleUntil(pool, [&] { return (taken = pool.takeReady()) != nullptr; }, 20));
  ASSERT_EQ(door, taken);
  door->doTask(&pool);
  EXPECT_EQ(1 + kClients, pool.count());
  pool.deleteAll();
  for (int fd : clients) close(fd);
}

}  // namespace
