// Counting semaphore: starts at 0, counts up to 0x7FFFFFFF. Any thread may
// signal; waiting takes one count. Time limits run on the monotonic clock, so
// changes of the wall clock neither shorten nor stretch a wait.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "tzmin/threads/tz_mutex.h"

class tz_semaphore {
 public:
  static constexpr uint32_t maxCount = 0x7FFFFFFF;

  tz_semaphore();
  ~tz_semaphore();
  tz_semaphore(const tz_semaphore&) = delete;
  tz_semaphore& operator=(const tz_semaphore&) = delete;

  // Waits until a count is available and takes it. ms is the time limit in
  // milliseconds, 0 meaning no limit. False only when the time ran out.
  bool wait(uint32_t ms) EXCLUDES(mutex);
  // Releases one count, waking one waiter. A count already at maxCount stays there.
  void signal() EXCLUDES(mutex);

 private:
  tz_mutex mutex;
  pthread_cond_t available;  // signalled when count rises
  uint32_t count GUARDED_BY(mutex);
};
