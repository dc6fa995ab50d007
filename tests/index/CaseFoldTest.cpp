// Case folding of names and search words: UTF-8 folds by Unicode simple case folding, any other
// byte as ASCII does.
#include "index/CaseFold.h"

#include <gtest/gtest.h>

#include <string>

// Each case is checked three ways: the whole-string fold, the beyondAscii flag, and the
// byte-by-byte stream. The stream must produce exactly the bytes the whole-string fold returns,
// malformed sequences included.
TEST(CaseFoldTest, ValidUtf8FoldsByUnicodeAndOtherBytesStayAsTheyAre) {
  struct Case {
    const char* name;
    std::string text;
    std::string folded;
    bool beyondAscii;
  } cases[] = {
      {"ascii", "Hello World 42", "hello world 42", false},
      {"accented capitals", "CAF\xC3\x89 \xC3\x89T\xC3\x89", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9", true},
      {"already small", "caf\xC3\xA9", "caf\xC3\xA9", false},
      {"greek", "\xCE\xA3\xCE\x97\xCE\x9C\xCE\x91", "\xCF\x83\xCE\xB7\xCE\xBC\xCE\xB1", true},
      {"cyrillic", "\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80", true},
      {"kelvin sign to k", "\xE2\x84\xAA", "k", true},
      {"four bytes", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},  // Deseret capital to small
      {"sharp s stays (simple folding)", "STRA\xC3\x9F" "E", "stra\xC3\x9F" "e", false},
      {"cjk unchanged", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", false},
      {"latin-1 bytes", "\xC9T\xC9", "\xC9t\xC9", false},
      {"overlong", "\xC0\x81" "A", "\xC0\x81" "a", false},
      {"surrogate", "\xED\xA0\x80" "B", "\xED\xA0\x80" "b", false},
      {"cut sequence", "A\xC3", "a\xC3", false},
      {"nul inside", std::string("A\0\xC3\x89", 4), std::string("a\0\xC3\xA9", 4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Data and size are passed, not a C string, so the embedded NUL of "nul inside" does not end
    // the text and its later accented capital still folds.
    EXPECT_EQ(c.folded, foldedText(c.text.data(), c.text.size()));
    EXPECT_EQ(c.beyondAscii, foldsBeyondAscii(c.text.data(), c.text.size()));
    std::string streamed;
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(c.text.data());
    // The callback always returns true, so every byte is streamed and the call must report that it
    // ran to the end.
    EXPECT_TRUE(forEachFoldedByte(begin, begin + c.text.size(), [&](uint8_t b) {
      streamed += char(b);
      return true;
    }));
    EXPECT_EQ(c.folded, streamed);
  }
}

TEST(CaseFoldTest, EncodeAndDecodeAreInverse) {
  // Code points at both ends of each UTF-8 length are tried: 0x80 and 0x7FF take two bytes, 0x800
  // and 0xFFFF take three, 0x10000 and 0x10FFFF take four.
  for (uint32_t codePoint : {0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu, 0xE9u}) {
    uint8_t bytes[4];
    const int length = encodeUtf8(codePoint, bytes);
    uint32_t back = 0;
    // decodeUtf8 must consume exactly the bytes encodeUtf8 wrote and give back the same code
    // point.
    EXPECT_EQ(length, decodeUtf8(bytes, bytes + length, &back)) << codePoint;
    EXPECT_EQ(codePoint, back);
  }
}
