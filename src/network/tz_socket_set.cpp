// The epoll-backed socket set; see tz_socket_set.h.
//
// The registered counts stand for the three registered arrays of a
// select-style set (a handle added twice is in an array twice), and the
// round-stamped readyBits stand for the three working arrays: a result
// belongs to the last select only when its round matches, so a select never
// has to clear the results of every socket.
#include "network/tz_socket_set.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "network/tz_net_errors.h"
#include "network/tz_poll_bits.h"
#include "tzmin/threads/tz_time.h"

namespace {
const size_t kMinEvents = 64;

// A registration's data: the descriptor in the low half, its tag in the high.
uint64_t eventData(int handle, uint32_t tag) {
  return static_cast<uint64_t>(tag) << 32 | static_cast<uint32_t>(handle);
}
int handleOf(const epoll_event& event) { return static_cast<int>(static_cast<uint32_t>(event.data.u64)); }

// epoll_wait for at most timeoutMs in all (negative: no limit), resumed after
// a signal. The number of events, or -1 on error.
int waitEvents(int epollHandle, epoll_event* events, int max, int timeoutMs) {
  uint32_t start = tz_tick_count();
  for (;;) {
    int remaining = timeoutMs < 0 ? -1 : timeoutMs;
    if (timeoutMs > 0) {
      uint32_t spent = tz_tick_count() - start;
      remaining = spent >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - spent;
    }
    int n = epoll_wait(epollHandle, events, max, remaining);
    tz_net_status status = tz_net_status_of(n);
    if (status == TZ_NET_DONE) return n;
    if (status != TZ_NET_INTERRUPTED) return -1;
  }
}

// Takes the wake-up's counter (all of it, or one count of a semaphore), if
// another waiter has not taken it already.
void takeWakeUp(int wakeHandle) {
  uint64_t count;
  while (::read(wakeHandle, &count, sizeof(count)) < 0 && tz_net_status_of(-1) == TZ_NET_INTERRUPTED) {
  }
}

}  // namespace

tz_socket_set::tz_socket_set(Waits waits)
    : epollHandle(epoll_create1(EPOLL_CLOEXEC)), wakeHandle(-1) {
  events.resize(kMinEvents);
  if (epollHandle < 0) return;
  // The wake-up: an eventfd that stays in the epoll instance for readable;
  // wake adds to its counter, select drains it. Shared waits take one count
  // each (a semaphore), so that each wake-up ends one wait.
  wakeHandle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | (waits == kSharedWaits ? EFD_SEMAPHORE : 0));
  if (wakeHandle < 0) return;
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.u64 = eventData(wakeHandle, 0);
  if (epoll_ctl(epollHandle, EPOLL_CTL_ADD, wakeHandle, &event) != 0) {
    ::close(wakeHandle);
    wakeHandle = -1;
  }
}

tz_socket_set::~tz_socket_set() {
  if (wakeHandle >= 0) ::close(wakeHandle);
  if (epollHandle >= 0) ::close(epollHandle);
}

void tz_socket_set::wake() {
  if (wakeHandle < 0) return;
  uint64_t one = 1;
  // A full counter (never reached in practice) still leaves the eventfd
  // readable, which is all a wake-up needs.
  while (::write(wakeHandle, &one, sizeof(one)) < 0 && tz_net_status_of(-1) == TZ_NET_INTERRUPTED) {
  }
}

int tz_socket_set::registeredMask(const Slot& slot) const {
  return (slot.readCount ? TZ_READABLE : 0) | (slot.writeCount ? TZ_WRITABLE : 0) |
         (slot.exceptCount ? TZ_EXCEPTION : 0);
}

void tz_socket_set::sync(int handle, Slot& slot) {
  if (epollHandle < 0) return;
  int mask = registeredMask(slot);
  if (mask == 0) {
    if (slot.inKernel) epoll_ctl(epollHandle, EPOLL_CTL_DEL, handle, nullptr);
    slot.inKernel = false;
    return;
  }
  epoll_event event = {};
  event.events = tz_poll_events_for(mask) | (slot.oneShot ? uint32_t(EPOLLONESHOT) : 0u);
  event.data.u64 = eventData(handle, slot.tag);
  int op = slot.inKernel ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(epollHandle, op, handle, &event) != 0) {
    // The kernel forgets a descriptor when it is closed; a handle closed while
    // registered and then reused needs ADD, and the reverse needs MOD.
    op = op == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (epoll_ctl(epollHandle, op, handle, &event) != 0) {
      slot.inKernel = false;
      return;
    }
  }
  slot.inKernel = true;
}

