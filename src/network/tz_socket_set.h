// A set of sockets to wait on at once. Sockets register for readable,
// writable and exception (through tz_socket::addToSet); select waits on all
// of them and records which are ready; isSet answers for one socket in O(1).
// Built on epoll: no descriptor limit besides the process's open-file limit,
// and select's cost follows the number of ready sockets, not the number
// registered.
// Not synchronised: one thread registers and selects (the socket pool's);
// wake, rearm and waitSome may be called from any thread.
//
// A set made for shared waits (kSharedWaits) is waited on by many threads at
// once through waitSome instead of select: each report goes to one waiter,
// and its one-shot sockets (addOneShot) are then disarmed until the waiter
// that got the report rearms them, so no two threads serve one socket. Its
// wake-ups are counted: each one ends one waitSome.
#pragma once

#include <stdint.h>

#include <vector>

struct epoll_event;

// Mask bits of waits and sets.
const int TZ_READABLE = 1;
const int TZ_WRITABLE = 2;
const int TZ_EXCEPTION = 4;  // error, hang-up or urgent data

// What a shared wait (waitSome) got: a socket's report, with the tag it was
// registered or last rearmed with.
struct tz_socket_report {
  int handle = -1;
  uint32_t tag = 0;
  int bits = 0;  // mask bits
};

class tz_socket_set {
 public:
  enum Waits { kOneWaiter, kSharedWaits };
  explicit tz_socket_set(Waits waits = kOneWaiter);
  tz_socket_set(const tz_socket_set&) = delete;
  tz_socket_set& operator=(const tz_socket_set&) = delete;

  // Waits until a registered socket is ready for one of its registered bits,
  // at most timeoutMs (negative: no limit). Returns the number of ready
  // sockets, 0 when the time ran out, -1 on error. Afterwards isSet reports
  // this select's results.
  virtual int select(int timeoutMs);
  virtual ~tz_socket_set();
  // The mask bits for which handle was ready at the last select (0 for a
  // handle that was not, or that was removed since).
  virtual int isSet(int handle, int mask) const;

  // Registers handle for the mask bits. Registering a handle twice counts
  // twice: it stays registered for a bit until removed as often as added.
  // Used through tz_socket::addToSet.
  void add(int handle, int mask);
  // Registers handle, not registered yet, for the mask bits once: the first
  // select that finds it ready reports it, and then it reports nothing more
  // until rearm. Removed as a handle registered by add. Saves taking a busy
  // socket out of the set and putting it back: whoever serves it rearms it
  // when done.
  // The tag comes back with each of its reports (waitOne): it tells a report
  // of this registration from a late one of an earlier socket that had the
  // same descriptor.
  void addOneShot(int handle, int mask, uint32_t tag = 0);
  // Any thread: a handle registered by addOneShot reports once more, when it
  // is ready for the mask bits (at once if it is already). The mask may
  // differ from the one registered; it holds until the next rearm, and so
  // does the tag. Touches nothing of the set but the kernel's registration,
  // so the caller needs no lock; it alone must be serving the handle, so
  // that the handle stays registered and open meanwhile.
  void rearm(int handle, int mask, uint32_t tag = 0);
  // Takes one registration of handle away from each of the three bits, and
  // forgets its last result. Used through tz_socket::removeFromSet.
  void remove(int handle);
  // Number of handles registered for at least one bit.
  int registeredCount() const { return registered; }
  // False when the kernel refused the polling instance or its wake-up (no
  // descriptor left, for one): such a set never reports anything.
  bool isOpen() const { return epollHandle >= 0 && wakeHandle >= 0; }

  // Any thread: makes the select that is waiting, or else the next one,
  // return at once. A wake-up is not counted among the ready sockets, and
  // many wake-ups before a select cost one early return. In a set for
  // shared waits: ends one waitSome, now or the next one to come, per call.
  void wake();
  // Any thread, in a set for shared waits: waits at most timeoutMs (negative:
  // no limit) for reports, and takes up to max of those that are in. Returns
  // how many sockets reported (in reports); 0: the time ran out or a wake-up
  // ended the wait; -1: error. A wake-up among the reports is taken and not
  // returned. Touches nothing of the set but the kernel's, so it runs beside
  // the registering thread.
  int waitSome(int timeoutMs, tz_socket_report* reports, int max);
  // The handles the last select found ready (those for which isSet is not 0),
  // in the order the kernel reported them. Lets the caller visit only these.
  const std::vector<int>& readyHandles() const { return readyList; }

 private:
  // Per descriptor: the registered counts and the last select's result.
  struct Slot {
    uint32_t readCount = 0;
    uint32_t writeCount = 0;
    uint32_t exceptCount = 0;
    uint64_t readyRound = 0;  // the select round that readyBits belong to
    uint8_t readyBits = 0;
    bool inKernel = false;    // handle is in the epoll instance
    bool oneShot = false;     // registered by addOneShot: reports what rearm asked
    uint32_t tag = 0;         // a one-shot handle's tag (addOneShot)
  };

  int registeredMask(const Slot& slot) const;
  // Brings the epoll registration of handle in line with its counts.
  void sync(int handle, Slot& slot);

  int epollHandle;          // owned; -1 when epoll could not be created
  int wakeHandle;           // owned eventfd in the epoll instance; -1 when none
  std::vector<int> readyList;  // handles ready at the last select
  std::vector<Slot> slots;  // indexed by descriptor
  std::vector<epoll_event> events;
  uint64_t round = 1;       // incremented by every select
  int registered = 0;
};
