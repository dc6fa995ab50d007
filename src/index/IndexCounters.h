// What the file index refused, by kind, for the operator's metrics. Counted by the index's
// writers and by the readers of search expressions; read by any thread (relaxed loads).
#pragma once

#include <atomic>
#include <cstdint>

#include "index/SearchLimits.h"

struct IndexCounters {
  // Offers of a file that the same client (ID and port) already offers: the source is not added.
  std::atomic<uint64_t> repeatedSources{0};
  // Files ignored because their client already offers maxFilesPerClient files.
  std::atomic<uint64_t> filesOverClientLimit{0};
  // Files ignored because the index already holds maxFiles files.
  std::atomic<uint64_t> filesOverIndexLimit{0};
  // Records refused for holding more than maxTagsPerRecord tags.
  std::atomic<uint64_t> recordsWithTooManyTags{0};
  // Records refused for a tag longer than maxTagLength.
  std::atomic<uint64_t> recordsWithLongTag{0};
  // Offers whose record count was larger than the whole records they held (a client counts files
  // it leaves out): the records they held were filed.
  std::atomic<uint64_t> shortOffers{0};
  // The records those offers counted but did not hold.
  std::atomic<uint64_t> recordsShortOfCount{0};
  // Search expressions refused for their node count or size.
  SearchRefusals searches;
};

// Adds one to a counter.
inline void countRefusal(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
