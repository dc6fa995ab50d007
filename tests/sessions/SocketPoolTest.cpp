// The socket pool: its add and remove rules, the workers, shutdown, and more
// sockets than a select(2) set could hold.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "network/tz_open_file_limit.h"
#include "network/tz_socket.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/WorkerTask.h"
#include "sessions/socketpool.h"

namespace {

// A pool whose cycles the test runs itself.
class PoolRulesTest : public ::testing::Test {
 protected:
  // The log is cleared because the capture is shared by the whole process, and several tests
  // compare it with an exact text.
  void SetUp() override {
    ASSERT_TRUE(pool.open());
    clearLog();
  }
  // deleteAll releases every connection, which owns its local socket, before the peers are closed.
  void TearDown() override {
    pool.deleteAll();
    for (StreamPair& pair : pairs) closePeer(pair);
  }
  // Each connection gets a new pair kept in pairs, so TearDown closes its peer; the connection
  // takes the local socket.
  RecordingConnection* newConnection() {
    pairs.push_back(makeStreamPair());
    return new RecordingConnection(pairs.back().local, &pool, &deaths);
  }

  socketpool pool;
  std::vector<StreamPair> pairs;
  std::atomic<int> deaths{0};
};

// Two adds before any cycle count once at once, join once and log nothing.
TEST_F(PoolRulesTest, AddingTwiceBeforeTheNextCycleCountsOnce) {
  RecordingConnection* connection = newConnection();
  pool.add(connection);
  pool.add(connection);
  EXPECT_EQ(1, pool.count());
  pool.runOnce();
  EXPECT_EQ(1, pool.memberCount());
  EXPECT_EQ(1, pool.count());
  EXPECT_EQ("", loggedText());
}

// Once the connection is a member, a second add is logged as an error line and the counts stay at
// 1.
TEST_F(PoolRulesTest, AddingAMemberAgainIsReportedAndNotCounted) {
  RecordingConnection* connection = newConnection();
  pool.add(connection);
  pool.runOnce();
  pool.add(connection);
  pool.runOnce();
  EXPECT_EQ(1, pool.memberCount());
  EXPECT_EQ(1, pool.count());
  EXPECT_EQ("ERROR: connection already on list\n", loggedText());
}

// Removal waits for the next cycle: deaths is still 0 after both calls, and that cycle deletes the
// connection once and closes its socket.
TEST_F(PoolRulesTest, RemovingTwiceInOneCycleReleasesOnce) {
  RecordingConnection* connection = newConnection();
  pool.add(connection);
  pool.runOnce();
  pool.remove(connection);
  pool.remove(connection);
  EXPECT_EQ(0, deaths);  // never at once
  pool.runOnce();
  EXPECT_EQ(1, deaths);
  EXPECT_EQ(0, pool.memberCount());
  EXPECT_EQ(0, pool.count());
  EXPECT_TRUE(seesCloseWithoutData(pairs[0].peer));
}

// A connection added and removed before the cycle that would join it is deleted by that cycle and
// never counted.
TEST_F(PoolRulesTest, AddedAndRemovedInOneCycleIsReleased) {
  RecordingConnection* connection = newConnection();
  pool.add(connection);
  pool.remove(connection);
  pool.runOnce();
  EXPECT_EQ(1, deaths);
  EXPECT_EQ(0, pool.count());
}

// The pool never held the stranger, so remove deletes nothing; unique_ptr deletes it when the test
// ends, after the check.
TEST_F(PoolRulesTest, RemovingAConnectionThePoolDoesNotHoldDeletesNothing) {
  std::unique_ptr<RecordingConnection> stranger(newConnection());
  pool.remove(stranger.get());
  pool.runOnce();
  EXPECT_EQ(0, deaths);
}

// The data is there before the add, yet the first cycle only joins the connection; it is polled
// and handed out in the second.
TEST_F(PoolRulesTest, ConnectionAddedInACycleIsFirstPolledInTheNext) {
  RecordingConnection* connection = newConnection();
  writeAll(pairs[0].peer, frame(0x20));
  pool.add(connection);
  pool.runOnce();
  EXPECT_EQ(nullptr, pool.takeReady());
  pool.runOnce();
  EXPECT_EQ(connection, pool.takeReady());
  connection->doTask(&pool);
}

// The peers write in reverse order, 4 down to 0, yet takeReady returns the connections in the
// order they were added.
TEST_F(PoolRulesTest, ReadyConnectionsAreQueuedInTheOrderTheyJoined) {
  std::vector<RecordingConnection*> joined;
  for (int i = 0; i < 5; i++) {
    joined.push_back(newConnection());
    pool.add(joined.back());
  }
  pool.runOnce();
  for (int i = 4; i >= 0; i--) writeAll(pairs[i].peer, frame(0x20));
  // Peeking on the local descriptors of the first and last connection shows the data is readable
  // before the cycle polls.
  ASSERT_TRUE(waitUntil([&] {
    char byte;
    return recv(joined[0]->connectionSocket()->descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1 &&
           recv(joined[4]->connectionSocket()->descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }));
  pool.runOnce();
  for (RecordingConnection* expected : joined) EXPECT_EQ(expected, pool.takeReady());
  for (RecordingConnection* connection : joined) connection->doTask(&pool);
}

// A worker may hold the report of a connection that leaves before the report's
// turn comes; by then its descriptor may be a later connection's.
TEST_F(PoolRulesTest, ALateReportReachesNoLaterConnectionOnItsDescriptor) {
  RecordingConnection* first = newConnection();
  RecordingConnection* gone = newConnection();
  pool.add(first);
  pool.add(gone);
  pool.runOnce();  // they join
  pool.runOnce();  // their sockets are registered
  for (int i = 0; i < 2; i++) writeAll(pairs[i].peer, frame(0x20));
  ASSERT_TRUE(waitUntil([&] {
    char byte;
    return recv(first->connectionSocket()->descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1 &&
           recv(gone->connectionSocket()->descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }));
  // With a limit of 2, one waitForReady takes both reports: it returns first and keeps gone's
  // report in the batch.
  socketpool::ReportBatch batch;
  batch.limit = 2;
  ASSERT_EQ(first, pool.waitForReady(5000, &batch));
  ASSERT_EQ(1, batch.count - batch.next);  // gone's report waits its turn
  first->doTask(&pool);

  // The descriptor number is kept: once gone is deleted its number is free, and the next
  // socketpair reuses it because new descriptors take the lowest free number.
  int handle = gone->connectionSocket()->descriptor();
  gone->requestClose();
  Connection* closing = nullptr;
  ASSERT_TRUE(cycleUntil(pool, [&] { return (closing = pool.takeReady()) != nullptr; }, 20));
  ASSERT_EQ(gone, closing);
  gone->doTask(&pool);
  ASSERT_TRUE(cycleUntil(pool, [&] { return deaths == 1; }, 20));
  RecordingConnection* later = newConnection();
  ASSERT_EQ(handle, later->connectionSocket()->descriptor());
  pool.add(later);
  pool.runOnce();
  pool.runOnce();

  // With no wait, the stale report for the old number is consumed and skipped, so later is not
  // handed out.
  EXPECT_EQ(nullptr, pool.waitForReady(0, &batch));  // passed over
  EXPECT_EQ(batch.count, batch.next);
  // Type 0x21 tells later's real message apart from the 0x20 sent to gone.
  writeAll(pairs[2].peer, frame(0x21));
  Connection* served = nullptr;
  ASSERT_TRUE(cycleUntil(pool, [&] { return (served = pool.takeReady()) != nullptr; }, 20));
  EXPECT_EQ(later, served);
  later->doTask(&pool);
  ASSERT_EQ(1u, later->handled.size());
  EXPECT_EQ(0x21, static_cast<uint8_t>(later->handled[0][0]));
}

// The third connection is only a pending addition when deleteAll runs, and is deleted with the two
// members.
TEST_F(PoolRulesTest, DeleteAllDeletesMembersAndPendingAdditions) {
  pool.add(newConnection());
  pool.add(newConnection());
  pool.runOnce();
  pool.add(newConnection());
  pool.deleteAll();
  EXPECT_EQ(3, deaths);
  EXPECT_EQ(0, pool.count());
  EXPECT_EQ(0, pool.memberCount());
  for (StreamPair& pair : pairs) EXPECT_TRUE(seesCloseWithoutData(pair.peer));
}

// A connection whose run can swap its socket for another (or none) and ask
// to be run again after a while, as a door listening through a proxy does.
class SwappingConnection : public RecordingConnection {
 public:
  using RecordingConnection::RecordingConnection;
  // The old socket is deleted and next, which may be null, takes its place. The timed request is
  // made before finishTask, and askAfterMs is reset so each setting asks only once.
  void doTask(socketpool* pool) override {
    runs++;
    if (swap) {
      delete socket;
      socket = next;
      swap = false;
    }
    if (askAfterMs >= 0) pool->notifyAfter(this, static_cast<uint32_t>(askAfterMs));
    askAfterMs = -1;
    finishTask(pool);
  }
  // Set by the test between runs.
  bool swap = false;
  tz_socket* next = nullptr;
  int askAfterMs = -1;
  int runs = 0;
};

// Makes the peer's byte readable on local, then runs the cycles until the
// pool hands connection out (at most a few).
bool handedOutWhenReadable(socketpool& pool, StreamPair& pair, Connection* connection) {
  // The byte is never read, so the socket stays readable. The wait makes sure runOnce's poll finds
  // it, and the result is true only if the first connection handed out is the expected one.
  writeAll(pair.peer, std::string(1, 'x'));
  if (!waitUntil([&] {
        char byte;
        return recv(pair.local->descriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
      }))
    return false;
  for (int i = 0; i < 5; i++) {
    pool.runOnce();
    if (Connection* ready = pool.takeReady()) return ready == connection;
  }
  return false;
}

// With no socket, only the request due after 0 ms hands the connection out. The second run asks
// nothing, so the third cycle hands out nothing.
TEST_F(PoolRulesTest, ATimedRequestRunsAMemberThatHasNoSocketOnceWhenDue) {
  pairs.push_back(makeStreamPair());
  SwappingConnection* connection = new SwappingConnection(pairs[0].local, &pool, &deaths);
  pool.add(connection);
  pool.runOnce();
  ASSERT_TRUE(handedOutWhenReadable(pool, pairs[0], connection));
  connection->swap = true;  // to no socket
  connection->askAfterMs = 0;
  connection->doTask(&pool);
  pool.runOnce();
  EXPECT_EQ(connection, pool.takeReady());
  connection->doTask(&pool);
  EXPECT_EQ(2, connection->runs);
  pool.runOnce();
  EXPECT_EQ(nullptr, pool.takeReady());  // once
}

// After the swap, pairs[1].local belongs to the connection; doTask has deleted pairs[0].local.
TEST_F(PoolRulesTest, AMemberThatChangedItsSocketIsWatchedOnTheNewOne) {
  pairs.push_back(makeStreamPair());
  pairs.push_back(makeStreamPair());
  SwappingConnection* connection = new SwappingConnection(pairs[0].local, &pool, &deaths);
  pool.add(connection);
  pool.runOnce();
  ASSERT_TRUE(handedOutWhenReadable(pool, pairs[0], connection));
  connection->swap = true;
  connection->next = pairs[1].local;
  connection->doTask(&pool);
  pool.runOnce();  // takes it back, registered on its new socket
  EXPECT_EQ(nullptr, pool.takeReady());
  EXPECT_TRUE(handedOutWhenReadable(pool, pairs[1], connection));
  connection->doTask(&pool);
}

// A task whose loop ends by itself after a few steps.
class CountingTask : public Task {
 public:
  // The third step sets the state itself, so the loop ends without stop.
  void runOnce() override {
    if (++steps == 3) state = kStopped;
  }
  void onExit() override { exited = true; }
  std::atomic<int> steps{0};
  std::atomic<bool> exited{false};
};

// The task never started, so stop returns at once without a step.
TEST(TaskTest, StopOnATaskThatNeverStartedReturnsAtOnce) {
  CountingTask task;
  task.stop();
  EXPECT_EQ(Task::kStopped, task.currentState());
  EXPECT_EQ(0, task.steps);
}

// A loop that ends by itself calls onExit, and no stop was requested.
TEST(TaskTest, LoopThatEndsWithoutAStopCallsOnExit) {
  CountingTask task;
  task.start();
  ASSERT_TRUE(waitUntil([&] { return task.exited.load(); }));
  EXPECT_EQ(3, task.steps);
  EXPECT_FALSE(task.isStopRequested());
  task.stop();  // not running: returns at once
}

// A task that steps until it is stopped.
class SpinningTask : public Task {
 public:
  // The 1 ms sleep keeps the loop from spinning at full speed.
  void runOnce() override {
    steps++;
    usleep(1000);
  }
  void onExit() override { exited = true; }
  std::atomic<int> steps{0};
  std::atomic<bool> exited{false};
};

// stop ends the loop without onExit, and start then runs more steps.
TEST(TaskTest, StopEndsTheLoopWithoutOnExitAndTheTaskCanStartAgain) {
  SpinningTask task;
  task.start();
  ASSERT_TRUE(waitUntil([&] { return task.steps > 0; }));
  task.stop();
  EXPECT_EQ(Task::kStopped, task.currentState());
  EXPECT_FALSE(task.exited);
  int steps = task.steps;
  task.start();
  ASSERT_TRUE(waitUntil([&] { return task.steps > steps; }));
  task.stop();
}

// A running pool with workers, serving echo connections over stream pairs.
class RunningPoolTest : public ::testing::Test {
 protected:
  // Each worker is started right after it is created, all serving the same pool.
  void startWorkers(int count) {
    for (int i = 0; i < count; i++) {
      workers.emplace_back(new WorkerTask(&pool));
      workers.back()->start();
    }
  }
  // Workers are stopped first, then the pool, then deleteAll releases every connection, as
  // ShutdownStops... checks.
  void shutDown() {
    for (auto& worker : workers) worker->stop();
    pool.stop();
    pool.deleteAll();
  }
  // letGo is set before the shutdown so a SlowToDeleteConnection's destructor returns instead of
  // waiting 60 s.
  void TearDown() override {
    letGo = true;  // a deletion that waits ends, whatever the test did
    shutDown();
    for (StreamPair& pair : pairs) closePeer(pair);
  }
  // It stops at the first pair that could not be made; every connection echoes.
  bool addEchoConnections(int count) {
    for (int i = 0; i < count; i++) {
      pairs.push_back(makeStreamPair());
      if (pairs.back().local == nullptr) return false;
      pool.add(new RecordingConnection(pairs.back().local, &pool, &deaths, true));
    }
    return true;
  }

  socketpool pool;
  std::vector<std::unique_ptr<WorkerTask>> workers;
  std::vector<StreamPair> pairs;
  std::atomic<int> deaths{0};
  // For SlowToDeleteConnection.
  std::atomic<bool> letGo{false};
  std::atomic<bool> deleting{false};
};

// Twenty connections, three workers and three rounds: every frame is sent before any reply is
// read, and each reply must carry its own index.
TEST_F(RunningPoolTest, WorkersServeEveryConnection) {
  pool.start();
  startWorkers(3);
  ASSERT_TRUE(addEchoConnections(20));
  for (int round = 0; round < 3; round++) {
    for (size_t i = 0; i < pairs.size(); i++) writeAll(pairs[i].peer, frame(0x20, std::to_string(i)));
    for (size_t i = 0; i < pairs.size(); i++) {
      std::string payload;
      ASSERT_TRUE(readMessage(pairs[i].peer, &payload)) << i;
      EXPECT_EQ("\x20" + std::to_string(i), payload);
    }
  }
}

// 300 ms without a reply shows the connection is held but not served; once a worker starts, the
// same frame is answered.
TEST_F(RunningPoolTest, WithoutWorkersConnectionsAreHeldButNotServed) {
  pool.start();
  ASSERT_TRUE(addEchoConnections(1));
  writeAll(pairs[0].peer, frame(0x20));
  std::string payload;
  EXPECT_FALSE(readMessage(pairs[0].peer, &payload, 300));
  startWorkers(1);
  EXPECT_TRUE(readMessage(pairs[0].peer, &payload));
}

// pool.stop alone deletes nothing (deaths stays 0); deleteAll deletes all ten. Only pairs 2
// onward, which carried no message, are checked for a close without data.
TEST_F(RunningPoolTest, ShutdownStopsWorkersThenThePoolThenDeletesEveryConnection) {
  pool.start();
  startWorkers(2);
  ASSERT_TRUE(addEchoConnections(10));
  writeAll(pairs[0].peer, frame(0x20));
  std::string payload;
  ASSERT_TRUE(readMessage(pairs[0].peer, &payload));

  for (auto& worker : workers) worker->stop();
  for (auto& worker : workers) EXPECT_EQ(Task::kStopped, worker->currentState());
  // The pool still runs, but no worker serves what arrives now.
  writeAll(pairs[1].peer, frame(0x20));
  EXPECT_FALSE(readMessage(pairs[1].peer, &payload, 300));
  pool.stop();
  EXPECT_EQ(Task::kStopped, pool.currentState());
  EXPECT_EQ(0, deaths);
  pool.deleteAll();
  EXPECT_EQ(10, deaths);
  for (size_t i = 2; i < pairs.size(); i++) EXPECT_TRUE(seesCloseWithoutData(pairs[i].peer));
}

// 1100 is beyond the 1024 descriptors a select set can hold; the pairs need 2200 descriptors, plus
// 100 for the test's own.
TEST_F(RunningPoolTest, ServesMoreSocketsThanASelectSetCouldHold) {
  const int kConnections = 1100;
  // Two descriptors per pair, and room for the test's own.
  ASSERT_GE(tz_raise_open_file_limit(), 2 * kConnections + 100);
  pool.start();
  startWorkers(2);
  ASSERT_TRUE(addEchoConnections(kConnections));
  for (int i = 0; i < kConnections; i++) writeAll(pairs[i].peer, frame(0x20, std::to_string(i)));
  for (int i = 0; i < kConnections; i++) {
    std::string payload;
    ASSERT_TRUE(readMessage(pairs[i].peer, &payload)) << i;
    ASSERT_EQ("\x20" + std::to_string(i), payload);
  }
  EXPECT_EQ(kConnections, pool.count());
}

}  // namespace

// A connection whose deletion waits until the test lets it go, as a client
// connection's waits for the file index while a worker holds it.
class SlowToDeleteConnection : public RecordingConnection {
 public:
  // letGo and deleting belong to the fixture, which outlives every connection.
  SlowToDeleteConnection(tz_socket* socket, socketpool* pool, std::atomic<int>* deaths,
                         std::atomic<bool>* letGo, std::atomic<bool>* deleting)
      : RecordingConnection(socket, pool, deaths), letGo(letGo), deleting(deleting) {}
  // deleting is set before the wait, so the test knows the destructor has started; the wait gives
  // up after 60 s.
  ~SlowToDeleteConnection() override {
    *deleting = true;
    waitUntil([this] { return letGo->load(); }, 60000);
  }

 private:
  std::atomic<bool>* letGo;
  std::atomic<bool>* deleting;
};

// Closing the peer makes the pool remove the slow connection. While its deletion waits, the one
// worker must still echo the other connection.
TEST_F(RunningPoolTest, ADeletionThatWaitsHoldsNeitherThePoolNorAWorker) {
  pool.start();
  startWorkers(1);
  ASSERT_TRUE(addEchoConnections(1));
  pairs.push_back(makeStreamPair());
  pool.add(new SlowToDeleteConnection(pairs.back().local, &pool, &deaths, &letGo, &deleting));
  // The peer leaves: the pool removes the connection, whose deletion waits.
  closePeer(pairs.back());
  ASSERT_TRUE(waitUntil([&] { return deleting.load(); }));
  // Meanwhile the one worker and the pool serve the other connection.
  writeAll(pairs[0].peer, frame(0x20, "still served"));
  std::string payload;
  EXPECT_TRUE(readMessage(pairs[0].peer, &payload));
  EXPECT_EQ("\x20still served", payload);
  letGo = true;
  EXPECT_TRUE(waitUntil([&] { return deaths == 1; }));
}
