// A 256-bit summary of the adjacent byte pairs (bigrams) of texts, case-folded as text terms
// compare them (CaseFold.h). A record may keep the mask of its string tags' texts; a
// search expression yields the mask of the pairs that every record it can match must hold (and
// tells whether it must see every record: SearchNode::requiredGrams). A record whose mask lacks
// one of them cannot match, so a walk skips it without matching: the filter only ever spares
// work, it never excludes a match. The file index keeps each file's mask folded to 64 bits.
// Plain value; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

// A mask folded to 128 bits (pair bit b becomes bit b % 128): what the file index keeps of each
// file, sharper than 64 bits for twice the room.
struct Grams128 {
  uint64_t words[2] = {};

  // Whether this mask holds every pair of need.
  bool covers(const Grams128& need) const {
    return (need.words[0] & ~words[0]) == 0 && (need.words[1] & ~words[1]) == 0;
  }
  bool test(unsigned bit) const { return (words[bit / 64] >> (bit % 64)) & 1; }
  void set(unsigned bit) { words[bit / 64] |= uint64_t(1) << (bit % 64); }
  Grams128 operator&(const Grams128& other) const {
    return Grams128{{words[0] & other.words[0], words[1] & other.words[1]}};
  }
  Grams128 operator|(const Grams128& other) const {
    return Grams128{{words[0] | other.words[0], words[1] | other.words[1]}};
  }
  Grams128 operator~() const { return Grams128{{~words[0], ~words[1]}}; }
};

struct GramMask {
  uint64_t bits[4] = {};

  // Adds the pairs of a NUL-terminated text (nothing for null or a text shorter than 2).
  void addText(const char* text);
  // The same over length bytes. Returns whether the text holds a byte above 0x7F (only such a
  // text can fold beyond ASCII), which the walk over its bytes finds for free.
  bool addText(const char* text, size_t length);
  // The mask folded to 64 bits (pair bit b becomes bit b % 64): a mask that covers another
  // still covers it folded, so the folded masks filter the same way, less sharply, in 8 bytes.
  uint64_t folded() const { return bits[0] | bits[1] | bits[2] | bits[3]; }
  // The mask folded to 128 bits, the same way.
  Grams128 folded128() const { return Grams128{{bits[0] | bits[2], bits[1] | bits[3]}}; }
  // Every bit set (a file that no expression may skip).
  void fill();
  // Whether this mask holds every pair of need.
  bool covers(const GramMask& need) const {
    return (need.bits[0] & ~bits[0]) == 0 && (need.bits[1] & ~bits[1]) == 0 && (need.bits[2] & ~bits[2]) == 0 &&
           (need.bits[3] & ~bits[3]) == 0;
  }
  void unite(const GramMask& other) {
    for (int i = 0; i < 4; i++) bits[i] |= other.bits[i];
  }
  void intersect(const GramMask& other) {
    for (int i = 0; i < 4; i++) bits[i] &= other.bits[i];
  }
};
