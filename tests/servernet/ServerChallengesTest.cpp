// Address challenges of new servers: only the value sent, from the challenged address and its UDP
// port, answers; challenges go out at a bounded rate, wait in a bounded table and expire.
#include "servernet/ServerChallenges.h"

#include <gtest/gtest.h>

#include <set>

#include "servernet/ServerNetCounters.h"
#include "servernet/UdpBudget.h"

namespace {

const uint64_t kSecond = 1000000000;
const ServerChallenges::Origin kAnnounced = ServerChallenges::Origin::kAnnouncement;
const ServerChallenges::Origin kNamed = ServerChallenges::Origin::kNamedInList;

ServerChallengeLimits limits(uint32_t perSecond, uint32_t maxPending, uint32_t timeoutMs) {
  ServerChallengeLimits result;
  result.perSecond = perSecond;
  result.maxPending = maxPending;
  result.timeoutMs = timeoutMs;
  return result;
}

TEST(ServerChallengesTest, OnlyTheValueSentFromTheChallengedUdpPortAnswers) {
  const uint64_t kStart = UdpBudget::steadyNowNs() + kSecond;  // after the objects below are made
  ServerNetCounters counters;
  ServerChallenges challenges(limits(4, 10, 30000), &counters);
  uint32_t value = 0;
  ASSERT_TRUE(challenges.start(7, 4661, kAnnounced, kStart, &value));
  uint32_t port = 0;
  EXPECT_FALSE(challenges.answer(7, 4665, value + 1, kStart, &port));  // wrong value
  EXPECT_FALSE(challenges.answer(8, 4665, value, kStart, &port));      // other address
  EXPECT_FALSE(challenges.answer(7, 4661, value, kStart, &port));      // the TCP port, not the UDP one
  EXPECT_EQ(3u, counters.pongsUnmatched.load());
  EXPECT_TRUE(challenges.answer(7, 4665, value, kStart, &port));
  EXPECT_EQ(4661u, port);
  EXPECT_FALSE(challenges.answer(7, 4665, value, kStart, &port));  // answered once only
  EXPECT_EQ(0u, challenges.pending());
}

TEST(ServerChallengesTest, ValuesDiffer) {
  const uint64_t kStart = UdpBudget::steadyNowNs() + kSecond;  // after the objects below are made
  ServerChallenges challenges(limits(1000, 1000, 30000), nullptr);
  std::set<uint32_t> values;
  for (uint32_t i = 0; i < 100; i++) {
    uint32_t value = 0;
    ASSERT_TRUE(challenges.start(i, 4661, kAnnounced, kStart, &value));
    values.insert(value);
  }
  EXPECT_GE(values.size(), 99u);
}

TEST(ServerChallengesTest, TheRateBoundsChallengesAndOneWaitsPerServer) {
  const uint64_t kStart = UdpBudget::steadyNowNs() + kSecond;  // after the objects below are made
  ServerNetCounters counters;
  ServerChallenges challenges(limits(4, 1000, 30000), &counters);
  uint32_t value = 0;
  int started = 0;
  for (uint32_t address = 1; address <= 230; address++) started += challenges.start(address, 4661, kNamed, kStart, &value);
  // Names from lists leave half the burst to servers that announce themselves.
  EXPECT_EQ(2, started);
  EXPECT_EQ(228u, counters.challengesRefusedByRate.load());
  EXPECT_TRUE(challenges.start(231, 4661, kAnnounced, kStart, &value));
  EXPECT_TRUE(challenges.start(232, 4661, kAnnounced, kStart, &value));
  EXPECT_FALSE(challenges.start(233, 4661, kAnnounced, kStart, &value));
  // A second challenge of a server that is waiting is not sent (nor counted as refused).
  EXPECT_FALSE(challenges.start(1, 4661, kNamed, kStart + 10 * kSecond, &value));
  started = 0;
  for (uint32_t address = 300; address < 320; address++) {
    started += challenges.start(address, 4661, kAnnounced, kStart + 10 * kSecond, &value);
  }
  EXPECT_EQ(4, started);
  EXPECT_EQ(4u + 4u, counters.challengesSent.load());
}

TEST(ServerChallengesTest, TheTableIsBoundedAndUnansweredChallengesExpire) {
  const uint64_t kStart = UdpBudget::steadyNowNs() + kSecond;  // after the objects below are made
  ServerNetCounters counters;
  ServerChallenges challenges(limits(1000, 3, 5000), &counters);
  uint32_t value = 0;
  for (uint32_t address = 1; address <= 3; address++) ASSERT_TRUE(challenges.start(address, 4661, kAnnounced, kStart, &value));
  EXPECT_FALSE(challenges.start(4, 4661, kAnnounced, kStart, &value));
  EXPECT_EQ(1u, counters.challengesRefusedByTableFull.load());
  EXPECT_EQ(3u, challenges.pending());
  // Past the timeout the old ones are forgotten and their answers no longer count.
  uint32_t port = 0;
  ASSERT_TRUE(challenges.start(4, 4661, kAnnounced, kStart + 6 * kSecond, &value));
  EXPECT_EQ(3u, counters.challengesExpired.load());
  EXPECT_EQ(1u, challenges.pending());
  EXPECT_TRUE(challenges.answer(4, 4665, value, kStart + 6 * kSecond, &port));
}

}  // namespace
