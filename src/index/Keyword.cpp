// Keyword hashing and the word cutter shared by filing and searching.
#include "index/Keyword.h"

#include <cstring>

#include "tzmin/string/tz_strings.h"

const char kKeywordDelimiters[] = " ,_-.(){}[]!?<>:\\/\t\n";

uint32_t keywordHash(const char* word) {
  // Unsigned arithmetic gives the wrap-around of the signed sums bit for bit; the right shifts
  // go through int32_t so that they copy the sign bit.
  uint32_t h = 0;
  for (const char* p = word; *p != '\0'; p++) {
    int32_t b = static_cast<int8_t>(tz_tolower(static_cast<unsigned char>(*p)));
    h += static_cast<uint32_t>(b);
    h += h << 10;
    h ^= static_cast<uint32_t>(static_cast<int32_t>(h) >> 6);
  }
  h += h << 3;
  h ^= static_cast<uint32_t>(static_cast<int32_t>(h) >> 11);
  h += h << 15;
  return h == 0 ? 1 : h;
}

KeywordWords::KeywordWords(const char* text) : text_(text ? text : ""), wordStart_(text_) {
  word_[0] = '\0';
}

bool KeywordWords::next() {
  while (!done_) {
    int end = tz_strtok(text_, kKeywordDelimiters, position_, word_, sizeof word_);
    if (end == 0) {  // only delimiters were left
      done_ = true;
      return false;
    }
    if (end < 0) {
      done_ = true;
      end = static_cast<int>(strlen(text_));
    } else {
      position_ = end;
    }
    // A run of exactly 255 bytes at the end of the text leaves an empty last piece.
    if (word_[0] != '\0') {
      wordStart_ = text_ + end - strlen(word_);
      return true;
    }
  }
  return false;
}
