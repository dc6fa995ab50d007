// Result pages.
#include "index/ResultPage.h"

#include <cstring>

// The start is noted before the resize so that recordLength can take each record's end from the
// next start; a single resize makes room for all three parts.
void ResultPage::add(const uint8_t* digest, const uint8_t* block, uint32_t length, const uint8_t* tail,
                     uint32_t tailLength) {
  const size_t start = bytes_.size();
  starts_.push_back(static_cast<uint32_t>(start));
  bytes_.resize(start + 16 + length + tailLength);
  uint8_t* out = bytes_.data() + start;
  memcpy(out, digest, 16);
  memcpy(out + 16, block, length);
  // Skipped with no tail, so the default null tail never reaches memcpy.
  if (tailLength != 0) memcpy(out + 16 + length, tail, tailLength);
}

void ResultPage::clear() {
  bytes_.clear();
  starts_.clear();
}
