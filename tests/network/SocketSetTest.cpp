// The socket set: registration, readiness after select, removal, and more
// sockets than a select(2)-based set could ever hold.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "network/LoopbackPair.h"
#include "network/tz_net_protocol.h"
#include "network/tz_open_file_limit.h"
#include "tzmin/threads/tz_time.h"

namespace {

// Each test gets its own protocol, a loopback listener built on it and a socket set the protocol
// creates. Members are built in declaration order, so the protocol exists before the listener and
// the set use it, and it is destroyed after them.
class SocketSetTest : public ::testing::Test {
 protected:
  tz_net_protocol protocol;
  LoopbackListener listener{&protocol};
  std::unique_ptr<tz_socket_set> set{protocol.createSocketSet()};
};

TEST_F(SocketSetTest, ReportsOnlyTheSocketsThatAreReady) {
  LoopbackPair quiet = listener.connectPair();
  LoopbackPair talking = listener.connectPair();
  ASSERT_TRUE(quiet.accepted && talking.accepted);
  quiet.accepted->addToSet(set.get(), TZ_READABLE | TZ_EXCEPTION);
  talking.accepted->addToSet(set.get(), TZ_READABLE | TZ_EXCEPTION);

  // Nothing has been written yet, so a 20 ms select finds no ready socket. A freshly accepted
  // socket is therefore not readable on its own.
  EXPECT_EQ(0, set->select(20));
  talking.client->write("x", 1);
  // select returns how many registered sockets are ready, and only the talking pair has data.
  EXPECT_EQ(1, set->select(5000));
  // readyIn reports the bits from the last select, filtered by the mask passed in. Asking only for
  // TZ_WRITABLE gives 0 because the socket was registered for reading and exceptions only.
  EXPECT_EQ(TZ_READABLE, talking.accepted->readyIn(set.get(), 7));
  EXPECT_EQ(0, quiet.accepted->readyIn(set.get(), 7));
  EXPECT_EQ(0, talking.accepted->readyIn(set.get(), TZ_WRITABLE));
}

TEST_F(SocketSetTest, ReportsWritableForSocketsRegisteredForWriting) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.accepted);
  // An idle connected socket can be written at once, so the single report is TZ_WRITABLE alone.
  pair.accepted->addToSet(set.get(), 7);
  EXPECT_EQ(1, set->select(5000));
  EXPECT_EQ(TZ_WRITABLE, pair.accepted->readyIn(set.get(), 7));
}

TEST_F(SocketSetTest, RemovedSocketsAreNeitherWaitedOnNorReported) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.accepted);
  pair.accepted->addToSet(set.get(), TZ_READABLE);
  pair.client->write("x", 1);
  ASSERT_EQ(1, set->select(5000));
  // Removal also hides the result of the select that already ran, so readyIn gives 0 even though
  // the socket was flagged a moment before.
  pair.accepted->removeFromSet(set.get());
  EXPECT_EQ(0, pair.accepted->readyIn(set.get(), 7));
  EXPECT_EQ(0, set->select(20));
  EXPECT_EQ(0, set->registeredCount());
}

TEST_F(SocketSetTest, ASocketAddedTwiceStaysUntilRemovedTwice) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.accepted);
  pair.accepted->addToSet(set.get(), TZ_READABLE);
  // Registrations are counted: after two adds, one removal still leaves the socket waited on.
  pair.accepted->addToSet(set.get(), TZ_READABLE);
  pair.client->write("x", 1);
  pair.accepted->removeFromSet(set.get());
  ASSERT_EQ(1, set->select(5000));
  EXPECT_EQ(TZ_READABLE, pair.accepted->readyIn(set.get(), TZ_READABLE));
  pair.accepted->removeFromSet(set.get());
  EXPECT_EQ(0, set->select(20));
}

