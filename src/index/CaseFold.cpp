// Case folding; see CaseFold.h.
#include "index/CaseFold.h"

#include <utf8proc.h>

#include <cstring>
#include <vector>

namespace {

// The simple case folding from utf8proc: its case folding where that gives one code point; where
// the full folding gives several (ß to "ss"), the lower-case form when that is not ASCII (ẞ to ß),
// else the code point itself (İ stays İ), which is what the simple folding keeps.
uint32_t simpleFold(uint32_t codePoint) {
  utf8proc_int32_t out[4];
  int boundary = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(codePoint), out, 4,
                                                     UTF8PROC_CASEFOLD, &boundary);
  if (n == 1) return static_cast<uint32_t>(out[0]);
  const utf8proc_int32_t lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(codePoint));
  return lower >= 0x80 ? static_cast<uint32_t>(lower) : codePoint;
}

// The folding of every code point of the Basic Multilingual Plane, where nearly all text lies:
// a lookup instead of utf8proc's property walk on each character the searches read.
class BasicPlaneFolds {
 public:
  BasicPlaneFolds() : folds_(0x10000) {
    for (uint32_t c = 0; c < 0x10000; c++) {
      const uint32_t fold = c >= 0xD800 && c <= 0xDFFF ? c : simpleFold(c);
      // Folds that leave the plane (none in today's tables) are computed on each use.
      folds_[c] = fold < 0x10000 ? static_cast<uint16_t>(fold) : kOutside;
    }
  }
  uint32_t fold(uint32_t c) const {
    const uint16_t fold = folds_[c];
    return fold != kOutside || c == kOutside ? fold : simpleFold(c);
  }

 private:
  static constexpr uint16_t kOutside = 0xFFFF;  // a noncharacter, which folds to itself
  std::vector<uint16_t> folds_;
};

const BasicPlaneFolds& basicPlane() {
  static const BasicPlaneFolds table;
  return table;
}

}  // namespace

uint32_t foldCodePoint(uint32_t codePoint) {
  if (codePoint < 0x80) return foldAscii(static_cast<uint8_t>(codePoint));
  if (codePoint < 0x10000) return basicPlane().fold(codePoint);
  return simpleFold(codePoint);
}

int decodeUtf8(const uint8_t* p, const uint8_t* end, uint32_t* codePoint) {
  const uint8_t c = p[0];
  const ptrdiff_t left = end - p;
  if (c < 0xC2) return 0;  // ASCII, a continuation byte, or an overlong lead
  if (c < 0xE0) {
    if (left < 2 || (p[1] & 0xC0) != 0x80) return 0;
    *codePoint = (uint32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    const uint32_t value = (uint32_t(c & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF)) return 0;  // overlong or a surrogate
    *codePoint = value;
    return 3;
  }
  if (c < 0xF5) {
    if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    const uint32_t value = (uint32_t(c & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
                           (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    if (value < 0x10000 || value > 0x10FFFF) return 0;
    *codePoint = value;
    return 4;
  }
  return 0;
}

int encodeUtf8(uint32_t codePoint, uint8_t* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<uint8_t>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
  return 4;
}

void appendFolded(const char* text, size_t length, std::string* out) {
  if (text == nullptr || length == 0) return;
  out->reserve(out->size() + length);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  forEachFoldedByte(p, p + length, [out](uint8_t c) {
    out->push_back(static_cast<char>(c));
    return true;
  });
}

bool hasHighBytes(const char* text, size_t length) {
  if (text == nullptr) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint8_t any = 0;
  for (size_t i = 0; i < length; i++) any |= p[i];
  return (any & 0x80) != 0;
}

bool foldsBeyondAscii(const char* text, size_t length) {
  if (!hasHighBytes(text, length)) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + length;
  while (p != end) {
    uint32_t codePoint;
    const int sequence = *p < 0x80 ? 0 : decodeUtf8(p, end, &codePoint);
    if (sequence == 0) {
      p++;
      continue;
    }
    if (foldCodePoint(codePoint) != codePoint) return true;
    p += sequence;
  }
  return false;
}
