// Records as clients send them: every compact form of a tag is read into the plain form that
// every client reads, sizes of 4 GiB or more become `Size` and tag 0x3A, and compact forms are
// refused from a client that was not granted them.
#include <gtest/gtest.h>

#include <string>

#include "records/ClientMeta.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"

namespace {

const std::string kHead = std::string(16, '\xAB') + "\x01\x02\x03\x04" "\x05\x06";

std::string count(uint32_t n) { return std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)}; }

// The record's network form after reading bytes as a client's record; "refused" when not read.
std::string readBack(const std::string& bytes, bool compact) {
  std::string copy = bytes;
  tz_memory_file input(&copy[0], uint32_t(copy.size()), 0);
  ClientMeta record;
  if (!record.fromClient(&input, compact) || input.tell() != copy.size()) return "refused";
  tz_memory_file output(tz_malloc(64), 0, 256);
  output.seek(0);
  record.toNetwork(&output);
  std::string written(reinterpret_cast<char*>(output.data()), output.tell());
  tz_free(output.data());
  return written;
}

struct CompactCase {
  const char* name;
  std::string tags;   // as the client sends them, after the count
  uint32_t count;     // tags sent
  std::string plain;  // the tags read back, after the count
  uint32_t plainCount;
};

TEST(ClientTagTest, CompactFormsAreReadIntoThePlainForms) {
  const std::string nameTag = std::string("\x02\x01\x00\x01", 4);  // string, name 0x01
  const CompactCase cases[] = {
      {"string with one-byte name", std::string("\x82\x01\x03\x00" "abc", 7), 1,
       nameTag + std::string("\x03\x00" "abc", 5), 1},
      {"u16 Size", std::string("\x88\x02\xb8\x0b", 4), 1, std::string("\x03\x01\x00\x02\xb8\x0b\x00\x00", 8), 1},
      {"u8 tag 0x3A", std::string("\x89\x3a\x01", 3), 1, std::string("\x03\x01\x00\x3a\x01\x00\x00\x00", 8), 1},
      {"u32 with one-byte name", std::string("\x83\x03\x07\x00\x00\x00", 6), 1,
       std::string("\x03\x01\x00\x03\x07\x00\x00\x00", 8), 1},
      {"1-byte string", std::string("\x91\x01" "c", 3), 1, nameTag + std::string("\x01\x00" "c", 3), 1},
      {"16-byte string", std::string("\xa0\x01") + "sixteen letters!", 1,
       nameTag + std::string("\x10\x00", 2) + "sixteen letters!", 1},
      {"short string with a two-byte name", std::string("\x12\x02\x00" "ab" "hi", 7), 1,
       std::string("\x02\x02\x00" "ab" "\x02\x00" "hi", 9), 1},
      {"u64 Size that fits 32 bits", std::string("\x8b\x02\x10\x00\x00\x00\x00\x00\x00\x00", 10), 1,
       std::string("\x03\x01\x00\x02\x10\x00\x00\x00", 8), 1},
      {"u64 Size of 5,000,000,000", std::string("\x8b\x02\x00\xf2\x05\x2a\x01\x00\x00\x00", 10), 1,
       std::string("\x03\x01\x00\x02\x00\xf2\x05\x2a" "\x03\x01\x00\x3a\x01\x00\x00\x00", 16), 2},
      {"wide u64 of another name is left out", std::string("\x8b\x05\x00\x00\x00\x00\x01\x00\x00\x00", 10) +
       std::string("\x89\x02\x05", 3), 2, std::string("\x03\x01\x00\x02\x05\x00\x00\x00", 8), 1},
      {"plain forms as ever", std::string("\x03\x01\x00\x02\x05\x00\x00\x00", 8), 1,
       std::string("\x03\x01\x00\x02\x05\x00\x00\x00", 8), 1},
  };
  for (const CompactCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kHead + count(c.plainCount) + c.plain, readBack(kHead + count(c.count) + c.tags, true));
    // Without compact tags only the plain forms are read.
    const bool plainOnly = c.tags == c.plain;
    EXPECT_EQ(plainOnly ? kHead + count(c.plainCount) + c.plain : "refused",
              readBack(kHead + count(c.count) + c.tags, false));
  }
}

TEST(ClientTagTest, CompactRecordsCutShortOrOfUnknownTypesAreRefused) {
  for (const std::string& tags : {std::string("\x88\x02\xb8", 3), std::string("\xa0\x01" "short", 7),
                                  std::string("\x8b\x02\x00\x00", 4), std::string("\x82", 1),
                                  std::string("\x8c\x02\x00", 3), std::string("\xff\x01\x00", 3)}) {
    EXPECT_EQ("refused", readBack(kHead + count(1) + tags, true)) << testing::PrintToString(tags);
  }
}

}  // namespace