TEST_F(SocketSetTest, AOneShotSocketReportsOnceUntilRearmedFromAnyThread) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.accepted);
  // A one-shot registration is disarmed after it reports once, but it stays registered until it is
  // removed.
  pair.accepted->addOnceToSet(set.get(), TZ_READABLE | TZ_EXCEPTION);
  pair.client->write("x", 1);
  ASSERT_EQ(1, set->select(5000));
  EXPECT_EQ(TZ_READABLE, pair.accepted->readyIn(set.get(), 7));
  // Still readable, but reported once only.
  EXPECT_EQ(0, set->select(20));
  EXPECT_EQ(1, set->registeredCount());
  // Armed again on another thread, now also for writing: reported with
  // what the new arming asked for.
  std::thread([&] { pair.accepted->rearmIn(set.get(), TZ_READABLE | TZ_WRITABLE | TZ_EXCEPTION); }).join();
  ASSERT_EQ(1, set->select(5000));
  EXPECT_EQ(TZ_READABLE | TZ_WRITABLE, pair.accepted->readyIn(set.get(), 7));
  // The rearmed registration is again one-shot, so it goes quiet after its single report.
  EXPECT_EQ(0, set->select(20));
  // Removed as any registration: a later rearm brings nothing back.
  pair.accepted->removeFromSet(set.get());
  EXPECT_EQ(0, set->registeredCount());
  // Rearming does not register the socket again once it has been removed.
  pair.accepted->rearmIn(set.get(), TZ_READABLE);
  EXPECT_EQ(0, set->select(20));
}

// Waited on by many threads at once: each report reaches one waiter, with the
// tag it was registered or rearmed with; each wake-up ends one wait.
TEST_F(SocketSetTest, SharedWaitsGiveEachReportToOneWaiterWithItsTag) {
  // This set is built directly in the shared-wait mode rather than through the protocol. isOpen
  // confirms that it could be created.
  tz_socket_set shared(tz_socket_set::kSharedWaits);
  ASSERT_TRUE(shared.isOpen());
  std::vector<LoopbackPair> pairs;
  for (int i = 0; i < 6; i++) {
    pairs.push_back(listener.connectPair());
    ASSERT_TRUE(pairs.back().accepted);
    // Tags are 100 + i, so report.tag - 100 later indexes back into pairs.
    pairs.back().accepted->addOnceToSet(&shared, TZ_READABLE | TZ_EXCEPTION, 100 + i);
    pairs.back().client->write("x", 1);
  }
  // Each waiter thread appends only to its own vector, and the vectors are read only after join,
  // so no lock is needed.
  std::vector<tz_socket_report> got[3];
  std::vector<std::thread> waiters;
  for (auto& mine : got) {
    waiters.emplace_back([&shared, &mine] {
      tz_socket_report reports[4];
      // A waiter takes up to 4 reports per call and stops at the first wait that returns 0, which
      // is a 300 ms timeout with nothing left. With 6 one-shot reports, the three threads together
      // must collect all 6, with no repeats.
      for (int n; (n = shared.waitSome(300, reports, 4)) > 0;) mine.insert(mine.end(), reports, reports + n);
    });
  }
  for (std::thread& waiter : waiters) waiter.join();
  std::vector<int> tags;
  for (auto& mine : got) {
    for (const tz_socket_report& report : mine) {
      EXPECT_EQ(TZ_READABLE, report.bits);
      EXPECT_EQ(pairs[report.tag - 100].accepted->descriptor(), report.handle);
      tags.push_back(static_cast<int>(report.tag));
    }
  }
  // Threads interleave freely, so the tags are sorted before being compared.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ((std::vector<int>{100, 101, 102, 103, 104, 105}), tags);  // each once

  // Rearmed with another tag: that one comes back.
  pairs[2].accepted->rearmIn(&shared, TZ_READABLE, 7);
  tz_socket_report report;
  // The rearm replaced tag 102 with 7, and the next report carries the new tag.
  ASSERT_EQ(1, shared.waitSome(5000, &report, 1));
  EXPECT_EQ(7u, report.tag);
  EXPECT_EQ(pairs[2].accepted->descriptor(), report.handle);

  // Two wake-ups end two waits, and no more.
  shared.wake();
  shared.wake();
  // Each wake() ends exactly one pending or future wait with 0 reports.
  EXPECT_EQ(0, shared.waitSome(5000, &report, 1));
  EXPECT_EQ(0, shared.waitSome(5000, &report, 1));
  uint32_t start = tz_tick_count();
  EXPECT_EQ(0, shared.waitSome(100, &report, 1));
  // With both wake-ups used up, this wait must run out its timeout. 90 leaves slack below the 100
  // ms.
  EXPECT_GE(tz_tick_count() - start, 90u);
}

