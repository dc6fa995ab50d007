// The full index's warning (see FullIndexWarning.h).
#include "index/FullIndexWarning.h"

#include <cinttypes>

#include "tzmin/tz_log_sink.h"

bool FullIndexWarning::poll(uint64_t refused, uint32_t maxFiles, int64_t nowMs, tz_log_sink& log) {
  // This first check is without the lock, so the usual case of no new refusals costs one load.
  if (refused <= reported_.load(std::memory_order_relaxed)) return false;
  uint64_t since;
  {
    tz_lock_guard hold(lock_);
    const uint64_t reported = reported_.load(std::memory_order_relaxed);
    // The check is repeated under the lock, because another thread may have reported these
    // refusals meanwhile.
    if (refused <= reported || (warned_ && nowMs - lastMs_ < kIntervalMs)) return false;
    warned_ = true;
    lastMs_ = nowMs;
    reported_.store(refused, std::memory_order_relaxed);
    // For example, 10 reported before and 25 now gives since = 15.
    since = refused - reported;
  }
  log.printLine("File index full: it holds maxFiles=%" PRIu32 " files; %" PRIu64
                " offered files ignored since the last warning, %" PRIu64 " since start-up (clients stay connected)",
                maxFiles, since, refused);
  return true;
}
