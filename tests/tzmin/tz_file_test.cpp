// Typed little-endian reads and writes, and their short-read errors.
#include "tzmin/file/tz_file.h"

#include <gtest/gtest.h>

#include "tz_test_support.h"

namespace {

// The file name that stream reads record as the location of their errors.
const char kFileSource[] = "tzmin\\file\\file";

TEST(TzFileTest, TypedReadsAreLittleEndian) {
  ByteSource source({1, 2, 0, 0, 0, 1, 0x7F, 0x00, 0x00, 0x80, 0x3F, 0xAB});
  tz_file* s = source.stream();
  // Bytes 1, 2 taken low byte first give 0x0201 = 513; the next four, 0, 0, 0, 1, give 0x01000000
  // = 16777216.
  EXPECT_EQ(513, s->read_16());
  EXPECT_EQ(16777216u, s->read_32());
  EXPECT_EQ(0x7Fu, s->read_8());
  // Bytes 00 00 80 3F taken low byte first form 0x3F800000, the IEEE single-precision bits of 1.0.
  EXPECT_FLOAT_EQ(1.0f, s->read_float());
  EXPECT_EQ(0xABu, s->read_8());
}

TEST(TzFileTest, TypedWritesAreLittleEndian) {
  ByteSink sink;
  tz_file* s = sink.stream();
  EXPECT_EQ(1, s->write_8(0x7F));
  EXPECT_EQ(2, s->write_16(513));
  EXPECT_EQ(4, s->write_32(0x01020304));
  EXPECT_EQ(4, s->write_float(1.0f));
  // 0x01020304 is stored as 4, 3, 2, 1, lowest byte first, and the float as 00 00 80 3F.
  EXPECT_EQ((std::vector<uint8_t>{0x7F, 1, 2, 4, 3, 2, 1, 0x00, 0x00, 0x80, 0x3F}), sink.bytes());
}

TEST(TzFileTest, ShortReadsRaiseTheirErrors) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::function<void(tz_file*)> read;
    const char* message;
    int line;
  };
  char buffer[8];
  // Each case offers fewer bytes than its read needs; read_float raises read_32's message and
  // location, while readAll raises its own.
  const Case cases[] = {
      {{}, [](tz_file* s) { s->read_8(); }, "read_8 error", 33},
      {{1}, [](tz_file* s) { s->read_16(); }, "read_16 error", 79},
      {{1, 2, 3}, [](tz_file* s) { s->read_32(); }, "read_32 error", 92},
      {{1, 2, 3}, [](tz_file* s) { s->read_float(); }, "read_32 error", 92},
      {{1, 2, 3}, [&](tz_file* s) { s->readAll(buffer, 4); }, "readAll error", 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ByteSource source(c.bytes);
    // Every case builds a fresh source, so no case sees the reads of an earlier one.
    expectRaised([&] { c.read(source.stream()); }, c.message, kFileSource, c.line);
  }
}

// Gives one byte per read, as a slow socket does.
class TrickleStream : public tz_file {
 public:
  explicit TrickleStream(std::string bytes) : bytes_(std::move(bytes)) {}
  int read(void* buffer, int count) override {
    // Hands out one byte per call, or 0 at the end or for a count of zero or less, so typed reads
    // must keep reading to collect all their bytes.
    if (count <= 0 || position_ >= bytes_.size()) return 0;
    static_cast<char*>(buffer)[0] = bytes_[position_++];
    return 1;
  }
  int write(const void*, int) override { return 0; }
  uint32_t seek(uint32_t) override { return 0; }
  uint32_t size() override { return 0; }
  uint32_t tell() override { return 0; }

 private:
  std::string bytes_;
  size_t position_ = 0;
};

TEST(TzFileTest, ReadsCollectBytesThatArriveInPieces) {
  TrickleStream s(std::string("\x01\x02\x03\x04\x05\x06xyz", 9));
  EXPECT_EQ(0x0201, s.read_16());
  // 03 04 05 06 taken low byte first make 0x06050403, gathered from four one-byte reads.
  EXPECT_EQ(0x06050403u, s.read_32());
  char text[3];
  s.readAll(text, 3);
  EXPECT_EQ("xyz", std::string(text, 3));
}

}  // namespace
