// The dotted IPv4 text: what reads as an address, what reads as an exact one, and the text
// written for a number.
#include "tzmin/string/tz_dotted_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TzDottedAddressTest, ReadsAsScanfReadsFourNumbersKeepingTheLowByteOfEach) {
  const struct {
    const char* text;
    uint32_t address;
    bool exact;
  } cases[] = {
      // Valid.
      {"1.2.3.4", 0x04030201u, true},
      {"0.0.0.0", 0u, true},
      {"255.255.255.255", 0xFFFFFFFFu, true},
      {"127.0.0.7", 0x0700007Fu, true},
      // Leading zeros: decimal all the same (not octal).
      {"01.002.003.004", 0x04030201u, true},
      {"010.0.0.1", 0x0100000Au, true},
      // Blanks and a sign before a number, as scanf's %d takes them.
      {" 1.2.3.4", 0x04030201u, true},
      {"1. 2.\t3.4", 0x04030201u, true},
      {"+1.2.3.4", 0x04030201u, true},
      {"-0.1.2.3", 0x03020100u, true},
      // Out of range: the low 8 bits, never exact.
      {"10.0.0.300", 0x2C00000Au, false},
      {"256.0.0.1", 0x01000000u, false},
      {"-1.0.0.1", 0x010000FFu, false},
      // Beyond the 64-bit range: held at its limit, then as an int (-1; 0 for the lower limit).
      {"99999999999999999999999.1.1.1", 0x010101FFu, false},
      {"-99999999999999999999999.1.1.1", 0x01010100u, true},
      // Within 64 bits, the number as an int: 4294967297 is 1 there.
      {"4294967297.0.0.1", 0x01000001u, true},
      // Too few parts, or a part that is no number.
      {"1.2.3", 0u, false},
      {"1.2", 0u, false},
      {"1", 0u, false},
      {"1.2.3.", 0u, false},
      {"1..2.3", 0u, false},
      {".1.2.3", 0u, false},
      {"a.b.c.d", 0u, false},
      {"name.example", 0u, false},
      {"1 .2.3.4", 0u, false},
      {"1.+.3.4", 0u, false},
      // Too many parts, trailing text: read, but not exact.
      {"1.2.3.4.5", 0x04030201u, false},
      {"1.2.3.4x", 0x04030201u, false},
      {"1.2.3.4 ", 0x04030201u, false},
      {"1.2.3.4\n", 0x04030201u, false},
      {"1.2.3.4:4661", 0x04030201u, false},
      // Empty.
      {"", 0u, false},
      {" ", 0u, false},
  };
  for (const auto& c : cases) {
    tz_dotted_read read = tz_read_dotted(c.text);
    EXPECT_EQ(c.address, read.address) << '"' << c.text << '"';
    EXPECT_EQ(c.exact, read.exact) << '"' << c.text << '"';
    EXPECT_EQ(c.address, tz_parse_dotted(c.text)) << '"' << c.text << '"';
  }
  EXPECT_EQ(0u, tz_parse_dotted(nullptr));
  EXPECT_FALSE(tz_read_dotted(nullptr).exact);
}

TEST(TzDottedAddressTest, WritesTheFirstNumberFromTheLowByteAndReadsBackTheSame) {
  const struct {
    uint32_t address;
    const char* text;
  } cases[] = {
      {0x04030201u, "1.2.3.4"},
      {0u, "0.0.0.0"},
      {0xFFFFFFFFu, "255.255.255.255"},
      {0x0100000Au, "10.0.0.1"},
      {0x80000000u, "0.0.0.128"},
  };
  for (const auto& c : cases) {
    char text[tz_dotted_size];
    memset(text, '#', sizeof text);
    EXPECT_EQ(text, tz_format_dotted(c.address, text));
    EXPECT_STREQ(c.text, text);
    tz_dotted_read read = tz_read_dotted(text);
    EXPECT_EQ(c.address, read.address) << text;
    EXPECT_TRUE(read.exact) << text;
  }
}

}  // namespace
