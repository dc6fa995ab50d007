// The text of a text term, held case-folded (CaseFold.h) and prepared for a substring search that takes time
// linear in the length of the text searched (a Knuth-Morris-Pratt table, made when the text is
// set). Searches and offered names both come from clients and may be 64 KiB long; a naive search
// would let one request hold the file index for seconds.
// Not synchronised: set once, then read-only (any number of threads may search).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tzmin/string/tz_string.h"

class TextNeedle {
 public:
  TextNeedle() = default;
  explicit TextNeedle(const char* text) { assign(text); }

  // Copies text, folds its case (CaseFold.h) and prepares the search.
  void assign(const char* text);

  const char* c_str() const { return text_.c_str(); }
  int length() const { return static_cast<int>(failure_.size()); }

  // Whether haystack, case-folded as the text is, contains this text. An empty or null
  // haystack contains nothing; an empty needle is contained in every other text. Allocates
  // nothing.
  bool foundIn(const char* haystack) const;
  // The same over length bytes (a text without its NUL; it holds none).
  bool foundIn(const char* haystack, size_t length) const;

 private:
  tz_string text_;                // case-folded
  std::vector<int32_t> failure_;  // failure_[i]: longest proper border of text_[0..i]
};