TEST_F(SocketSetTest, AResetConnectionReportsTheExceptionBit) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.accepted);
  pair.accepted->addToSet(set.get(), 7);
  // Closing with a zero linger time sends a reset instead of an orderly close.
  linger abort = {1, 0};
  ASSERT_EQ(0, setsockopt(pair.client->descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)));
  pair.client.reset();
  int bits = 0;
  // The reset reaches the accepted side asynchronously, so the test polls: at most 50 selects of
  // 200 ms, about 10 s.
  for (int i = 0; i < 50 && !(bits & TZ_EXCEPTION); i++) {
    set->select(200);
    bits = pair.accepted->readyIn(set.get(), 7);
  }
  EXPECT_TRUE(bits & TZ_EXCEPTION);
  // Once reset, the socket must not also be reported as writable.
  EXPECT_FALSE(bits & TZ_WRITABLE);
}

TEST_F(SocketSetTest, ServesMoreThan1024Sockets) {
  const int kPairs = 1100;
  long limit = tz_raise_open_file_limit();
  // Each pair holds two descriptors, so 1100 pairs need 2200, plus 64 spare for the listener and
  // the process: 2264 in all.
  if (limit < 2 * kPairs + 64) GTEST_SKIP() << "open-file limit " << limit << " is too low";
  ASSERT_TRUE(listener.ok());

  std::vector<LoopbackPair> pairs;
  pairs.reserve(kPairs);
  for (int i = 0; i < kPairs; i++) {
    pairs.push_back(listener.connectPair());
    ASSERT_TRUE(pairs.back().accepted) << "pair " << i;
    pairs.back().accepted->addToSet(set.get(), TZ_READABLE | TZ_EXCEPTION);
  }
  // The last descriptor is above 1024, the point past which a select(2)-based set could not hold
  // it.
  ASSERT_GT(pairs.back().accepted->descriptor(), 1024);
  EXPECT_EQ(kPairs, set->registeredCount());

  // Every other peer writes; exactly those are reported.
  for (int i = 0; i < kPairs; i += 2) ASSERT_EQ(1, pairs[i].client->write("!", 1));
  int reported = 0;
  // Writes may arrive over several selects. The test reselects up to 50 rounds until 550 (kPairs /
  // 2) sockets are reported together.
  for (int round = 0; round < 50 && reported < kPairs / 2; round++) reported = set->select(5000);
  EXPECT_EQ(kPairs / 2, reported);
  for (int i = 0; i < kPairs; i++) {
    int expected = i % 2 == 0 ? TZ_READABLE : 0;
    ASSERT_EQ(expected, pairs[i].accepted->readyIn(set.get(), 7)) << "pair " << i;
  }
}

// Raising the open-file limit must never lower the soft limit. The value returned must be the soft
// limit now in force.
TEST(OpenFileLimit, RaisingKeepsAtLeastTheCurrentSoftLimit) {
  rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
  long raised = tz_raise_open_file_limit();
  ASSERT_GT(raised, 0);
  EXPECT_GE(static_cast<rlim_t>(raised), before.rlim_cur);
  rlimit after;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &after));
  EXPECT_EQ(static_cast<rlim_t>(raised), after.rlim_cur);
}

}  // namespace
