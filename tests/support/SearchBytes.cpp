// Search expressions in their wire form (see SearchBytes.h).
#include "support/SearchBytes.h"

#include "support/WireBytes.h"

namespace expr {

// Each node is its kind byte followed by its fields in WireWriter's encoding.
std::string term(const std::string& text) { return WireWriter().u8(1).str(text).bytes(); }

std::string tagString(const std::string& value, const std::string& tagName) {
  return WireWriter().u8(2).str(value).str(tagName).bytes();
}

std::string intCompare(uint32_t value, uint8_t op, const std::string& tagName) {
  return WireWriter().u8(3).u32(value).u8(op).str(tagName).bytes();
}

std::string intCompare64(uint64_t value, uint8_t op, const std::string& tagName) {
  // The 64-bit value goes as two 32-bit halves, low half first: 0x100000000 is written as 0, then
  // 1.
  return WireWriter().u8(8).u32(uint32_t(value)).u32(uint32_t(value >> 32)).u8(op).str(tagName).bytes();
}

// The whole node is the single kind byte 4, with no fields.
std::string all() { return std::string(1, '\x04'); }

std::string boolean(uint8_t op, const std::string& left, const std::string& right) {
  // The operator follows the kind byte, then both children's bytes as they are, so each child must
  // be a whole node.
  return WireWriter().u8(0).u8(op).raw(left).raw(right).bytes();
}

}  // namespace expr