void tz_socket_set::add(int handle, int mask) {
  if (handle < 0 || (mask & (TZ_READABLE | TZ_WRITABLE | TZ_EXCEPTION)) == 0) return;
  if (static_cast<size_t>(handle) >= slots.size()) slots.resize(handle + 1);
  Slot& slot = slots[handle];
  bool wasRegistered = registeredMask(slot) != 0;
  if (mask & TZ_READABLE) slot.readCount++;
  if (mask & TZ_WRITABLE) slot.writeCount++;
  if (mask & TZ_EXCEPTION) slot.exceptCount++;
  if (!wasRegistered) registered++;
  sync(handle, slot);
}

void tz_socket_set::addOneShot(int handle, int mask, uint32_t tag) {
  if (handle < 0 || (mask & (TZ_READABLE | TZ_WRITABLE | TZ_EXCEPTION)) == 0) return;
  if (static_cast<size_t>(handle) >= slots.size()) slots.resize(handle + 1);
  if (registeredMask(slots[handle]) != 0) return;
  slots[handle].oneShot = true;
  slots[handle].tag = tag;
  add(handle, mask);
}

void tz_socket_set::rearm(int handle, int mask, uint32_t tag) {
  if (epollHandle < 0 || handle < 0) return;
  epoll_event event = {};
  event.events = tz_poll_events_for(mask) | uint32_t(EPOLLONESHOT);
  event.data.u64 = eventData(handle, tag);
  epoll_ctl(epollHandle, EPOLL_CTL_MOD, handle, &event);
}

void tz_socket_set::remove(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= slots.size()) return;
  Slot& slot = slots[handle];
  if (registeredMask(slot) == 0) return;
  if (slot.readCount) slot.readCount--;
  if (slot.writeCount) slot.writeCount--;
  if (slot.exceptCount) slot.exceptCount--;
  slot.readyBits = 0;
  if (registeredMask(slot) == 0) {
    registered--;
    slot.oneShot = false;
  }
  sync(handle, slot);
}

int tz_socket_set::select(int timeoutMs) {
  round++;
  readyList.clear();
  if (epollHandle < 0) return -1;
  // Room for every registered handle and the wake-up, so one call collects
  // all that are ready.
  size_t wanted = static_cast<size_t>(registered) + 1 > kMinEvents ? registered + 1 : kMinEvents;
  if (events.size() < wanted) events.resize(wanted);

  int n = waitEvents(epollHandle, events.data(), static_cast<int>(events.size()), timeoutMs);
  if (n < 0) return -1;

  int ready = 0;
  for (int i = 0; i < n; i++) {
    int handle = handleOf(events[i]);
    if (handle == wakeHandle) {
      takeWakeUp(wakeHandle);
      continue;
    }
    if (handle < 0 || static_cast<size_t>(handle) >= slots.size()) continue;
    Slot& slot = slots[handle];
    // A one-shot handle reports what its last rearm asked for, which the
    // kernel alone knows.
    int asked = slot.oneShot ? TZ_READABLE | TZ_WRITABLE | TZ_EXCEPTION : registeredMask(slot);
    int bits = tz_mask_from_poll_events(events[i].events) & asked;
    slot.readyRound = round;
    slot.readyBits = static_cast<uint8_t>(bits);
    if (bits) {
      ready++;
      readyList.push_back(handle);
    }
  }
  return ready;
}

int tz_socket_set::isSet(int handle, int mask) const {
  if (handle < 0 || static_cast<size_t>(handle) >= slots.size()) return 0;
  const Slot& slot = slots[handle];
  if (slot.readyRound != round) return 0;
  return slot.readyBits & mask;
}

int tz_socket_set::waitSome(int timeoutMs, tz_socket_report* reports, int max) {
  if (epollHandle < 0 || max < 1) return -1;
  const int kMaxEvents = 64;
  epoll_event taken[kMaxEvents];
  if (max > kMaxEvents) max = kMaxEvents;
  int n = waitEvents(epollHandle, taken, max, timeoutMs);
  if (n < 0) return -1;
  int count = 0;
  for (int i = 0; i < n; i++) {
    int handle = handleOf(taken[i]);
    if (handle == wakeHandle) {
      takeWakeUp(wakeHandle);  // one count: each wake-up ends one wait
      continue;
    }
    tz_socket_report& report = reports[count++];
    report.handle = handle;
    report.tag = static_cast<uint32_t>(taken[i].data.u64 >> 32);
    report.bits = tz_mask_from_poll_events(taken[i].events) & (TZ_READABLE | TZ_WRITABLE | TZ_EXCEPTION);
  }
  return count;
}
