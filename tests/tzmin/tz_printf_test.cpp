// The formatted printer: conversions, skipped flags, and bounded buffers.
#include "tzmin/file/tz_printf.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tz_test_support.h"
#include "tzmin/string/tz_string.h"

namespace {

// Formats into a 256-byte buffer, keeping at most 255 characters, and copies the result out before
// the buffer goes away.
std::string print(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  tz_vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

class Point : public tz_printable {
 public:
  void print(tz_file* stream) const override { tz_fprintf(stream, "(%d,%d)", 3, -4); }
};

TEST(TzPrintfTest, ConversionsPrintTheirArguments) {
  tz_string name("name");
  Point point;
  const char* nullText = nullptr;
  const tz_printable* nullObject = nullptr;
  struct Case {
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      {print("plain text"), "plain text"},
      {print("100%%"), "100%"},
      {print("%c%c", 'o', 'k'), "ok"},
      {print("%d %i", 42, -42), "42 -42"},
      {print("%d", 0), "0"},
      {print("%d", INT_MIN), "-2147483648"},
      {print("%u", 4294967295u), "4294967295"},
      {print("%x", 0xBEEFu), "beef"},
      {print("%o", 8u), "10"},
      {print("%p", reinterpret_cast<void*>(0x1234abcdULL)), "1234abcd"},
      {print("[%s]", "text"), "[text]"},
      {print("[%s]", nullText), "[]"},
      {print("%S!", &name), "name!"},
      {print("%I", &point), "(3,-4)"},
      {print("%I", nullObject), "NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.actual);
}

TEST(TzPrintfTest, FlagsAndWidthsChangeNothing) {
  // Flags, width and precision are read and dropped, so 7 gets no padding, "x" no spaces, and 255
  // prints as plain "ff".
  EXPECT_EQ("7|x|ff", print("%-08d|%10s|%#.2x", 7, "x", 255u));
}

// %q prints nothing and consumes no argument, so the following %d still receives 5.
TEST(TzPrintfTest, UnknownLetterPrintsNothingAndTakesNoArgument) {
  // "l" is a conversion letter of its own here, so "%ld" prints "d".
  EXPECT_EQ("[]5 d", print("[%q]%d %ld", 5));
}

TEST(TzPrintfTest, FormatEndingInsideAConversionEndsTheOutput) {
  // The format ends after the flag and width, so the output stops at "abc".
  EXPECT_EQ("abc", print("abc%-12"));
}

TEST(TzPrintfTest, FprintfReturnsTheBytesItWrote) {
  ByteSink sink;
  EXPECT_EQ(5, tz_fprintf(sink.stream(), "%s", "hello"));
  // " -123456!" is 9 bytes: a space, 7 for the number, and "!".
  EXPECT_EQ(9, tz_fprintf(sink.stream(), " %d!", -123456));
  EXPECT_EQ("hello -123456!", sink.text());
}

TEST(TzPrintfTest, SnprintfKeepsSizeMinusOneCharacters) {
  char buffer[8] = "xxxxxxx";
  // Size 5 keeps 4 digits plus the terminator, returns 4, and leaves buffer[5] as it was.
  EXPECT_EQ(4, tz_snprintf(buffer, 5, "%d", 123456));
  EXPECT_STREQ("1234", buffer);
  EXPECT_EQ('x', buffer[5]);
  EXPECT_EQ(0, tz_snprintf(buffer, 1, "%d", 1));
  EXPECT_STREQ("", buffer);
  buffer[0] = 'y';
  // Size 0 writes nothing at all, not even a terminator.
  EXPECT_EQ(0, tz_snprintf(buffer, 0, "%d", 1));
  EXPECT_EQ('y', buffer[0]);
}

TEST(TzPrintfTest, SprintfTerminatesTheText) {
  char buffer[32];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(7, tz_sprintf(buffer, "%s=%u", "key", 123u));
  EXPECT_STREQ("key=123", buffer);
}

TEST(TzPrintfTest, StringFormatGrowsPastOneStep) {
  tz_string s;
  std::string big(1500, 'z');
  // The 1502 characters need more than one growth step; the later format replaces the text instead
  // of appending to it.
  s.format("<%s>", big.c_str());
  EXPECT_EQ("<" + big + ">", s.text());
  s.format("%d", 7);
  EXPECT_STREQ("7", s.text());
}

}  // namespace
