// Connections served by a pool whose cycles the test runs itself: what
// pollReady hands to a worker, what doTask does with it, and when the
// connection is removed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "network/tz_socket.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/socketpool.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pool.open());
    pair = makeStreamPair();
    ASSERT_NE(nullptr, pair.local);
    connection = new RecordingConnection(pair.local, &pool, &deaths);
    pool.add(connection);
    pool.runOnce();  // joins at the end of this cycle
    ASSERT_TRUE(pool.isMember(connection));
    clearLog();
  }
  void TearDown() override {
    pool.deleteAll();
    closePeer(pair);
  }

  // Runs cycles until the pool hands the connection to a worker.
  bool handedOut() {
    Connection* taken = nullptr;
    cycleUntil(pool, [&] { return (taken = pool.takeReady()) != nullptr; }, 20);
    return taken == connection;
  }
  // The worker's part.
  void serve() { connection->doTask(&pool); }
  bool removed() {
    return cycleUntil(pool, [&] { return deaths == 1; }, 20);
  }

  socketpool pool;
  StreamPair pair;
  RecordingConnection* connection = nullptr;  // owned by the pool
  std::atomic<int> deaths{0};
};

TEST_F(ConnectionTest, WritableWithoutQueuedPacketsIsLeftAlone) {
  for (int i = 0; i < 3; i++) pool.runOnce();
  EXPECT_EQ(nullptr, pool.takeReady());
  EXPECT_FALSE(connection->isBusy());
}

TEST_F(ConnectionTest, QueuedPacketIsWrittenWhenWritable) {
  Packet* packet = new Packet(2);
  packet->body->write("\x40z", 2);
  connection->send(packet);
  ASSERT_TRUE(handedOut());
  EXPECT_TRUE(connection->isBusy());
  serve();
  EXPECT_FALSE(connection->isBusy());
  EXPECT_FALSE(connection->hasQueued());
  EXPECT_EQ(7u, connection->bytesSent);
  std::string payload;
  ASSERT_TRUE(readMessage(pair.peer, &payload));
  EXPECT_EQ("\x40z", payload);
  // Nothing left to write: writability no longer brings it to a worker.
  for (int i = 0; i < 3; i++) pool.runOnce();
  EXPECT_EQ(nullptr, pool.takeReady());
}

TEST_F(ConnectionTest, PacketsGoOutOnePerRunInOrder) {
  for (char c : std::string("abc")) {
    Packet* packet = new Packet(1);
    packet->body->write(&c, 1);
    connection->send(packet);
  }
  for (int run = 0; run < 3; run++) {
    ASSERT_TRUE(handedOut()) << "run " << run;
    serve();
  }
  std::string payload;
  for (char c : std::string("abc")) {
    ASSERT_TRUE(readMessage(pair.peer, &payload));
    EXPECT_EQ(std::string(1, c), payload);
  }
}

TEST_F(ConnectionTest, FirstMessageEstablishesAndUnknownTypesAreReported) {
  writeAll(pair.peer, frame(0x17, "a"));
  ASSERT_TRUE(handedOut());
  serve();
  writeAll(pair.peer, frame(0x1B));
  ASSERT_TRUE(handedOut());
  serve();
  ASSERT_EQ(2u, connection->handled.size());
  EXPECT_EQ("\x17" "a", connection->handled[0]);
  EXPECT_EQ("\x1B", connection->handled[1]);
  EXPECT_EQ(1, connection->firstMessages);
  EXPECT_EQ("Unknown msg from Connection: 23\nUnknown msg from Connection: 27\n", loggedText());
}

TEST_F(ConnectionTest, ReplyOfAHandlerIsWrittenByTheSameRun) {
  connection->echo = true;
  writeAll(pair.peer, frame(0x20, "ping"));
  ASSERT_TRUE(handedOut());
  serve();
  EXPECT_FALSE(connection->isBusy());
  EXPECT_EQ(nullptr, pool.takeReady());  // nothing left for another run
  std::string payload;
  ASSERT_TRUE(readMessage(pair.peer, &payload));
  EXPECT_EQ("\x20ping", payload);
}

TEST_F(ConnectionTest, SecondMessageOfASegmentIsHandledInTheNextRun) {
  writeAll(pair.peer, frame(0x20, "1") + frame(0x21, "2"));
  ASSERT_TRUE(handedOut());
  serve();
  EXPECT_EQ(1u, connection->handled.size());
  ASSERT_TRUE(handedOut());
  serve();
  ASSERT_EQ(2u, connection->handled.size());
  EXPECT_EQ("\x21" "2", connection->handled[1]);
}

