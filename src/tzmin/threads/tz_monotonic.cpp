// Time limits on the monotonic clock for the threads module.
#include "tzmin/threads/tz_monotonic.h"

void tz_monotonic_cond_init(pthread_cond_t* cond) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Timed waits on this condition then measure their absolute deadline against CLOCK_MONOTONIC,
  // the clock that tz_monotonic_deadline reads.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attributes);
  pthread_condattr_destroy(&attributes);
}

timespec tz_monotonic_deadline(uint32_t ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
  // Both nanosecond parts are below one second, so one carry is enough: 0.9 s plus 999 ms gives
  // 1.899 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}
