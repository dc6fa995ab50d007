// Length-prefixed strings on streams.
#include "tzmin/string/tz_wire_string.h"

#include <gtest/gtest.h>

#include <string>

#include "tz_test_support.h"
#include "tzmin/memory/tz_malloc.h"

namespace {

// The file name that the wire-string errors record as their location.
const char kStringSource[] = "tzmin\\string\\string";

std::string readText(tz_file* stream) {
  // readString returns heap text that the caller frees with tz_free.
  char* text = readString(stream);
  std::string result(text);
  tz_free(text);
  return result;
}

TEST(TzWireStringTest, ReadsLengthAndBytes) {
  // Each string is a 16-bit little-endian length and then that many bytes: 0, 0 gives "", and 3, 0
  // comes before "abc".
  ByteSource source({0, 0, 3, 0, 'a', 'b', 'c'});
  EXPECT_EQ("", readText(source.stream()));
  EXPECT_EQ("abc", readText(source.stream()));
}

TEST(TzWireStringTest, WrittenStringsReadBack) {
  ByteSink sink;
  std::string longest(65534, 'x');
  writeString(sink.stream(), "hello");
  writeString(sink.stream(), nullptr);
  writeString(sink.stream(), longest.c_str());
  // Each string costs 2 length bytes plus its text: "hello" takes 7, null is written as empty in
  // 2, and the 65534 x's take 65536.
  EXPECT_EQ(7u + 2u + 65536u, sink.stream()->size());
  sink.stream()->seek(0);
  EXPECT_EQ("hello", readText(sink.stream()));
  EXPECT_EQ("", readText(sink.stream()));
  EXPECT_EQ(longest, readText(sink.stream()));
}

TEST(TzWireStringTest, LengthFFFFIsRefused) {
  // A length of 0xFFFF is refused with the wire-string error.
  ByteSource source({0xFF, 0xFF, 'a'});
  expectRaised([&] { readString(source.stream()); }, "read string error", kStringSource, 50);
}

TEST(TzWireStringTest, LengthBeyondTheStreamIsAShortRead) {
  // Length 0xFFFE, which is 65534, is far more than the 2 bytes that follow, so the body read
  // raises readAll's error.
  ByteSource source({0xFE, 0xFF, 'a', 'b'});
  expectRaised([&] { readString(source.stream()); }, "readAll error", "tzmin\\file\\file", 44);
  // Nothing was consumed beyond the length.
  EXPECT_EQ(2u, source.stream()->tell());
}

// A stream without a known end, such as a socket.
class UnsizedStream : public tz_file {
 public:
  explicit UnsizedStream(std::vector<uint8_t> bytes) : source_(std::move(bytes)) {}
  // Reads pass through to a memory stream, while size and tell report 0, so the stream gives no
  // end to measure a length against.
  int read(void* buffer, int count) override { return source_.stream()->read(buffer, count); }
  int write(const void*, int) override { return 0; }
  uint32_t seek(uint32_t) override { return 0; }
  uint32_t size() override { return 0; }
  uint32_t tell() override { return 0; }

 private:
  ByteSource source_;
};

TEST(TzWireStringTest, ShortStringOnAnUnsizedStreamRaisesWithoutLeaking) {
  UnsizedStream stream({5, 0, 'a', 'b'});
  // Length 5 with only 2 bytes present raises readAll's error; a whole string on the same kind of
  // stream still reads back.
  expectRaised([&] { readString(&stream); }, "readAll error", "tzmin\\file\\file", 44);
  UnsizedStream whole({2, 0, 'o', 'k'});
  EXPECT_EQ("ok", readText(&whole));
}

TEST(TzWireStringTest, TooLongTextIsRefusedWithoutWriting) {
  ByteSink sink;
  // 65535 is one more than the longest length written above, 65534; the text is refused and
  // nothing reaches the stream.
  std::string tooLong(65535, 'x');
  expectRaised([&] { writeString(sink.stream(), tooLong.c_str()); }, "write string error", kStringSource, 78);
  EXPECT_EQ(0u, sink.stream()->size());
}

TEST(TzWireStringTest, ShortWriteIsAnError) {
  struct Case {
    uint32_t capacity;
    const char* why;
  };
  // Capacity 1 cuts the 2-byte length; capacity 4 holds the length but only 2 of the 4 text bytes;
  // both must raise the same error.
  for (const Case& c : {Case{1, "length cut"}, Case{4, "bytes cut"}}) {
    SCOPED_TRACE(c.why);
    uint8_t buffer[8];
    tz_memory_file fixed(buffer, c.capacity, 0);
    expectRaised([&] { writeString(&fixed, "abcd"); }, "write string error", kStringSource, 78);
  }
}

}  // namespace
