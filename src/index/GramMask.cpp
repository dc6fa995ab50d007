// Letter-pair masks.
#include "index/GramMask.h"

#include <cstring>
#include <string>

#include "index/CaseFold.h"

namespace {
inline unsigned lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

inline void addPair(uint64_t* bits, unsigned previous, unsigned current) {
  const unsigned bit = ((previous * 0x9Du) ^ (current * 0x3Bu) ^ (previous >> 3)) & 0xFFu;
  bits[bit >> 6] |= uint64_t(1) << (bit & 63);
}
}  // namespace

void GramMask::addText(const char* text) {
  if (text != nullptr) addText(text, strlen(text));
}

bool GramMask::addText(const char* text, size_t length) {
  if (text == nullptr || length == 0) return false;
  // ASCII inline; a text with other bytes is folded whole first (CaseFold.h), so that its pairs
  // are those of the text that searches compare.
  uint64_t pairs[4] = {};
  unsigned high = static_cast<unsigned char>(text[0]);
  unsigned previous = lower(static_cast<unsigned char>(text[0]));
  for (const char* p = text + 1, *end = text + length; p != end; p++) {
    high |= static_cast<unsigned char>(*p);
    const unsigned current = lower(static_cast<unsigned char>(*p));
    addPair(pairs, previous, current);
    previous = current;
  }
  if ((high & 0x80) != 0) {
    const std::string fold = foldedText(text, length);
    for (uint64_t& word : pairs) word = 0;
    for (size_t i = 1; i < fold.size(); i++) {
      addPair(pairs, static_cast<unsigned char>(fold[i - 1]), static_cast<unsigned char>(fold[i]));
    }
  }
  for (int i = 0; i < 4; i++) bits[i] |= pairs[i];
  return (high & 0x80) != 0;
}

void GramMask::fill() {
  for (uint64_t& word : bits) word = ~uint64_t(0);
}
