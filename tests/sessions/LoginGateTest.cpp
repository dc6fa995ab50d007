// The connections waiting to log in: the per-address bound, the deadline
// (driven with explicit tick counts), and the counts of what was refused.
#include "sessions/LoginGate.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sessions/Connection.h"

namespace {

class LoginGateTest : public ::testing::Test {
 protected:
  LoginGate& gate(uint32_t deadlineMs, uint32_t perAddress) {
    LoginLimits limits;
    limits.deadlineMs = deadlineMs;
    limits.maxWaitingPerAddress = perAddress;
    gate_.reset(new LoginGate(limits, &refusals));
    return *gate_;
  }
  // A connection without socket or pool: requestClose only marks it.
  Connection* connection() {
    connections.emplace_back(new Connection(0x0100007Fu, 4662u));
    return connections.back().get();
  }

  LoginRefusals refusals;
  std::unique_ptr<LoginGate> gate_;
  std::vector<std::unique_ptr<Connection>> connections;
};

TEST_F(LoginGateTest, AnAddressMayHaveOnlyTheBoundOfConnectionsWaiting) {
  LoginGate& g = gate(30000, 2);
  const uint32_t a = 0x0500007F, b = 0x0600007F;
  Connection* first = connection();
  ASSERT_TRUE(g.hasRoomFor(a));
  g.admit(first, a, 0);
  ASSERT_TRUE(g.hasRoomFor(a));
  g.admit(connection(), a, 0);
  EXPECT_FALSE(g.hasRoomFor(a));
  EXPECT_FALSE(g.hasRoomFor(a));
  EXPECT_EQ(2u, refusals.addressWaitingFull.load());
  EXPECT_TRUE(g.hasRoomFor(b)) << "other addresses are not bound by it";
  // Once one has logged in (or gone), the address has room again.
  g.forget(first);
  g.forget(first);  // twice is once
  EXPECT_TRUE(g.hasRoomFor(a));
  EXPECT_EQ(1u, g.waitingCount());
}

TEST_F(LoginGateTest, OverdueConnectionsAreAskedToCloseOnceAndCounted) {
  LoginGate& g = gate(1000, 8);
  const uint32_t start = 5000;
  Connection* early = connection();
  Connection* late = connection();
  Connection* gone = connection();
  g.admit(early, 1, start);
  g.admit(gone, 1, start);
  g.forget(gone);
  g.admit(late, 2, start + 600);
  EXPECT_EQ(1000u, g.closeOverdue(start)) << "nothing due: the time until the first deadline";
  EXPECT_EQ(1u, g.closeOverdue(start + 999));
  EXPECT_FALSE(early->isClosing());

  EXPECT_EQ(600u, g.closeOverdue(start + 1000)) << "then the time until the next one";
  EXPECT_TRUE(early->isClosing());
  EXPECT_FALSE(late->isClosing());
  EXPECT_FALSE(gone->isClosing()) << "it left the gate";
  EXPECT_EQ(1u, refusals.deadlinePassed.load());

  g.closeOverdue(start + 1600);
  EXPECT_TRUE(late->isClosing());
  g.closeOverdue(start + 5000);
  EXPECT_EQ(2u, refusals.deadlinePassed.load()) << "each counted once";
  // Asked to close, they still wait until they go (they keep their room).
  EXPECT_EQ(2u, g.waitingCount());
  g.forget(early);
  g.forget(late);
  EXPECT_EQ(0u, g.waitingCount());
  EXPECT_EQ(1000u, g.closeOverdue(start + 6000)) << "nobody waits: the whole deadline";
}

TEST_F(LoginGateTest, DeadlinesHoldAcrossTheTickCountWrapping) {
  LoginGate& g = gate(1000, 8);
  Connection* waiting = connection();
  const uint32_t admitted = 0xFFFFFF00u;  // just before the tick count wraps
  g.admit(waiting, 1, admitted);
  g.closeOverdue(admitted + 500);  // wrapped: 0x000001F4
  EXPECT_FALSE(waiting->isClosing());
  g.closeOverdue(admitted + 1000);
  EXPECT_TRUE(waiting->isClosing());
}

}  // namespace
