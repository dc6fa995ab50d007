// The socket pool's timed requests (socketpool::notifyAfter): a member asks
// to be handed to a worker again once some milliseconds have passed, and the
// pool's cycle waits no longer than the nearest request.
//
// Threads: add is called by the worker that serves the member; the other
// operations by the pool's thread (or a stopped pool). timerLock guards the
// list and is taken alone, never while another of the pool's locks is held.
#pragma once

#include <cstdint>
#include <vector>

#include "tzmin/thread_annotations.h"
#include "tzmin/threads/tz_critical_section.h"

struct PoolMember;

class PoolTimers {
 public:
  PoolTimers() = default;
  PoolTimers(const PoolTimers&) = delete;
  PoolTimers& operator=(const PoolTimers&) = delete;

  // Any thread: member is due at the tick count due. The member is the
  // pool's (borrowed), forgotten here before it is deleted.
  void add(PoolMember* member, uint32_t due) EXCLUDES(timerLock);
  // limit, or less when a request comes due sooner than limit ms after now
  // (0 when one is due already). Right across a wrap of the tick count.
  uint32_t waitLimit(uint32_t limit, uint32_t now) EXCLUDES(timerLock);
  // Takes the requests due at now out of the list and appends their members
  // to due, in no particular order.
  void takeDue(uint32_t now, std::vector<PoolMember*>* due) EXCLUDES(timerLock);
  // The member is going: its requests are forgotten.
  void forget(const PoolMember* member) EXCLUDES(timerLock);
  // Every request is forgotten.
  void clear() EXCLUDES(timerLock);

 private:
  struct Timer {
    PoolMember* member;
    uint32_t due;  // tick count
  };
  // Never entered twice: nothing is called while it is held.
  tz_critical_section timerLock{tz_critical_section::kPlain};
  std::vector<Timer> timers GUARDED_BY(timerLock);
};
