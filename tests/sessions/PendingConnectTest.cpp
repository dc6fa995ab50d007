// Connects the socket pool watches for a connection (socketpool::watchConnect):
// each ends with its outcome (connected, refused, or out of time) and the pool
// then hands its connection to a worker, on cycles the test runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "integration/HostilePeers.h"
#include "network/tz_net_address.h"
#include "network/tz_net_protocol.h"
#include "network/tz_socket.h"
#include "sessions/PendingConnect.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/socketpool.h"

namespace {

// A connection that keeps the connect it waits for.
class WaitingConnection : public RecordingConnection {
 public:
  using RecordingConnection::RecordingConnection;
  std::unique_ptr<PendingConnect> test;
};

class PendingConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pool.open()); }
  void TearDown() override {
    pool.deleteAll();
    closePeer(pair);
    if (listener >= 0) close(listener);
  }

  // A member of the pool whose connect to 127.0.0.1:port the pool watches,
  // with the time limit given.
  WaitingConnection* watchConnectTo(const char* address, uint16_t port, uint32_t timeoutMs) {
    pair = makeStreamPair();
    WaitingConnection* connection = new WaitingConnection(pair.local, &pool);
    pool.add(connection);
    pool.runOnce();
    tz_net_address target(inet_addr(address), port);
    tz_socket* socket = network.connect(&target, TZ_SOCKET_TCP, false);
    EXPECT_NE(nullptr, socket);
    connection->test.reset(new PendingConnect(socket, timeoutMs));
    pool.watchConnect(connection, connection->test.get());
    return connection;
  }

  // A port on 127.0.0.1 that accepts (listening) or refuses (closed again).
  uint16_t localPort(bool listening) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    socklen_t size = sizeof address;
    EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), size));
    EXPECT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size));
    if (listening) {
      EXPECT_EQ(0, listen(listener, 4));
    } else {
      close(listener);
      listener = -1;
    }
    return ntohs(address.sin_port);
  }

  // Runs cycles until the pool hands the connection to a worker, which it
  // does once its connect has ended (and not before).
  bool cycleUntilPolledAfterEnd(WaitingConnection* connection) {
    return cycleUntil(pool, [&] {
      if (pool.takeReady() != connection) return false;
      EXPECT_TRUE(connection->test->hasEnded());
      return true;
    }, 200);
  }

  tz_net_protocol network;
  socketpool pool;
  StreamPair pair;
  int listener = -1;
};

TEST_F(PendingConnectTest, ConnectToListeningPortEndsWritable) {
  WaitingConnection* connection = watchConnectTo("127.0.0.1", localPort(true), 8000);
  ASSERT_TRUE(cycleUntilPolledAfterEnd(connection));
  EXPECT_EQ(TZ_WRITABLE, connection->test->outcome());
}

TEST_F(PendingConnectTest, ConnectToClosedPortEndsInError) {
  WaitingConnection* connection = watchConnectTo("127.0.0.1", localPort(false), 8000);
  ASSERT_TRUE(cycleUntilPolledAfterEnd(connection));
  EXPECT_TRUE(connection->test->outcome() & TZ_EXCEPTION);
  EXPECT_FALSE(connection->test->outcome() & TZ_WRITABLE);
}

TEST_F(PendingConnectTest, ConnectThatGetsNoAnswerEndsAtItsTimeLimit) {
  UnansweredPort silent("127.0.0.1");
  WaitingConnection* connection = watchConnectTo("127.0.0.1", silent.port(), 300);
  ASSERT_TRUE(cycleUntilPolledAfterEnd(connection));
  EXPECT_EQ(0, connection->test->outcome());
}

TEST_F(PendingConnectTest, RemovedConnectionTakesItsConnectOutOfThePool) {
  UnansweredPort silent("127.0.0.1");
  WaitingConnection* connection = watchConnectTo("127.0.0.1", silent.port(), 8000);
  pool.runOnce();
  // The pool keeps no pointer to the connect once its connection has gone.
  pool.remove(connection);
  pool.runOnce();
  EXPECT_EQ(0, pool.memberCount());
  EXPECT_EQ(0, silent.connectsUnderWay());
  pool.runOnce();  // nothing of it is looked at again
}

}  // namespace
