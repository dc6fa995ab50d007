// Millisecond time stamps and their wrap-around arithmetic.
#include <gtest/gtest.h>

#include <climits>

#include "tzmin/threads/tz_thread.h"
#include "tzmin/threads/tz_time.h"

namespace {

// Builds a time stamp from a raw value so that tests can start right at the wrap-around points.
tz_time at(int32_t value) {
  tz_time t;
  t.value = value;
  return t;
}

TEST(Time, NowCountsFromTheTimeBase) {
  tz_time first, second;
  first.now();
  tz_sleep_ms(20);
  second.now();
  EXPECT_GE(first.value, 0);
  EXPECT_GE(second.difference(first), 19);  // ticks are truncated to whole milliseconds
  // The test expects zero to remain 0 after now().
  EXPECT_EQ(0, second.zero);
  EXPECT_TRUE(first < second);
}

TEST(Time, DifferenceAndOrderHoldAcrossTheWrap) {
  struct Case {
    int32_t start;
  } cases[] = {{0}, {1000}, {INT32_MAX - 500}, {INT32_MAX}, {-1}, {INT32_MIN}, {-700}};
  for (const Case& c : cases) {
    tz_time earlier = at(c.start);
    tz_time later = earlier;
    later.add(1500);
    EXPECT_EQ(1500, later.difference(earlier)) << c.start;
    EXPECT_EQ(-1500, earlier.difference(later)) << c.start;
    EXPECT_TRUE(earlier < later && earlier <= later) << c.start;
    EXPECT_TRUE(later > earlier && later >= earlier) << c.start;
    EXPECT_FALSE(later < earlier || earlier > later) << c.start;
  }
}

TEST(Time, AddWrapsModulo32Bits) {
  // Adding 1 to INT32_MAX wraps to INT32_MIN, and subtracting 1 wraps back.
  tz_time t = at(INT32_MAX);
  t.add(1);
  EXPECT_EQ(INT32_MIN, t.value);
  t.add(-1);
  EXPECT_EQ(INT32_MAX, t.value);
  tz_time same = at(5);
  EXPECT_TRUE(same <= at(5) && same >= at(5));
  EXPECT_FALSE(same < at(5) || same > at(5));
}

}  // namespace
