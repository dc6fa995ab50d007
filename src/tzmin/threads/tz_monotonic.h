// Helpers of the threads module for time limits on the monotonic clock.
// Internal to tzmin/threads.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

// Initialises a condition variable whose timed waits use CLOCK_MONOTONIC.
void tz_monotonic_cond_init(pthread_cond_t* cond);
// The monotonic time ms milliseconds from now, for pthread_cond_timedwait.
timespec tz_monotonic_deadline(uint32_t ms);
