// BoolArray: bits, text form and the stream encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tzmin/BoolArray.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/tz_err.h"

namespace {

std::vector<uint8_t> encode(const BoolArray& bits) {
  // An empty stream that the write fills; the test frees its data itself afterwards.
  tz_memory_file stream(nullptr, 0, 64);
  bits.write(&stream);
  // tell() is where the write stopped, so only the written bytes are compared.
  std::vector<uint8_t> bytes(stream.data(), stream.data() + stream.tell());
  tz_free(stream.data());
  return bytes;
}

// bytes is a copy, and it lives for the whole read.
void decode(BoolArray& bits, std::vector<uint8_t> bytes) {
  tz_memory_file stream(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  bits.read(&stream);
}

std::string text(const BoolArray& bits) {
  // The buffer is prefilled with '?' so that the check below shows whether toText wrote the
  // terminating NUL in the last place.
  std::string buffer(static_cast<size_t>(bits.bitCount) + 1, '?');
  bits.toText(&buffer[0]);
  EXPECT_EQ('\0', buffer.back());
  buffer.pop_back();
  return buffer;
}

TEST(BoolArray, EncodingIsCountThenBufferWithItsSpareByte) {
  // Each case gives a bit count, the indexes to set and the expected encoding: the count in two
  // little-endian bytes, then the buffer, with bit i in byte i / 8 at bit i % 8 (bits 0 and 7 give
  // 0x81).
  struct Case {
    int32_t count;
    std::vector<int> set;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {}, {0x00, 0x00}},
      {8, {0, 7}, {0x08, 0x00, 0x81, 0x00}},
      {10, {9}, {0x0A, 0x00, 0x00, 0x02}},
      {3, {1}, {0x03, 0x00, 0x02}},
      {300,
       {299},
       [] {
         std::vector<uint8_t> b(2 + 38, 0);
         // 300 is 0x012C and needs 300 / 8 + 1 = 38 buffer bytes; bit 299 falls in byte 37 at bit
         // 3, which is 0x08.
         b[0] = 0x2C, b[1] = 0x01, b[2 + 37] = 0x08;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    BoolArray bits(c.count);
    for (int i : c.set) bits.set(i, true);
    EXPECT_EQ(c.bytes, encode(bits)) << c.count;
    EXPECT_EQ(static_cast<int>(c.bytes.size()), bits.encodedSize()) << c.count;

    // Starting from five bits shows that read replaces the earlier size.
    BoolArray back(5);
    decode(back, c.bytes);
    EXPECT_EQ(c.count, back.bitCount);
    EXPECT_EQ(text(bits), text(back));
    // Only an empty array has no buffer.
    EXPECT_EQ(c.count == 0, back.bits == nullptr);
  }
}

TEST(BoolArray, TruncatedEncodingIsRefused) {
  BoolArray bits;
  bool raised = false;
  try {
    decode(bits, {0x10, 0x00, 0xFF});  // 16 bits announce 3 bytes
  } catch (const tz_err&) {
    raised = true;
  }
  // read reports the short buffer by throwing tz_err.
  EXPECT_TRUE(raised);
}

TEST(BoolArray, BitsTextAndFill) {
  BoolArray bits(10);
  bits.set(0, true);
  bits.set(3, true);
  bits.set(3, false);
  bits.set(9, true);
  EXPECT_EQ("1000000001", text(bits));
  EXPECT_EQ(1, bits.get(9));
  EXPECT_EQ(0, bits.get(8));
  bits.setAll(true);
  EXPECT_EQ("1111111111", text(bits));
  // setAll fills whole bytes, so the bits past bitCount in the last byte are set as well.
  EXPECT_EQ(0xFF, bits.bits[1]);
  bits.setAll(false);
  EXPECT_EQ("0000000000", text(bits));
}

TEST(BoolArray, IndexesOutsideTheArrayReadZeroAndWriteNothing) {
  BoolArray bits(8);
  for (int i : {-1, 8, 9, 100000}) {
    bits.set(i, true);
    EXPECT_EQ(0, bits.get(i)) << i;
  }
  // Index 8 would land here, in the byte after the eight used bits.
  EXPECT_EQ(0, bits.bits[1]);  // the spare byte
  EXPECT_EQ("00000000", text(bits));
}

TEST(BoolArray, ResizeAndCopyFrom) {
  BoolArray bits(4);
  bits.setAll(true);
  bits.resize(12);
  // resize drops the contents: every bit was set before, and none is set after.
  EXPECT_EQ("000000000000", text(bits));
  bits.resize(0);
  EXPECT_EQ(nullptr, bits.bits);
  // An empty array encodes as its two count bytes alone.
  EXPECT_EQ(2, bits.encodedSize());
  bits.resize(-5);
  EXPECT_EQ(0, bits.bitCount);
  bits.resize(70000);  // beyond what the 16-bit count can carry
  EXPECT_EQ(BoolArray::maxBits, bits.bitCount);

  BoolArray source(5);
  source.set(4, true);
  // copyFrom takes the source's size as well as its bits.
  bits.copyFrom(source);
  EXPECT_EQ("00001", text(bits));
  BoolArray empty;
  bits.copyFrom(empty);
  EXPECT_EQ(0, bits.bitCount);
  EXPECT_EQ(nullptr, bits.bits);
}

}  // namespace
