// The thread that closes the connections whose login deadline has passed: it
// sleeps until the gate's next deadline (at most a second), then asks the
// gate to close the overdue ones. A connection's deadline is thus kept to
// within a few milliseconds, plus however long its reachability test still
// runs (a close waits for the test to end).
#pragma once

#include "sessions/Task.h"
#include "tzmin/threads/tz_semaphore.h"

class LoginGate;

class LoginWatch : public Task {
 public:
  // gate is borrowed and outlives the watch.
  explicit LoginWatch(LoginGate* gate);
  // Stops the thread if it still runs.
  ~LoginWatch() override;

  void runOnce() override;
  void wakeUp() override;

 private:
  // The longest sleep between two looks at the gate.
  static constexpr uint32_t kMaxSleepMs = 1000;

  LoginGate* gate;  // borrowed
  tz_semaphore wakeSignal;
};
