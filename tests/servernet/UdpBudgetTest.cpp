// The UDP door's byte budgets: a burst then a steady rate per destination address, one budget for
// all output, and a bounded table of destinations.
#include "servernet/UdpBudget.h"

#include <gtest/gtest.h>

#include "servernet/ServerNetCounters.h"

namespace {

const uint64_t kSecond = 1000000000;

UdpBudgetLimits limits(uint32_t burst, uint32_t rate, uint32_t global, uint32_t addresses) {
  UdpBudgetLimits result;
  result.burstBytes = burst;
  result.bytesPerSecond = rate;
  result.globalBytesPerSecond = global;
  result.maxAddresses = addresses;
  return result;
}

// Bytes of datagrams of size sent to address at time now until the first refusal.
uint32_t drain(UdpBudget& budget, uint32_t address, uint32_t size, uint64_t now) {
  uint32_t sent = 0;
  for (int i = 0; i < 100000 && budget.take(address, size, now) == UdpBudget::Verdict::kSend; i++) sent += size;
  return sent;
}

TEST(UdpBudgetTest, AnAddressGetsItsBurstThenItsRate) {
  const uint64_t kStart = UdpBudget::steadyNowNs() + kSecond;  // after the objects below are made
  ServerNetCounters counters;
  UdpBudget budget(limits(16384, 4096, 1 << 20, 100), &counters);
  EXPECT_EQ(16384u, drain(budget, 1, 1024, kStart));
  EXPECT_EQ(1u, counters.udpDroppedByAddressBudget.load());
  EXPECT_EQ(4096u, drain(budget, 1, 1024, kStart + kSecond));
  EXPECT_EQ(2048u, drain(budget, 1, 1024, kStart + kSecond + kSecond / 2));
  // Another address has its own budget; an idle one refills only up to the burst.
  EXPECT_EQ(16384u, drain(budget, 2, 1024, kStart + kSecond));
  EXPECT_EQ(16384u, drain(budget, 1, 1024, kStart + 3600 * kSecond));
  EXPECT_EQ(0u, counters.udpDroppedByGlobalBudget.load());
}

TEST(UdpBudgetTest, AllOutputSharesTheGlobalBudget) {
  const uint64_t kStart = UdpBudget::steadyNowNs() + kSecond;  // after the objects below are made
  ServerNetCounters counters;
  UdpBudget budget(limits(16384, 4096, 40000, 1000), &counters);
  uint32_t sent = 0;
  for (uint32_t address = 1; address <= 10; address++) sent += drain(budget, address, 1000, kStart);
  EXPECT_EQ(40000u, sent);
  EXPECT_EQ(8u, counters.udpDroppedByGlobalBudget.load());  // the first two stopped at their own budget
  EXPECT_EQ(UdpBudget::Verdict::kOverGlobal, budget.take(99, 1000, kStart));
  EXPECT_EQ(UdpBudget::Verdict::kSend, budget.take(99, 1000, kStart + kSecond));
}

TEST(UdpBudgetTest, TheTableKeepsTheMostRecentDestinationsOnly) {
  const uint64_t kStart = UdpBudget::steadyNowNs() + kSecond;  // after the objects below are made
  ServerNetCounters counters;
  UdpBudget budget(limits(4000, 1, 1 << 30, 3), &counters);
  drain(budget, 1, 1000, kStart);
  for (uint32_t address = 2; address <= 50; address++) budget.take(address, 10, kStart);
  EXPECT_EQ(3u, budget.trackedAddresses());
  EXPECT_EQ(47u, counters.udpBudgetEvictions.load());
  // Recently used, the spent address stays spent however many others come.
  UdpBudget kept(limits(4000, 1, 1 << 30, 3), nullptr);
  drain(kept, 1, 1000, kStart);
  for (uint32_t address = 2; address <= 50; address++) {
    kept.take(address, 10, kStart);
    EXPECT_EQ(UdpBudget::Verdict::kOverAddress, kept.take(1, 1000, kStart)) << address;
  }
}

}  // namespace
