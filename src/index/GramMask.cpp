// Letter-pair masks.
#include "index/GramMask.h"

#include <cstring>

namespace {
inline unsigned lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
}  // namespace

void GramMask::addText(const char* text) {
  if (text != nullptr) addText(text, strlen(text));
}

void GramMask::addText(const char* text, size_t length) {
  if (text == nullptr || length == 0) return;
  unsigned previous = lower(static_cast<unsigned char>(text[0]));
  for (const char* p = text + 1, *end = text + length; p != end; p++) {
    const unsigned current = lower(static_cast<unsigned char>(*p));
    const unsigned bit = ((previous * 0x9Du) ^ (current * 0x3Bu) ^ (previous >> 3)) & 0xFFu;
    bits[bit >> 6] |= uint64_t(1) << (bit & 63);
    previous = current;
  }
}

void GramMask::fill() {
  for (uint64_t& word : bits) word = ~uint64_t(0);
}