TEST_F(ConnectionTest, BusyConnectionIsNotHandedOutTwice) {
  writeAll(pair.peer, frame(0x20));
  ASSERT_TRUE(handedOut());
  writeAll(pair.peer, frame(0x21));
  for (int i = 0; i < 3; i++) pool.runOnce();
  EXPECT_EQ(nullptr, pool.takeReady());
  serve();
  EXPECT_TRUE(handedOut());
  serve();
  EXPECT_EQ(2u, connection->handled.size());
}

TEST_F(ConnectionTest, WrongMarkerClosesAfterTheFifthByte) {
  writeAll(pair.peer, std::string("GET "));
  ASSERT_TRUE(handedOut());
  serve();
  EXPECT_EQ(0, deaths);
  writeAll(pair.peer, std::string("/"));
  ASSERT_TRUE(handedOut());
  serve();
  EXPECT_TRUE(removed());
  EXPECT_TRUE(seesCloseWithoutData(pair.peer));
}

TEST_F(ConnectionTest, HandlerRefusalRemovesTheConnectionAndDropsItsQueue) {
  Packet* unsent = new Packet(1);
  unsent->body->write_8(0x05);
  writeAll(pair.peer, frame(RecordingConnection::kCloseType));
  ASSERT_TRUE(handedOut());
  connection->send(unsent);  // queued while busy: never written
  serve();
  EXPECT_TRUE(removed());
  EXPECT_TRUE(seesCloseWithoutData(pair.peer));
}

TEST_F(ConnectionTest, SocketErrorRemovesItWithoutARun) {
  closePeer(pair);
  // The worker that gets the report removes it and is given nothing to run.
  bool ranNothing = true;
  EXPECT_TRUE(cycleUntil(pool, [&] {
    if (pool.takeReady() != nullptr) ranNothing = false;
    return deaths == 1;
  }, 20));
  EXPECT_TRUE(ranNothing);
}

TEST_F(ConnectionTest, ClosingHandsItToAWorkerWhoseRunRemovesIt) {
  connection->requestClose();
  ASSERT_TRUE(handedOut());
  EXPECT_EQ(0, deaths);
  serve();
  EXPECT_TRUE(removed());
  EXPECT_TRUE(seesCloseWithoutData(pair.peer));
}

TEST_F(ConnectionTest, ClosingRequestedDuringARunIsSeenWhenTheRunEnds) {
  writeAll(pair.peer, frame(RecordingConnection::kAskCloseType));
  ASSERT_TRUE(handedOut());
  serve();  // the run ends normally, with closing set
  EXPECT_EQ(1u, connection->handled.size());
  ASSERT_TRUE(handedOut());
  serve();
  EXPECT_TRUE(removed());
}

// A report that reaches a worker while another has the connection is not
// lost: the connection is served again after that run.
TEST_F(ConnectionTest, AReportThatFindsItBusyIsServedAfterTheRun) {
  // Two messages in one write: the first run reads the start of the second,
  // which the pool then hands out itself.
  writeAll(pair.peer, frame(0x20) + frame(0x21));
  ASSERT_TRUE(handedOut());
  serve();
  ASSERT_EQ(1u, connection->handled.size());
  writeAll(pair.peer, frame(0x22));
  ASSERT_TRUE(waitUntil([&] {
    char byte;
    return recv(pair.local->descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }));
  Connection* first = nullptr;
  ASSERT_TRUE(cycleUntil(pool, [&] { return (first = pool.takeReady()) != nullptr; }, 20));
  ASSERT_EQ(connection, first);
  // The third message's report comes to a second worker meanwhile.
  EXPECT_EQ(nullptr, pool.takeReady());
  serve();
  ASSERT_EQ(2u, connection->handled.size());
  ASSERT_TRUE(handedOut());
  serve();
  ASSERT_EQ(3u, connection->handled.size());
  EXPECT_EQ(0x22, static_cast<uint8_t>(connection->handled[2][0]));
}

TEST_F(ConnectionTest, PeerThatSendsNothingStaysConnected) {
  for (int i = 0; i < 3; i++) pool.runOnce();
  EXPECT_EQ(0, deaths);
  EXPECT_TRUE(pool.isMember(connection));
}

}  // namespace
