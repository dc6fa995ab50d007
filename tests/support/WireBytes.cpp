// Little-endian byte building and reading (see WireBytes.h).
#include "support/WireBytes.h"

WireWriter& WireWriter::u8(uint32_t value) {
  // Only the low eight bits are kept; the wider writers call this once per byte.
  bytes_.push_back(static_cast<char>(value & 0xFF));
  return *this;
}

// Low byte first: 0x1234 becomes 34 12, and u32 repeats this for the upper half.
WireWriter& WireWriter::u16(uint32_t value) { return u8(value).u8(value >> 8); }

WireWriter& WireWriter::u32(uint32_t value) { return u16(value).u16(value >> 16); }

WireWriter& WireWriter::str(const std::string& text) { return u16(static_cast<uint32_t>(text.size())).raw(text); }

WireWriter& WireWriter::raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

uint32_t WireReader::number(size_t size) {
  // A short read moves the position to the end, so every later read also fails and ok() stays
  // false.
  if (left() < size) {
    ok_ = false;
    at_ = bytes_.size();
    return 0;
  }
  uint32_t value = 0;
  // Bytes 04 03 02 01 give 0x01020304.
  for (size_t i = 0; i < size; ++i) value |= uint32_t(uint8_t(bytes_[at_ + i])) << (8 * i);
  at_ += size;
  return value;
}

uint8_t WireReader::u8() { return static_cast<uint8_t>(number(1)); }

uint16_t WireReader::u16() { return static_cast<uint16_t>(number(2)); }

uint32_t WireReader::u32() { return number(4); }

std::string WireReader::str() { return raw(u16()); }

std::string WireReader::raw(size_t count) {
  if (left() < count) {
    ok_ = false;
    at_ = bytes_.size();
    return std::string();
  }
  std::string bytes = bytes_.substr(at_, count);
  at_ += count;
  return bytes;
}
