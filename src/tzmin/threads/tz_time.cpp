// Monotonic millisecond clock and time stamps relative to the time base.
#include "tzmin/threads/tz_time.h"

#include <time.h>

uint32_t tz_tick_count() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

// The time base is read the first time any stamp is taken (the initialisation
// of a function-local static is thread-safe) and is constant afterwards.
static uint32_t timeBase() {
  static const uint32_t base = tz_tick_count();
  return base;
}
// Read the base during static construction, so that it is the tick count of
// the program's start whenever this module is linked in.
static const uint32_t baseAtStart = timeBase();

// All arithmetic is done on unsigned numbers, which wrap modulo 2^32 without
// undefined behaviour; the result is then read back as signed.
void tz_time::now() {
  (void)baseAtStart;
  value = (int32_t)(tz_tick_count() - timeBase());
}

void tz_time::add(int32_t ms) { value = (int32_t)((uint32_t)value + (uint32_t)ms); }

int32_t tz_time::difference(const tz_time& other) const {
  return (int32_t)((uint32_t)value - (uint32_t)other.value);
}
