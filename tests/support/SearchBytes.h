// Search expressions in their wire form, for black-box tests: each function
// returns the bytes of one node with its children in prefix order, so
// expressions nest as calls: expr::both(expr::term("best"), expr::all()).
#pragma once

#include <cstdint>
#include <string>

namespace expr {

// Operators of a boolean node.
const uint8_t kAnd = 0;
const uint8_t kOr = 1;
const uint8_t kAndNot = 2;

// Operators of an integer comparison.
const uint8_t kEqual = 0;
const uint8_t kGreater = 1;
const uint8_t kLess = 2;
const uint8_t kGreaterOrEqual = 3;

// Kind 1: some string tag contains text (compared without regard to case).
std::string term(const std::string& text);
// Kind 2: the string tag tagName contains value.
std::string tagString(const std::string& value, const std::string& tagName);
// Kind 3: the integer tag tagName compared with value by op.
std::string intCompare(uint32_t value, uint8_t op, const std::string& tagName);
// Kind 8: the integer tag tagName compared with a 64-bit value by op (a size of 4 GiB or more).
std::string intCompare64(uint64_t value, uint8_t op, const std::string& tagName);
// Kind 4: matches every record.
std::string all();
// Kind 0: a boolean node over two complete expressions.
std::string boolean(uint8_t op, const std::string& left, const std::string& right);
inline std::string both(const std::string& left, const std::string& right) { return boolean(kAnd, left, right); }
inline std::string either(const std::string& left, const std::string& right) { return boolean(kOr, left, right); }

}  // namespace expr
