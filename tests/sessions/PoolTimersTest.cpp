// The socket pool's timed requests: when the cycle's wait must end, which
// requests are due, and forgetting a member's requests.
#include "sessions/PoolTimers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Members are only compared, never used: stand-ins at distinct addresses.
char standIns[3];
// Each index gives a distinct address inside standIns. The pointer is only compared and never
// dereferenced.
PoolMember* member(int i) { return reinterpret_cast<PoolMember*>(&standIns[i]); }

struct LimitCase {
  const char* what;
  uint32_t now;
  uint32_t due;
  uint32_t limit;
  uint32_t expected;
};

// waitLimit returns the limit while no request is held. Otherwise it returns the ticks left until
// the request's due time when those are fewer, and 0 once it is due. Across the wrap, 0xFFFFFFF0
// to 0x10 is 0x20 ticks. A due time of 0xFFFFFFF0 seen from 0x10 is 0x20 ticks in the past, so it
// gives 0.
TEST(PoolTimersTest, WaitLimitEndsNoLaterThanTheNearestRequest) {
  const LimitCase cases[] = {
      {"far request: the limit stands", 1000, 5000, 200, 200},
      {"near request shortens it", 1000, 1050, 200, 50},
      {"due now: no wait", 1000, 1000, 200, 0},
      {"overdue: no wait", 1000, 900, 200, 0},
      {"due just after the tick count wraps", 0xFFFFFFF0u, 0x10u, 200, 0x20},
      {"overdue across the wrap", 0x10u, 0xFFFFFFF0u, 200, 0},
  };
  for (const LimitCase& c : cases) {
    PoolTimers timers;
    EXPECT_EQ(c.limit, timers.waitLimit(c.limit, c.now)) << c.what << " (no request yet)";
    timers.add(member(0), c.due);
    EXPECT_EQ(c.expected, timers.waitLimit(c.limit, c.now)) << c.what;
  }
}

TEST(PoolTimersTest, DueRequestsAreTakenOnceAndOthersWait) {
  PoolTimers timers;
  timers.add(member(0), 100);
  timers.add(member(1), 300);
  timers.add(member(2), 0xFFFFFFF0u);  // before 100, across the wrap
  std::vector<PoolMember*> due;
  // Both 100 and 0xFFFFFFF0 (16 ticks before 0) are at or before 150. The order of the results is
  // not fixed, so both lists are sorted before comparing.
  timers.takeDue(150, &due);
  std::sort(due.begin(), due.end());
  std::vector<PoolMember*> expected{member(0), member(2)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, due);
  due.clear();
  timers.takeDue(150, &due);
  EXPECT_TRUE(due.empty()) << "a due request is handed out once";
  // Only the request at 300 is left, and 300 - 150 = 150 is below the limit of 1000.
  EXPECT_EQ(150u, timers.waitLimit(1000, 150));
  timers.takeDue(300, &due);
  EXPECT_EQ(std::vector<PoolMember*>{member(1)}, due);
}

TEST(PoolTimersTest, ForgottenAndClearedRequestsNeverComeDue) {
  PoolTimers timers;
  timers.add(member(0), 10);
  timers.add(member(1), 10);
  timers.add(member(0), 20);
  // forget drops every request of member(0), here both the one at 10 and the one at 20.
  timers.forget(member(0));
  std::vector<PoolMember*> due;
  timers.takeDue(50, &due);
  EXPECT_EQ(std::vector<PoolMember*>{member(1)}, due);
  timers.add(member(2), 10);
  timers.clear();
  due.clear();
  timers.takeDue(50, &due);
  EXPECT_TRUE(due.empty());
  // After clear, no request is left, so the full limit of 200 comes back.
  EXPECT_EQ(200u, timers.waitLimit(200, 50));
}

}  // namespace
