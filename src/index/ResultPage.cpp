// Result pages.
#include "index/ResultPage.h"

#include <cstring>

void ResultPage::add(const uint8_t* digest, const uint8_t* block, uint32_t length, uint32_t availabilityAt,
                     uint32_t availability) {
  const size_t start = bytes_.size();
  starts_.push_back(static_cast<uint32_t>(start));
  bytes_.resize(start + 16 + length);
  uint8_t* out = bytes_.data() + start;
  memcpy(out, digest, 16);
  memcpy(out + 16, block, length);
  uint8_t* value = out + 16 + availabilityAt;
  for (int i = 0; i < 4; i++) value[i] = static_cast<uint8_t>(availability >> (8 * i));
}

void ResultPage::clear() {
  bytes_.clear();
  starts_.clear();
}
