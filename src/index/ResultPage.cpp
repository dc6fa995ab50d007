// Result pages.
#include "index/ResultPage.h"

#include <cstring>

void ResultPage::add(const uint8_t* digest, const uint8_t* block, uint32_t length) {
  const size_t start = bytes_.size();
  starts_.push_back(static_cast<uint32_t>(start));
  bytes_.resize(start + 16 + length);
  uint8_t* out = bytes_.data() + start;
  memcpy(out, digest, 16);
  memcpy(out + 16, block, length);
}

void ResultPage::clear() {
  bytes_.clear();
  starts_.clear();
}
