// Keyword hashing and the word cutter shared by filing and searching.
#include "index/Keyword.h"

#include <cstring>

#include "index/CaseFold.h"
#include "tzmin/string/tz_strings.h"

namespace {

inline void mix(uint32_t& h, uint8_t c) {
  // Unsigned arithmetic gives the wrap-around of the signed sums bit for bit; the right shifts
  // go through int32_t so that they copy the sign bit.
  h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  h += h << 10;
  h ^= static_cast<uint32_t>(static_cast<int32_t>(h) >> 6);
}

inline uint32_t finish(uint32_t h) {
  h += h << 3;
  h ^= static_cast<uint32_t>(static_cast<int32_t>(h) >> 11);
  h += h << 15;
  return h == 0 ? 1 : h;
}

}  // namespace

uint32_t keywordHash(const char* word) { return keywordHash(word, strlen(word)); }

uint32_t keywordHash(const char* word, size_t length) {
  uint32_t h = 0;
  const char* p = word;
  const char* end = word + length;
  for (; p != end; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) break;  // the rest is folded as UTF-8 below
    mix(h, foldAscii(c));
  }
  if (p != end) {
    const uint8_t* rest = reinterpret_cast<const uint8_t*>(p);
    forEachFoldedByte(rest, reinterpret_cast<const uint8_t*>(end), [&h](uint8_t c) {
      mix(h, c);
      return true;
    });
  }
  return finish(h);
}

void addKeywordHashes(const char* text, size_t length, uint32_t* out, int* count, int maximum) {
  if (*count >= maximum) return;
  forEachKeyword(text, length, [&](const char* word, size_t wordLength) {
    const uint32_t hash = keywordHash(word, wordLength);
    for (int i = 0; i < *count; i++) {
      if (out[i] == hash) return true;
    }
    out[(*count)++] = hash;
    return *count < maximum;
  });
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
