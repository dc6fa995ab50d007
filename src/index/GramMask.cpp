// Letter-pair masks.
#include "index/GramMask.h"

#include <cstring>

#include "index/CaseFold.h"

namespace {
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
  // ASCII inline; the pairs of a text with other bytes are taken again from its folded bytes
  // (CaseFold.h), so that they are those of the text that searches compare.
  uint64_t pairs[4] = {};
  unsigned high = static_cast<unsigned char>(text[0]);
  unsigned previous = foldAscii(static_cast<uint8_t>(text[0]));
  for (const char* p = text + 1, *end = text + length; p != end; p++) {
    high |= static_cast<unsigned char>(*p);
    const unsigned current = foldAscii(static_cast<uint8_t>(*p));
    addPair(pairs, previous, current);
    previous = current;
  }
  if ((high & 0x80) != 0) {
    for (uint64_t& word : pairs) word = 0;
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(text);
    bool first = true;
    forEachFoldedByte(begin, begin + length, [&](uint8_t current) {
      if (!first) addPair(pairs, previous, current);
      first = false;
      previous = current;
      return true;
    });
  }
  for (int i = 0; i < 4; i++) bits[i] |= pairs[i];
  return (high & 0x80) != 0;
}

void GramMask::fill() {
  for (uint64_t& word : bits) word = ~uint64_t(0);
}
