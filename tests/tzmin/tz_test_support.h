// Helpers of the support library's stream tests: byte buffers as memory
// streams, and catching a raised error with its recorded location.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/tz_err.h"

// The message and the location that an operation raised.
struct RaisedError {
  bool raised = false;
  std::string message;
  std::string file;
  int line = 0;
};

inline RaisedError raisedBy(const std::function<void()>& operation) {
  RaisedError result;
  try {
    operation();
  } catch (const tz_err& e) {
    result.raised = true;
    result.message = e.message();
    const char* file = nullptr;
    tz_last_error_location(&file, &result.line);
    result.file = file ? file : "";
  }
  return result;
}

inline void expectRaised(const std::function<void()>& operation, const std::string& message,
                         const std::string& file, int line) {
  RaisedError e = raisedBy(operation);
  EXPECT_TRUE(e.raised) << "expected " << message;
  EXPECT_EQ(message, e.message);
  EXPECT_EQ(file, e.file);
  EXPECT_EQ(line, e.line);
}

// A readable stream over a copy of some bytes.
class ByteSource {
 public:
  explicit ByteSource(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), stream_(bytes_.data(), static_cast<uint32_t>(bytes_.size()), 0) {}
  tz_memory_file* stream() { return &stream_; }

 private:
  std::vector<uint8_t> bytes_;
  tz_memory_file stream_;
};

// A growing memory stream that frees its buffer and shows what was written.
class ByteSink {
 public:
  ByteSink() : stream_(nullptr, 0, 64) {}
  ~ByteSink() { tz_free(stream_.data()); }
  tz_memory_file* stream() { return &stream_; }
  std::vector<uint8_t> bytes() { return std::vector<uint8_t>(stream_.data(), stream_.data() + stream_.size()); }
  std::string text() { return std::string(reinterpret_cast<const char*>(stream_.data()), stream_.size()); }

 private:
  tz_memory_file stream_;
};
