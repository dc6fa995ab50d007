// What the socket pool needs of the socket set: a wake-up from another thread
// and the list of the handles found ready.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "network/tz_socket.h"
#include "network/tz_socket_set.h"
#include "sessions/SessionTestSupport.h"

namespace {

// A limit far beyond any wake-up's delay: a select that lasts this long was not woken.
const int kNeverMs = 60000;

// True when the thread tid of this process is inside an epoll wait system call.
bool inEpollWait(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return in && (number == SYS_epoll_wait || number == SYS_epoll_pwait
#ifdef SYS_epoll_pwait2
                || number == SYS_epoll_pwait2
#endif
               );
}

// Runs set.select(kNeverMs) and returns its result and how long it took.
int timedSelect(tz_socket_set& set, std::chrono::milliseconds* took) {
  auto start = std::chrono::steady_clock::now();
  int ready = set.select(kNeverMs);
  *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ready;
}

TEST(SocketSetWakeTest, WakeFromAnotherThreadEndsAWaitWithoutReadySockets) {
  tz_socket_set set;
  pid_t selecting = static_cast<pid_t>(syscall(SYS_gettid));
  bool sawTheWait = false;
  std::thread waker([&] {
    // Wakes once the select is blocked in the kernel (seen by polling, bounded).
    for (int i = 0; i < 20000 && !sawTheWait; i++) {
      sawTheWait = inEpollWait(selecting);
      if (!sawTheWait) usleep(1000);
    }
    set.wake();
  });
  std::chrono::milliseconds took;
  EXPECT_EQ(0, timedSelect(set, &took));
  waker.join();
  EXPECT_TRUE(sawTheWait) << "the select never blocked";
  EXPECT_LT(took.count(), kNeverMs / 2) << "only the wake-up can end this wait early";
  EXPECT_TRUE(set.readyHandles().empty());
}

TEST(SocketSetWakeTest, WakesBeforeTheWaitCostOneEarlyReturn) {
  tz_socket_set set;
  set.wake();
  set.wake();
  std::chrono::milliseconds took;
  EXPECT_EQ(0, timedSelect(set, &took));
  EXPECT_LT(took.count(), kNeverMs / 2) << "the wake-ups before the wait end it early";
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
