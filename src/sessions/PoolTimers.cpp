// The socket pool's timed requests; see PoolTimers.h.
#include "sessions/PoolTimers.h"

#include <algorithm>

void PoolTimers::add(PoolMember* member, uint32_t due) {
  tz_lock_guard guard(timerLock);
  // Nothing checks for duplicates: a member may hold several requests, and each is handed out once
  // when it comes due.
  timers.push_back(Timer{member, due});
}

uint32_t PoolTimers::waitLimit(uint32_t limit, uint32_t now) {
  tz_lock_guard guard(timerLock);
  for (const Timer& timer : timers) {
    // Example: due 5 and now 0xFFFFFFFB give left 10, so a request past the wrap still counts as
    // ahead.
    int32_t left = static_cast<int32_t>(timer.due - now);  // right across a wrap
    limit = std::min(limit, left > 0 ? static_cast<uint32_t>(left) : 0u);
  }
  return limit;
}

void PoolTimers::takeDue(uint32_t now, std::vector<PoolMember*>* due) {
  tz_lock_guard guard(timerLock);
  for (size_t i = 0; i < timers.size();) {
    if (static_cast<int32_t>(timers[i].due - now) <= 0) {
      due->push_back(timers[i].member);
      // The last entry fills the gap and i stays put, so that entry is checked next; order is not
      // kept.
      timers[i] = timers.back();
      timers.pop_back();
    } else {
      i++;
    }
  }
}

void PoolTimers::forget(const PoolMember* member) {
  tz_lock_guard guard(timerLock);
  // Removes all of the member's requests, not just the first.
  timers.erase(std::remove_if(timers.begin(), timers.end(), [member](const Timer& t) { return t.member == member; }),
               timers.end());
}

void PoolTimers::clear() {
  tz_lock_guard guard(timerLock);
  timers.clear();
}
