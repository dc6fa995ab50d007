// Threads: start handshake, thread list and count, ending a thread, priorities,
// waiting, thread-local slots and the unrecoverable error in a thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>

#include "tzmin/threads/tz_semaphore.h"
#include "tzmin/threads/tz_thread.h"
#include "tzmin/threads/tz_thread_local.h"
#include "tzmin/tz_err.h"

namespace {

// Time limit for waits that are expected to succeed; it is large so that slow machines do not fail
// them.
const uint32_t kGenerousMs = 30000;
// Stack size passed to every tz_add_thread in this file.
const uint32_t kServerStack = 51200;

// A thread that reports it runs, then waits until released.
struct HeldThread {
  // Signalled by the thread once self is set, so the test knows the thread is running.
  tz_semaphore running;
  // The thread waits on this with no time limit (wait(0)) until the test signals it.
  tz_semaphore release;
  tz_thread_handle self = 0;
  int niceWhenReleased = 0;
  // When set, the thread calls tz_exit_thread after release instead of returning normally.
  bool exitThread = false;
  // Set only if the thread got past the tz_exit_thread call.
  bool passedExit = false;
  // Set by SetOnDestruction, proving that local objects were destroyed when the thread ended.
  bool destructorRan = false;
};

struct SetOnDestruction {
  bool* flag;
  ~SetOnDestruction() { *flag = true; }
};

void holdUntilReleased(void* arg) {
  HeldThread* held = static_cast<HeldThread*>(arg);
  // Destroyed when the function returns or when its stack is unwound by tz_exit_thread, setting
  // destructorRan either way.
  SetOnDestruction guard{&held->destructorRan};
  held->self = tz_current_thread();
  held->running.signal();
  held->release.wait(0);
  // getpriority can legitimately return -1, so errno is cleared before it to tell a failure from a
  // nice value of -1.
  errno = 0;
  held->niceWhenReleased = getpriority(PRIO_PROCESS, 0);  // the calling thread's nice value
  if (held->exitThread) tz_exit_thread();
  held->passedExit = true;
}

class ThreadsTest : public ::testing::Test {
 protected:
  tz_thread_handle startHeld() {
    // Waits for running so the thread is known to be inside holdUntilReleased before the test goes
    // on.
    tz_thread_handle thread = tz_add_thread(holdUntilReleased, kServerStack, &held);
    EXPECT_NE(0u, thread);
    EXPECT_TRUE(held.running.wait(kGenerousMs));
    return thread;
  }
  void releaseAndJoin(tz_thread_handle thread) {
    // The release must come first: the thread blocks on it without a time limit, so the join would
    // otherwise time out.
    held.release.signal();
    ASSERT_TRUE(tz_wait_thread(thread, kGenerousMs));
  }

