// Millisecond time stamps. tz_tick_count is a monotonic millisecond clock that
// wraps modulo 2^32; a tz_time counts milliseconds since the time base (the tick
// count read once, the first time the clock is used) as a signed 32-bit number,
// so that differences and comparisons stay right across a wrap as long as the
// two stamps are less than about 24 days apart. Plain value type, no locking.
#pragma once

#include <stdint.h>

// Monotonic milliseconds (CLOCK_MONOTONIC), wrapping modulo 2^32.
uint32_t tz_tick_count();

class tz_time {
 public:
  int32_t value = 0;  // milliseconds since the time base, wrapping
  int32_t zero = 0;   // always 0

  // Sets value to the current tick count minus the time base.
  void now();
  // Adds ms (wrapping modulo 2^32).
  void add(int32_t ms);
  // This minus other, as a signed 32-bit number (wrapping).
  int32_t difference(const tz_time& other) const;

  // Comparisons go by the signed difference, so that they stay right when
  // the stamps lie on either side of the point where value wraps (after
  // about 24.8 days of uptime).
  bool operator<(const tz_time& other) const { return difference(other) < 0; }
  bool operator<=(const tz_time& other) const { return difference(other) <= 0; }
  bool operator>(const tz_time& other) const { return difference(other) > 0; }
  bool operator>=(const tz_time& other) const { return difference(other) >= 0; }
};
