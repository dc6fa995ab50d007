// The login deadline's thread; see LoginWatch.h.
#include "sessions/LoginWatch.h"

#include <algorithm>

#include "sessions/LoginGate.h"
#include "tzmin/threads/tz_time.h"

LoginWatch::LoginWatch(LoginGate* gate) : gate(gate) {}

LoginWatch::~LoginWatch() { stop(); }

void LoginWatch::runOnce() {
  uint32_t next = gate->closeOverdue(tz_tick_count());
  // At least 1 ms: a wait of 0 would mean no limit.
  wakeSignal.wait(std::max<uint32_t>(1, std::min(next, kMaxSleepMs)));
}

void LoginWatch::wakeUp() { wakeSignal.signal(); }
