// Round-trip times (see LatencyLog.h).
#include "loadgen/LatencyLog.h"

#include <algorithm>
#include <cmath>

int64_t LatencyLog::percentile(double share) {
  if (samples_.empty()) return -1;
  if (!sorted_) std::sort(samples_.begin(), samples_.end());
  sorted_ = true;
  // Nearest rank: 10 samples at share 0.95 give rank ceil(9.5) = 10, the largest; share 0 is
  // clamped up to rank 1.
  size_t rank = static_cast<size_t>(std::ceil(share * samples_.size()));
  if (rank == 0) rank = 1;
  if (rank > samples_.size()) rank = samples_.size();
  return samples_[rank - 1];
}

int64_t LatencyLog::max() {
  if (samples_.empty()) return -1;
  return *std::max_element(samples_.begin(), samples_.end());
}
