// Linear-time case-blind substring search.
#include "index/TextNeedle.h"

#include <cstring>

#include "index/CaseFold.h"

void TextNeedle::assign(const char* text) {
  // Null is stored as an empty needle, and length() then gives 0.
  text_ = text != nullptr ? tz_string(foldedText(text, strlen(text)).c_str()) : tz_string("");
  const char* p = text_.c_str();
  const int32_t m = text_.length();
  // failure_ has one slot per byte of the folded text, so length() equals text_.length().
  failure_.assign(static_cast<size_t>(m), 0);
  for (int32_t i = 1, k = 0; i < m; i++) {
    while (k > 0 && p[i] != p[k]) k = failure_[k - 1];
    if (p[i] == p[k]) k++;
    failure_[i] = k;
  }
}

bool TextNeedle::foundIn(const char* haystack) const {
  return haystack != nullptr && foundIn(haystack, strlen(haystack));
}

bool TextNeedle::foundIn(const char* haystack, size_t length) const {
  // An empty haystack returns false even for an empty needle, as the header states.
  if (haystack == nullptr || length == 0) return false;
  const int32_t m = this->length();
  if (m == 0) return true;
  const char* p = text_.c_str();
  int32_t k = 0;
  const char* h = haystack;
  const char* end = haystack + length;
  for (; h != end; h++) {
    // ASCII inline (this loop runs over every indexed text); the rest of a text that holds other
    // bytes goes through the Unicode folding below.
    if (static_cast<unsigned char>(*h) >= 0x80) break;
    const char c = static_cast<char>(foldAscii(static_cast<uint8_t>(*h)));
    while (k > 0 && c != p[k]) k = failure_[k - 1];
    if (c == p[k] && ++k == m) return true;
  }
  // The whole haystack was ASCII and the needle never completed.
  if (h == end) return false;
  const bool found = !forEachFoldedByte(reinterpret_cast<const uint8_t*>(h), reinterpret_cast<const uint8_t*>(end),
                                        [&](uint8_t folded) {
                                          const char c = static_cast<char>(folded);
                                          while (k > 0 && c != p[k]) k = failure_[k - 1];
                                          // The callback returns false once the match completes,
                                          // which ends the walk. found is the negation of
                                          // forEachFoldedByte's result.
                                          return !(c == p[k] && ++k == m);
                                        });
  return found;
}
