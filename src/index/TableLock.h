// The file index's reader-writer lock: any number of readers (searches, source requests) at
// once, or one writer (offers, departures). A writer that waits keeps new readers out, so that a
// steady stream of searches cannot hold offers and departures back for ever; readers that were
// waiting when a write ends go in before the next writer can shut them out again, so writers in a
// row cannot starve searches either. Writers work in short steps. Not re-entrant.
// Meets the standard's SharedMutex requirements (std::unique_lock, std::shared_lock); the index
// takes it through TableWriteHold and FileIndex::Hold, which the thread-safety analysis follows.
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

// Holds a TableLock exclusively for its lifetime. A writer that works in steps lets it go with
// unlock() and takes it again with lock() between them; the analysis checks that nothing guarded
// is touched meanwhile.
class SCOPED_CAPABILITY TableWriteHold {
 public:
  explicit TableWriteHold(TableLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~TableWriteHold() RELEASE() {
    if (held_) lock_.unlock();
  }
  TableWriteHold(const TableWriteHold&) = delete;
  TableWriteHold& operator=(const TableWriteHold&) = delete;

  // Lets the lock go for a while.
  void unlock() RELEASE() {
    lock_.unlock();
    held_ = false;
  }
  // Takes the lock again.
  void lock() ACQUIRE() {
    lock_.lock();
    held_ = true;
  }

 private:
  TableLock& lock_;  // borrowed; outlives the hold
  bool held_ = true;
};
