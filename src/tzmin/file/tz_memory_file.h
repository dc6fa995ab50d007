// A byte stream over a memory buffer, fixed or growing by a step.
// The stream never frees its buffer: the owner frees data() with tz_free
// (after growth data() is the reallocated buffer).
#pragma once

#include <cstdint>

#include "tzmin/file/tz_file.h"

class tz_memory_file : public tz_file {
 public:
  // growStep 0: fixed buffer (writes are cut at capacity). The valid size
  // starts at capacity.
  tz_memory_file(void* buffer, uint32_t capacity, uint32_t growStep);
  ~tz_memory_file() override;

  int read(void* buffer, int count) override;
  int write(const void* buffer, int count) override;
  uint32_t seek(uint32_t position) override;
  uint32_t size() override;
  uint32_t tell() override;
  void* map(uint32_t offset, uint32_t count, int mode) override;
  bool unmap(void* p, uint32_t count) override;
  int64_t remaining() override;

  // A new stream over the same buffer, capacity, growth step and valid size,
  // at this stream's position (the caller deletes it). The two share the
  // buffer: only one of them may grow it.
  virtual tz_memory_file* clone();

  uint8_t* data() { return buffer_; }
  uint32_t capacity() const { return capacity_; }

 private:
  // Grows capacity by the smallest multiple of growStep that reaches need.
  void grow(uint64_t need);

  uint8_t* buffer_;   // not owned
  uint32_t capacity_;
  uint32_t position_ = 0;
  uint32_t growStep_;
  uint32_t size_;     // end of valid data
};
