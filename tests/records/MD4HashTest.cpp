// The digest's text form and its parsing.
#include <gtest/gtest.h>

#include <string>

#include "records/MD4Hash.h"
#include "tzmin/memory/tz_malloc.h"

namespace {

// Bytes 0 to 15 in order, so the text form is easy to predict: 000102...0f.
MD4Hash sequence() {
  MD4Hash hash;
  for (int i = 0; i < 16; i++) hash.bytes[i] = uint8_t(i);
  return hash;
}

TEST(MD4HashTest, NewHashIsSixteenZeroBytes) {
  MD4Hash hash;
  for (uint8_t b : hash.bytes) EXPECT_EQ(b, 0);
}

TEST(MD4HashTest, TextFormIsLowerCaseHexByteZeroFirst) {
  // toHex returns a new string, which must be freed with tz_free.
  char* text = toHex(sequence());
  EXPECT_STREQ(text, "000102030405060708090a0b0c0d0e0f");
  tz_free(text);
  MD4Hash hash;
  hash.bytes[0] = 0xAB;
  char buffer[kMD4HexLength + 1];
  // writeHex fills a caller buffer, which needs room for the terminator.
  writeHex(hash, buffer);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST(MD4HashTest, ParsesEitherCaseAndRoundTrips) {
  MD4Hash lower, upper;
  ASSERT_TRUE(fromHex(&lower, "000102030405060708090a0b0c0d0e0f"));
  ASSERT_TRUE(fromHex(&upper, "000102030405060708090A0B0C0D0E0F"));
  EXPECT_EQ(lower, sequence());
  EXPECT_EQ(upper, sequence());
}

TEST(MD4HashTest, RefusesWrongLengthsAndPairsWithoutALeadingDigit) {
  MD4Hash hash;
  EXPECT_FALSE(fromHex(&hash, "000102030405060708090a0b0c0d0e0"));    // 31
  EXPECT_FALSE(fromHex(&hash, "000102030405060708090a0b0c0d0e0f0"));  // 33
  EXPECT_FALSE(fromHex(&hash, ""));
  EXPECT_FALSE(fromHex(&hash, nullptr));
  // The space starts a pair, " 9", that has no leading digit, so the whole text is refused.
  EXPECT_FALSE(fromHex(&hash, "000102030405060708 90a0b0c0d0e0f"));
  EXPECT_FALSE(fromHex(&hash, "g00102030405060708090a0b0c0d0e0f"));
}

TEST(MD4HashTest, PairReadsItsLeadingDigitsOnly) {
  MD4Hash hash;
  // The pair "a " reads only its leading digit, giving 0x0A.
  ASSERT_TRUE(fromHex(&hash, "a 0102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(hash.bytes[0], 0x0A);
  // The pair "0x" reads as "0", giving 0x00; the next pair "ff" gives 0xFF.
  ASSERT_TRUE(fromHex(&hash, "0xff02030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(hash.bytes[0], 0x00);
  EXPECT_EQ(hash.bytes[1], 0xFF);
}

TEST(MD4HashTest, EqualityComparesAllBytes) {
  MD4Hash a = sequence(), b = sequence();
  EXPECT_EQ(a, b);
  // Flipping only the lowest bit of the last byte is enough to make the hashes differ.
  b.bytes[15] ^= 1;
  EXPECT_NE(a, b);
}

}  // namespace
