// A plain (not re-entrant) pthread mutex with Clang's thread-safety annotations, for the locks
// that a condition variable waits on: the critical section (tz_critical_section.h) keeps its
// mutex to itself. tz_mutex_guard holds one for the lifetime of a block.
// A wait (pthread_cond_wait on native()) leaves the mutex and takes it again before it returns;
// to the analysis the caller holds it throughout, which is what the code after the wait sees.
#pragma once

#include <pthread.h>

#include "tzmin/thread_annotations.h"

class CAPABILITY("mutex") tz_mutex {
 public:
  tz_mutex() { pthread_mutex_init(&mutex_, nullptr); }
  ~tz_mutex() { pthread_mutex_destroy(&mutex_); }
  tz_mutex(const tz_mutex&) = delete;
  tz_mutex& operator=(const tz_mutex&) = delete;

  void lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }
  // The mutex for a condition variable's wait, by a caller that holds it.
  pthread_mutex_t* native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

// Locks the mutex in the constructor and unlocks it in the destructor.
class SCOPED_CAPABILITY tz_mutex_guard {
 public:
  explicit tz_mutex_guard(tz_mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~tz_mutex_guard() RELEASE() { mutex_.unlock(); }
  tz_mutex_guard(const tz_mutex_guard&) = delete;
  tz_mutex_guard& operator=(const tz_mutex_guard&) = delete;

 private:
  tz_mutex& mutex_;  // borrowed; outlives the guard
};
