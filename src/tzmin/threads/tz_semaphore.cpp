// Counting semaphore on a mutex and a monotonic-clock condition variable.
#include "tzmin/threads/tz_semaphore.h"

#include <errno.h>

#include "tzmin/threads/tz_monotonic.h"

tz_semaphore::tz_semaphore() : count(0) { tz_monotonic_cond_init(&available); }

// The mutex is destroyed after the condition variable, as a member.
tz_semaphore::~tz_semaphore() { pthread_cond_destroy(&available); }

bool tz_semaphore::wait(uint32_t ms) {
  tz_mutex_guard hold(mutex);
  if (ms == 0) {
    while (count == 0) pthread_cond_wait(&available, mutex.native());
  } else {
    timespec deadline = tz_monotonic_deadline(ms);
    while (count == 0) {
      if (pthread_cond_timedwait(&available, mutex.native(), &deadline) == ETIMEDOUT && count == 0) return false;
    }
  }
  count--;
  return true;
}

void tz_semaphore::signal() {
  // The signal is given under the mutex: a waiter on the stack of another
  // thread (the start handshake) may destroy the semaphore as soon as it
  // returns, which it cannot do before this thread has unlocked.
  tz_mutex_guard hold(mutex);
  if (count < maxCount) count++;
  pthread_cond_signal(&available);
}
