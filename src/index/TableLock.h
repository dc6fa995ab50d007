// The file index's reader-writer lock: any number of readers (searches, source requests) at
// once, or one writer (offers, departures). A writer that waits keeps new readers out, so that a
// steady stream of searches cannot hold offers and departures back for ever; readers that were
// waiting when a write ends go in before the next writer can shut them out again, so writers in a
// row cannot starve searches either. Writers work in short steps. Not re-entrant.
// Meets the standard's SharedMutex requirements (std::unique_lock, std::shared_lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tzmin/thread_annotations.h"

class CAPABILITY("mutex") TableLock {
 public:
  TableLock() = default;
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();
  void lock_shared() ACQUIRE_SHARED();
  void unlock_shared() RELEASE_SHARED();

 private:
  std::mutex mutex_;                 // guards the three fields below
  std::condition_variable readers_;  // readers wait here for writers to finish
  std::condition_variable writers_;  // writers wait here for the lock to be free
  int reading_ = 0;                  // readers holding the lock
  int waitingWriters_ = 0;
  bool writing_ = false;
  uint64_t writesDone_ = 0;          // writes ended so far
};
