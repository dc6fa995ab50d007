// Helpers of the record tests: byte vectors from hex text, streams over them, streams that hide
// their end or refuse writes, and a capture of the record messages.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/tz_log_sink.h"

namespace records_test {

using Bytes = std::vector<uint8_t>;

// "03 01 00 02" -> {3, 1, 0, 2}; blanks between pairs are optional.
inline Bytes hex(const char* text) {
  Bytes bytes;
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      p++;
      continue;
    }
    bytes.push_back(uint8_t(digit(p[0]) * 16 + digit(p[1])));
    p += 2;
  }
  return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs write(stream) on a growing memory stream and returns the bytes it wrote; *result gets
// what write returned.
template <typename Write>
Bytes written(Write write, bool* result = nullptr) {
  tz_memory_file out(nullptr, 0, 64);
  bool ok = write(&out);
  if (result != nullptr) *result = ok;
  Bytes bytes(out.data(), out.data() + out.size());
  tz_free(out.data());
  return bytes;
}

// A memory stream over a copy of bytes, with a known end.
class Input {
 public:
  explicit Input(Bytes bytes) : bytes_(std::move(bytes)), file_(bytes_.data(), uint32_t(bytes_.size()), 0) {}
  tz_file* stream() { return &file_; }
  uint32_t consumed() { return file_.tell(); }

 private:
  Bytes bytes_;
  tz_memory_file file_;
};

// A stream over bytes that does not know its end, as a socket does.
class UnsizedInput : public tz_file {
 public:
  explicit UnsizedInput(Bytes bytes) : bytes_(std::move(bytes)) {}
  int read(void* buffer, int count) override {
    size_t n = std::min(size_t(count), bytes_.size() - at_);
    if (n != 0) memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return int(n);
  }
  int write(const void*, int) override { return -1; }
  uint32_t seek(uint32_t) override { return 0; }
  uint32_t size() override { return 0; }
  uint32_t tell() override { return 0; }

 private:
  Bytes bytes_;
  size_t at_ = 0;
};

// A stream that takes at most limit bytes, then refuses every write.
class ShortOutput : public tz_file {
 public:
  explicit ShortOutput(int limit) : limit_(limit) {}
  int read(void*, int) override { return 0; }
  int write(const void*, int count) override {
    int n = std::min(count, limit_);
    limit_ -= n;
    return n;
  }
  uint32_t seek(uint32_t) override { return 0; }
  uint32_t size() override { return 0; }
  uint32_t tell() override { return 0; }

 private:
  int limit_;
};

// Collects the record messages while it exists. Captures may nest: the newest one collects, and
// the one before takes over again when it ends.
class LogCapture : public tz_log_sink {
 public:
  LogCapture() {
    outer_ = current().exchange(this);
    previous_ = tz_set_default_log(this);
  }
  ~LogCapture() override {
    tz_set_default_log(previous_);
    current().store(outer_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every message in order, each prefixed by its kind: "L:" printLine, "P:" print, "V:" verbose.
  std::string all() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }
  void reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    text_.clear();
  }

 private:
  static std::atomic<LogCapture*>& current() {
    static std::atomic<LogCapture*> instance{nullptr};
    return instance;
  }
  void write(tz_log_kind kind, const char* message) override {
    LogCapture* self = current().load();
    if (self == nullptr) return;
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->text_ += kind == tz_log_kind::kLine ? "L:" : kind == tz_log_kind::kText ? "P:" : "V:";
    self->text_ += message;
  }

  std::mutex mutex_;
  std::string text_;
  tz_log_sink* previous_;
  LogCapture* outer_;
};

}  // namespace records_test
