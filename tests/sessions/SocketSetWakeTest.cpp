// What the socket pool needs of the socket set: a wake-up from another thread
// and the list of the handles found ready.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "network/tz_socket.h"
#include "network/tz_socket_set.h"
#include "sessions/SessionTestSupport.h"

namespace {

TEST(SocketSetWakeTest, WakeFromAnotherThreadEndsAWaitWithoutReadySockets) {
  tz_socket_set set;
  std::thread waker([&] {
    usleep(20000);
    set.wake();
  });
  // No time-out: only the wake-up can end this wait.
  EXPECT_EQ(0, set.select(-1));
  waker.join();
  EXPECT_TRUE(set.readyHandles().empty());
}

TEST(SocketSetWakeTest, WakesBeforeTheWaitCostOneEarlyReturn) {
  tz_socket_set set;
  set.wake();
  set.wake();
  EXPECT_EQ(0, set.select(-1));
  EXPECT_EQ(0, set.select(10));  // drained: this one times out
}

TEST(SocketSetWakeTest, ReadyHandlesListOnlyTheReadySockets) {
  tz_socket_set set;
  StreamPair quiet = makeStreamPair();
  StreamPair talking = makeStreamPair();
  std::unique_ptr<tz_socket> quietSocket(quiet.local), talkingSocket(talking.local);
  quietSocket->addToSet(&set, TZ_READABLE | TZ_EXCEPTION);
  talkingSocket->addToSet(&set, TZ_READABLE | TZ_EXCEPTION);
  writeAll(talking.peer, "x");
  set.wake();
  EXPECT_EQ(1, set.select(5000));
  ASSERT_EQ(1u, set.readyHandles().size());
  EXPECT_EQ(talkingSocket->descriptor(), set.readyHandles()[0]);
  closePeer(quiet);
  closePeer(talking);
}

}  // namespace
