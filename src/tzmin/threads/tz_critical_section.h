// Critical section over a pthread mutex, and the scoped guard that enters it
// for the lifetime of a block. By default the section is re-entrant: a thread
// that already owns it may enter it again and must leave it as many times as it
// entered. A section made kPlain is not: entering it twice from one thread
// deadlocks, so a lock that never needs re-entry says so and costs less.
// Both carry Clang's thread-safety annotations (tzmin/thread_annotations.h).
// The analysis does not model re-entry: a function that enters a section it
// may already hold does so through a call, never twice in its own body.
#pragma once

#include <pthread.h>

#include "tzmin/thread_annotations.h"

class CAPABILITY("critical section") tz_critical_section {
 public:
  // Whether the owning thread may enter the section again.
  enum Kind { kRecursive, kPlain };
  explicit tz_critical_section(Kind kind = kRecursive);
  ~tz_critical_section();
  tz_critical_section(const tz_critical_section&) = delete;
  tz_critical_section& operator=(const tz_critical_section&) = delete;

  // Blocks until the calling thread owns the section (at once if it already
  // does and the section is recursive).
  void enter() ACQUIRE() { pthread_mutex_lock(&mutex); }
  // REQUIRES: the calling thread owns the section.
  void leave() RELEASE() { pthread_mutex_unlock(&mutex); }
  // Enters the section if no other thread owns it; true when entered.
  bool tryEnter() TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex) == 0; }

 private:
  pthread_mutex_t mutex;
};

// Enters the section in the constructor and leaves it in the destructor.
class SCOPED_CAPABILITY tz_lock_guard {
 public:
  explicit tz_lock_guard(tz_critical_section* section) ACQUIRE(section) : section(section) { section->enter(); }
  explicit tz_lock_guard(tz_critical_section& section) ACQUIRE(section) : section(&section) { section.enter(); }
  ~tz_lock_guard() RELEASE() { section->leave(); }
  tz_lock_guard(const tz_lock_guard&) = delete;
  tz_lock_guard& operator=(const tz_lock_guard&) = delete;

 private:
  tz_critical_section* section;  // borrowed; outlives the guard
};
