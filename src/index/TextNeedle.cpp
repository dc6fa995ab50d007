// Linear-time case-blind substring search.
#include "index/TextNeedle.h"

#include <cstring>

#include "tzmin/string/tz_strings.h"

void TextNeedle::assign(const char* text) {
  text_ = tz_string(text ? text : "");
  text_.toLower();
  const char* p = text_.c_str();
  const int32_t m = text_.length();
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
  if (haystack == nullptr || length == 0) return false;
  const int32_t m = this->length();
  if (m == 0) return true;
  const char* p = text_.c_str();
  int32_t k = 0;
  for (const char* h = haystack, *end = haystack + length; h != end; h++) {
    // ASCII letters only, as tz_tolower (inline: this loop runs over every indexed text).
    const char c = *h >= 'A' && *h <= 'Z' ? static_cast<char>(*h + ('a' - 'A')) : *h;
    while (k > 0 && c != p[k]) k = failure_[k - 1];
    if (c == p[k] && ++k == m) return true;
  }
  return false;
}
