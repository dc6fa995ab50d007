// Round-trip times of one kind of request, in microseconds, and what a report
// needs from them: count, rate, percentiles. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LatencyLog {
 public:
  void add(int64_t micros) {
    samples_.push_back(micros);
    sorted_ = false;
  }
  size_t count() const { return samples_.size(); }
  // The value below which share (0 to 1) of the samples lie (nearest rank);
  // -1 without samples. Sorts the samples.
  int64_t percentile(double share);
  int64_t max();

 private:
  std::vector<int64_t> samples_;
  bool sorted_ = true;
};
