// Case folding of the texts that searches compare: names and search words are UTF-8 (the bytes a
// client has on its disk), so every valid UTF-8 sequence folds by Unicode simple case folding
// (utf8proc's tables: "CAFÉ" folds to "café", "ÉTÉ" to "été"), while a byte that does not start
// a valid sequence (a name in an older 8-bit encoding) folds as an ASCII byte does: A-Z to a-z,
// every other byte unchanged. ASCII text folds exactly as it always has.
// No state but a table made once on first use (thread-safe); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How every byte below 0x80 folds: A-Z to a-z, the rest unchanged. Inline: the search loops run
// it over every indexed byte.
inline uint8_t foldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

// The simple case folding of a Unicode scalar value.
uint32_t foldCodePoint(uint32_t codePoint);

// Decodes the UTF-8 sequence at p (before end): its length (2 to 4) with *codePoint set, or 0
// when the bytes there are no valid multi-byte sequence (an ASCII byte also gives 0).
int decodeUtf8(const uint8_t* p, const uint8_t* end, uint32_t* codePoint);
// Writes codePoint as UTF-8 into out (room for 4) and returns the bytes written.
int encodeUtf8(uint32_t codePoint, uint8_t* out);

// Appends the folded form of length bytes of text to out.
void appendFolded(const char* text, size_t length, std::string* out);
inline std::string foldedText(const char* text, size_t length) {
  std::string out;
  appendFolded(text, length, &out);
  return out;
}
// Whether text holds a byte above 0x7F (only such a text can fold beyond ASCII).
bool hasHighBytes(const char* text, size_t length);
// Whether folding text changes more than its ASCII letters: some valid UTF-8 sequence in it folds
// to another code point ("É", the Kelvin sign). Such a text may match a search word whose bytes
// it does not hold in any ASCII case.
bool foldsBeyondAscii(const char* text, size_t length);

// Feeds the folded bytes of a text, one at a time, to sink (a callable taking a uint8_t and
// returning true to go on); returns false when sink stopped. Allocates nothing: the search loops
// run it over every text they look at.
template <typename Sink>
bool forEachFoldedByte(const uint8_t* p, const uint8_t* end, Sink&& sink) {
  while (p != end) {
    const uint8_t c = *p;
    if (c < 0x80) {
      if (!sink(foldAscii(c))) return false;
      p++;
      continue;
    }
    uint32_t codePoint;
    const int length = decodeUtf8(p, end, &codePoint);
    if (length == 0) {
      if (!sink(c)) return false;
      p++;
      continue;
    }
    uint8_t out[4];
    const int written = encodeUtf8(foldCodePoint(codePoint), out);
    for (int i = 0; i < written; i++) {
      if (!sink(out[i])) return false;
    }
    p += length;
  }
  return true;
}
