// Building and reading the bytes of the wire protocol in black-box tests:
// integers little-endian, strings as a 16-bit length and the bytes. Plain
// values, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class WireWriter {
 public:
  WireWriter& u8(uint32_t value);
  WireWriter& u16(uint32_t value);
  WireWriter& u32(uint32_t value);
  // A 16-bit length, then the bytes.
  WireWriter& str(const std::string& text);
  WireWriter& raw(const std::string& bytes);

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads fields from the front of a byte string. A read past the end gives 0
// (or the empty text) and clears ok(), so a test can read a whole message and
// check once.
class WireReader {
 public:
  explicit WireReader(const std::string& bytes) : bytes_(bytes) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  std::string str();
  std::string raw(size_t count);

  bool ok() const { return ok_; }
  size_t left() const { return bytes_.size() - at_; }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  uint32_t number(size_t size);

  std::string bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};
