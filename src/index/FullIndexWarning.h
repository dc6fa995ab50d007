// The operator's warning that the file index is full: at most one line a minute however many
// offers are refused meanwhile, each line with the files ignored since the line before and in all.
// The refusals themselves are counted where they happen (IndexCounters::filesOverIndexLimit); this
// only decides when to say so. Any thread: the common case (nothing new refused) is one relaxed
// load; deciding to write a line is serialised by a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "tzmin/threads/tz_critical_section.h"

class tz_log_sink;

class FullIndexWarning {
 public:
  static constexpr int64_t kIntervalMs = 60 * 1000;

  // Writes "File index full: ..." to log when refused (the count of files ignored for the cap
  // since start-up) has grown since the last line and no line was written in the kIntervalMs
  // before nowMs (a monotonic clock in milliseconds). maxFiles is the cap, for the text. Returns
  // whether it wrote a line.
  bool poll(uint64_t refused, uint32_t maxFiles, int64_t nowMs, tz_log_sink& log) EXCLUDES(lock_);

 private:
  // Refusals told in the lines so far: changed under lock_, read first without it.
  std::atomic<uint64_t> reported_{0};
  tz_critical_section lock_;
  bool warned_ GUARDED_BY(lock_) = false;  // a line was written
  int64_t lastMs_ GUARDED_BY(lock_) = 0;   // when
};
