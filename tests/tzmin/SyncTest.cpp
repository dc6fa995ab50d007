// Critical sections, lock guards and semaphores.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tzmin/threads/tz_critical_section.h"
#include "tzmin/threads/tz_semaphore.h"
#include "tzmin/threads/tz_thread.h"
#include "tzmin/threads/tz_time.h"

namespace {

const uint32_t kGenerousMs = 30000;

// Runs probe(arg) on another thread and waits for it to finish.
void onOtherThread(tz_thread_fn probe, void* arg) {
  tz_thread_handle thread = tz_add_thread(probe, 51200, arg);
  ASSERT_NE(0u, thread);
  ASSERT_TRUE(tz_wait_thread(thread, kGenerousMs));
}

struct TryEnter {
  tz_critical_section* section;
  bool entered = false;
};

void tryEnterOnce(void* arg) {
  TryEnter* probe = static_cast<TryEnter*>(arg);
  probe->entered = probe->section->tryEnter();
  if (probe->entered) probe->section->leave();
}

bool otherThreadCanEnter(tz_critical_section* section) {
  TryEnter probe{section};
  onOtherThread(tryEnterOnce, &probe);
  return probe.entered;
}

TEST(CriticalSection, OwnerMayEnterAgainAndOthersWaitUntilLastLeave) {
  tz_critical_section section;
  section.enter();
  section.enter();
  EXPECT_FALSE(otherThreadCanEnter(&section));
  section.leave();
  EXPECT_FALSE(otherThreadCanEnter(&section));
  section.leave();
  EXPECT_TRUE(otherThreadCanEnter(&section));
}

TEST(CriticalSection, PlainSectionRefusesItsOwnerAndLeavesWithItsGuard) {
  tz_critical_section section(tz_critical_section::kPlain);
  {
    tz_lock_guard guard(section);
    // A recursive section would let its owner in again; a plain one does not.
    EXPECT_FALSE(section.tryEnter());
    EXPECT_FALSE(otherThreadCanEnter(&section));
  }
  EXPECT_TRUE(otherThreadCanEnter(&section));
  ASSERT_TRUE(section.tryEnter());
  section.leave();
}

TEST(CriticalSection, LockGuardLeavesAtEndOfScope) {
  tz_critical_section section;
  {
    tz_lock_guard guard(&section);
    tz_lock_guard nested(section);
    EXPECT_FALSE(otherThreadCanEnter(&section));
  }
  EXPECT_TRUE(otherThreadCanEnter(&section));
}

// semaphore.wait(0), the wait without a time limit, on another thread: true when it returned
// within kGenerousMs. A wait that did not is ended with signals, so that the test goes on.
bool waitWithoutLimitReturns(tz_semaphore* semaphore) {
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    semaphore->wait(0);
    returned = true;
  });
  uint32_t started = tz_tick_count();
  while (!returned && tz_tick_count() - started < kGenerousMs) tz_sleep_ms(1);
  bool inTime = returned;
  for (int i = 0; i < 1000 && !returned; i++) {
    semaphore->signal();
    tz_sleep_ms(10);
  }
  waiter.join();
  return inTime;
}

TEST(Semaphore, WaitWithoutCountTimesOut) {
  tz_semaphore semaphore;
  uint32_t started = tz_tick_count();
  EXPECT_FALSE(semaphore.wait(100));
  EXPECT_GE(tz_tick_count() - started, 99u);  // never early (ticks are truncated to ms)
}

TEST(Semaphore, EachSignalLetsOneWaitThrough) {
  tz_semaphore semaphore;
  semaphore.signal();
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait(100));
  EXPECT_TRUE(waitWithoutLimitReturns(&semaphore));
  EXPECT_FALSE(semaphore.wait(1));
}

void signalTwice(void* arg) {
  static_cast<tz_semaphore*>(arg)->signal();
  static_cast<tz_semaphore*>(arg)->signal();
}

TEST(Semaphore, SignalFromAnotherThreadWakesWaiter) {
  tz_semaphore semaphore;
  tz_thread_handle thread = tz_add_thread(signalTwice, 51200, &semaphore);
  ASSERT_NE(0u, thread);
  EXPECT_TRUE(waitWithoutLimitReturns(&semaphore));
  EXPECT_TRUE(semaphore.wait(kGenerousMs));
  EXPECT_TRUE(tz_wait_thread(thread, kGenerousMs));
}

}  // namespace
