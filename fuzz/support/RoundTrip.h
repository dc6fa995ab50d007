// Streams over the fuzz input and into memory, and the round-trip check of the record readers:
// what a reader accepted is written again, the writer's announced size must be what it writes,
// and reading those bytes back and writing them once more must give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/FuzzProcess.h"
#include "tzmin/file/tz_memory_file.h"

namespace fuzz {

// A read-only stream over borrowed bytes (which outlive it).
class Input {
 public:
  Input(const uint8_t* data, size_t size);
  Input(const Bytes& bytes) : Input(bytes.data(), bytes.size()) {}
  tz_file* stream() { return &file; }
  int64_t remaining() { return file.remaining(); }

 private:
  tz_memory_file file;
};

// A stream that grows as it is written; bytes() is what was written.
class Output {
 public:
  Output();
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  tz_file* stream() { return file; }
  Bytes bytes();

 private:
  tz_memory_file* file;  // owned, with its buffer
};

// Writes object with write; *ok receives write's result. The bytes written.
template <class T>
Bytes writtenBy(T& object, bool (T::*write)(tz_file*), bool* ok) {
  Output out;
  *ok = (object.*write)(out.stream());
  return out.bytes();
}

// object was read with read and the read succeeded. Its writing with write must succeed and give
// object.byteSize() + sizeOffset bytes (the byte size is that of the network form). Reading them
// into a new T must succeed and consume them all, and its writing must give the same bytes.
template <class T>
void requireStable(T& object, bool (T::*write)(tz_file*), bool (T::*read)(tz_file*), int64_t sizeOffset) {
  bool ok = false;
  Bytes once = writtenBy(object, write, &ok);
  require(ok, "an object that was read cannot be written");
  require(int64_t(object.byteSize()) + sizeOffset == int64_t(once.size()),
          "byteSize differs from what is written");
  T again;
  Input in(once);
  require((again.*read)(in.stream()), "what was written cannot be read back");
  require(in.remaining() == 0, "reading back leaves bytes unread");
  Bytes twice = writtenBy(again, write, &ok);
  require(ok && once == twice, "writing what was read back gives other bytes");
}

}  // namespace fuzz
