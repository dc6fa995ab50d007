// The file index's reader-writer lock.
// The lock is built from a mutex and condition variables that the analysis cannot follow, so
// its own methods are not analysed; its callers are.
#include "index/TableLock.h"

void TableLock::lock() NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<std::mutex> hold(mutex_);
  waitingWriters_++;
  writers_.wait(hold, [this] { return !writing_ && reading_ == 0; });
  waitingWriters_--;
  writing_ = true;
}

void TableLock::unlock() NO_THREAD_SAFETY_ANALYSIS {
  std::lock_guard<std::mutex> hold(mutex_);
  writing_ = false;
  // Readers that queued before this write ended may now go in even if writers wait, so that
  // writers in a row do not shut them out for more than a step or two.
  writesDone_++;
  readers_.notify_all();
  writers_.notify_one();
}

void TableLock::lock_shared() NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<std::mutex> hold(mutex_);
  const uint64_t seen = writesDone_;
  readers_.wait(hold, [this, seen] { return !writing_ && (waitingWriters_ == 0 || writesDone_ != seen); });
  reading_++;
}

void TableLock::unlock_shared() NO_THREAD_SAFETY_ANALYSIS {
  std::lock_guard<std::mutex> hold(mutex_);
  if (--reading_ == 0 && waitingWriters_ != 0) writers_.notify_one();
}