  HeldThread held;
};

TEST_F(ThreadsTest, NewThreadIsListedWhenAddThreadReturns) {
  tz_thread_handle thread = tz_add_thread(holdUntilReleased, kServerStack, &held);
  ASSERT_NE(0u, thread);
  EXPECT_TRUE(tz_set_thread_priority(thread, 1));  // found on the list at once
  EXPECT_TRUE(held.running.wait(kGenerousMs));
  EXPECT_EQ(thread, held.self);
  releaseAndJoin(thread);
}

TEST_F(ThreadsTest, CountCoversThreadUntilItFinishes) {
  int before = tz_thread_count();
  tz_thread_handle thread = startHeld();
  // While the thread is held it counts as one more thread; after the join the count is back to
  // before.
  EXPECT_EQ(before + 1, tz_thread_count());
  releaseAndJoin(thread);
  EXPECT_EQ(before, tz_thread_count());
  EXPECT_TRUE(held.passedExit);
}

TEST_F(ThreadsTest, ExitThreadEndsQuietlyAndUnwindsTheStack) {
  int before = tz_thread_count();
  held.exitThread = true;
  tz_thread_handle thread = startHeld();
  releaseAndJoin(thread);
  EXPECT_FALSE(held.passedExit);
  EXPECT_TRUE(held.destructorRan);
  EXPECT_EQ(before, tz_thread_count());
  EXPECT_FALSE(tz_set_thread_priority(thread, 1));  // off the list
}

TEST_F(ThreadsTest, PriorityRefusesUnknownLevelsAndHandles) {
  tz_thread_handle thread = startHeld();
  // Levels 1, 3 and 4 are accepted in these tests, while 5, -1 and 100 are refused.
  for (int level : {5, -1, 100}) EXPECT_FALSE(tz_set_thread_priority(thread, level)) << level;
  EXPECT_FALSE(tz_set_thread_priority(0, 1));
  // Handle 0 and a handle no thread was given are refused, as is the real handle once the thread
  // has ended.
  EXPECT_FALSE(tz_set_thread_priority(thread + 1000, 1));
  releaseAndJoin(thread);
  EXPECT_FALSE(tz_set_thread_priority(thread, 1));
}

TEST_F(ThreadsTest, LowerPriorityRaisesTheThreadsNiceValue) {
  errno = 0;
  int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  tz_thread_handle thread = startHeld();
  EXPECT_TRUE(tz_set_thread_priority(thread, 3));  // lowest: two steps below normal
  releaseAndJoin(thread);
  // Level 3 adds 2 to the process nice value, capped at 19: a process nice of 0 gives 2, and one
  // of 18 gives 19.
  EXPECT_EQ(processNice + 2 > 19 ? 19 : processNice + 2, held.niceWhenReleased);
}

TEST_F(ThreadsTest, IdlePriorityIsTheWeakestNiceValue) {
  tz_thread_handle thread = startHeld();
  EXPECT_TRUE(tz_set_thread_priority(thread, 4));
  releaseAndJoin(thread);
  // Level 4 gives nice 19 whatever the process nice value is.
  EXPECT_EQ(19, held.niceWhenReleased);
}

TEST_F(ThreadsTest, WaitTimesOutWhileThreadRunsAndRefusesItself) {
  tz_thread_handle thread = startHeld();
  // A 20 ms wait fails because the thread is still blocked on release.
  EXPECT_FALSE(tz_wait_thread(thread, 20));
  releaseAndJoin(thread);
  EXPECT_TRUE(tz_wait_thread(thread, 1));  // already gone
}

// Waiting for itself with no limit must be refused at once rather than block forever.
void waitForSelf(void* arg) { *static_cast<bool*>(arg) = tz_wait_thread(tz_current_thread(), 0); }

TEST(Threads, ThreadWaitingForItselfIsRefused) {
  // Starts true so that a false result shows the wait was refused.
  bool result = true;
  tz_thread_handle thread = tz_add_thread(waitForSelf, kServerStack, &result);
  ASSERT_TRUE(tz_wait_thread(thread, kGenerousMs));
  EXPECT_FALSE(result);
}

TEST(Threads, HandlesAreNeverReused) {
  HeldThread first, second;
  // Both releases are signalled beforehand, so each thread runs straight through; a has ended
  // before b starts, which would let b get a's handle if handles were reused.
  first.release.signal();
  second.release.signal();
  tz_thread_handle a = tz_add_thread(holdUntilReleased, kServerStack, &first);
  ASSERT_TRUE(tz_wait_thread(a, kGenerousMs));
  tz_thread_handle b = tz_add_thread(holdUntilReleased, kServerStack, &second);
  ASSERT_TRUE(tz_wait_thread(b, kGenerousMs));
  EXPECT_NE(a, b);
}

struct SlotProbe {
  tz_tls_slot slot;
  // Starts non-null so that reading null in the new thread proves the slot starts empty there.
  void* seenAtStart = reinterpret_cast<void*>(1);
  void* seenAfterSet = nullptr;
};

void useSlot(void* arg) {
  SlotProbe* probe = static_cast<SlotProbe*>(arg);
  probe->seenAtStart = tz_tls_get(probe->slot);
  tz_tls_set(probe->slot, probe);
  probe->seenAfterSet = tz_tls_get(probe->slot);
}

// Process-directed SIGINT, SIGTERM and SIGHUP must reach the main thread, which
// waits for them; a new thread has them blocked and its creator keeps its mask.
struct SignalMasks {
  tz_semaphore done;
  sigset_t seen;
};

void readSignalMask(void* arg) {
  SignalMasks* masks = static_cast<SignalMasks*>(arg);
  // With a null new set, SIG_SETMASK only reads the current mask into seen and changes nothing.
  pthread_sigmask(SIG_SETMASK, nullptr, &masks->seen);
  masks->done.signal();
}

TEST(Threads, NewThreadLeavesStopSignalsToTheMainThread) {
  sigset_t before, after;
  // The creator's mask is taken before and after starting the thread to show tz_add_thread leaves
  // it unchanged.
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  SignalMasks masks;
  ASSERT_NE(0u, tz_add_thread(readSignalMask, kServerStack, &masks));
  ASSERT_TRUE(masks.done.wait(kGenerousMs));
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EQ(1, sigismember(&masks.seen, signal)) << signal;
    EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << signal;
  }
  // Only the stop signals are blocked; SIGSEGV stays deliverable to the new thread.
  EXPECT_EQ(0, sigismember(&masks.seen, SIGSEGV));
}

TEST(ThreadLocal, EachThreadSeesItsOwnValue) {
  int mine = 0;
  SlotProbe probe{tz_tls_alloc()};
  ASSERT_NE(TZ_TLS_NONE, probe.slot);
  EXPECT_TRUE(tz_tls_set(probe.slot, &mine));
  tz_thread_handle thread = tz_add_thread(useSlot, kServerStack, &probe);
  ASSERT_TRUE(tz_wait_thread(thread, kGenerousMs));
  EXPECT_EQ(nullptr, probe.seenAtStart);
  EXPECT_EQ(&probe, probe.seenAfterSet);
  // The value the new thread stored does not affect the main thread's own value.
  EXPECT_EQ(&mine, tz_tls_get(probe.slot));
  EXPECT_TRUE(tz_tls_free(probe.slot));
}

TEST(ThreadLocal, UnallocatedSlotIsRefused) {
  EXPECT_EQ(nullptr, tz_tls_get(TZ_TLS_NONE));
  EXPECT_FALSE(tz_tls_set(TZ_TLS_NONE, nullptr));
  EXPECT_FALSE(tz_tls_free(TZ_TLS_NONE));
}

void raiseReadError(void*) { tz_error_at("tzmin\\file\\file", 92)("read_32 error"); }

void startFailingThreadAndWait() {
  tz_add_thread(raiseReadError, kServerStack, nullptr);
  // Waits up to 60 s for the failing thread; if the process is still alive, exit(0) gives code 0
  // and the death test fails.
  for (int i = 0; i < 600; i++) tz_sleep_ms(100);  // the thread ends the process long before
  exit(0);
}

TEST(ThreadsDeathTest, UncaughtErrorInThreadEndsProcessWithMinusOne) {
  // The threadsafe style runs the death test in a freshly started process, needed because this
  // test starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 255 is -1 truncated to 8 bits; in the regex each doubled backslash matches one
  // literal backslash in the message.
  EXPECT_EXIT(startFailingThreadAndWait(), ::testing::ExitedWithCode(255),
              "Unrecoverable error at tzmin\\\\file\\\\file:92\nread_32 error");
}

}  // namespace
