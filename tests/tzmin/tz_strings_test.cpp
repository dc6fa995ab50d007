// String functions, the tokenizer and the owned text class.
#include "tzmin/string/tz_strings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Token {
  std::string text;
  int next;
};

// The buffer has at least 2 bytes so index 0 always exists and the rest is zeroed to read as a C
// string; its first byte stays "#" when tz_strtok writes nothing.
Token tokenAt(const char* text, const char* delimiters, int start, int size = 256) {
  // "#" marks a buffer left untouched.
  std::vector<char> buffer(size > 2 ? size : 2, '\0');
  buffer[0] = '#';
  int next = tz_strtok(text, delimiters, start, buffer.data(), size);
  return {buffer.data(), next};
}

TEST(TzStrtokTest, SplitsAtDelimiters) {
  struct Case {
    const char* text;
    const char* delimiters;
    int start;
    int size;
    const char* token;  // "#" = buffer untouched
    int next;
  };
  // Each case lists the token and the return: the index where a delimiter or a full buffer stopped
  // the token, -1 when the text ran out with room left, 0 when no token was found; "def" fills a
  // size-4 buffer, so 6 comes back and the next call gives "" and -1.
  const Case cases[] = {
      {"Hello OUT THere", " ", 0, 256, "Hello", 5},
      {"Hello OUT THere", " ", 5, 256, "OUT", 9},
      {"Hello OUT THere", " ", 9, 256, "THere", -1},
      {"Hello OUT THere", " ", -1, 256, "#", 0},
      {"  lead", " ", 0, 256, "lead", -1},
      {"word  ", " ", 4, 256, "#", 0},  // only delimiters left
      {"", " ", 0, 256, "", -1},
      {"abcdef", " ", 0, 4, "abc", 3},  // cut at size-1: the rest comes next
      {"abcdef", " ", 3, 4, "def", 6},
      {"abcdef", " ", 6, 4, "", -1},
      {"(a b)(c)", "()", 0, 256, "a b", 4},
      {"(a b)(c)", "()", 4, 256, "c", 7},
      {"(a b)(c)", "()", 7, 256, "#", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
    Token t = tokenAt(c.text, c.delimiters, c.start, c.size);
    EXPECT_EQ(c.token, t.text);
    EXPECT_EQ(c.next, t.next);
  }
}

// For "one two  three" the returns are 3, 7 and -1, the double space being skipped; the loop stops
// on 0 or after the token that returned -1, and the guard caps it at 10 rounds.
TEST(TzStrtokTest, LoopEndsAfterTheLastToken) {
  const char* text = "one two  three";
  std::vector<std::string> words;
  char word[16];
  int position = 0;
  for (int guard = 0; guard < 10; guard++) {
    int next = tz_strtok(text, " ", position, word, sizeof word);
    if (next == 0) break;
    words.push_back(word);
    position = next;
    if (position < 0) break;
  }
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), words);
}

TEST(TzStrtokTest, TinyBufferEndsTheWalk) {
  char one[1] = {'x'};
  // A one-byte buffer holds only the terminator, so no token fits: '\0' is written and 0 returned.
  EXPECT_EQ(0, tz_strtok("abc", " ", 0, one, 1));
  EXPECT_EQ('\0', one[0]);
}

TEST(TzStringsTest, ComparisonsGiveMinusOneZeroOrOne) {
  struct Case {
    int actual;
    int expected;
  };
  const char* same = "same";
  // Results are reduced to -1, 0 or 1; null sorts before "" and two nulls are equal; tz_memcmp
  // looks past an embedded zero, and with length 2 "abc" and "abd" compare equal.
  const Case cases[] = {
      {tz_strcmp("abc", "abd"), -1},
      {tz_strcmp("abd", "abc"), 1},
      {tz_strcmp("abc", "abc"), 0},
      {tz_strcmp("ab", "abc"), -1},
      {tz_strcmp(same, same), 0},
      {tz_strcmp(nullptr, nullptr), 0},
      {tz_strcmp(nullptr, ""), -1},
      {tz_strcmp("", nullptr), 1},
      {tz_strcmp("\x80", "a"), -1},  // signed characters
      {tz_stricmp("HeLLo", "hello"), 0},
      {tz_stricmp("a", "B"), -1},
      {tz_stricmp("_", "a"), 1},  // compared with "A"
      {tz_memcmp("ab\0x", "ab\0y", 4), -1},
      {tz_memcmp("abc", "abd", 2), 0},
      {tz_memicmp("ABC", "abc", 3), 0},
      {tz_memicmp("abD", "abc", 3), 1},
  };
  // An index loop lets each failure report which case it was.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    EXPECT_EQ(cases[i].expected, cases[i].actual) << "case " << i;
  }
}

TEST(TzStringsTest, SubstringSearches) {
  // An empty needle matches at the start of a non-empty haystack, but tz_strstr("", "") returns
  // null.
  const char* hay = "Hello World";
  EXPECT_EQ(hay + 6, tz_strstr(hay, "World"));
  EXPECT_EQ(nullptr, tz_strstr(hay, "world"));
  EXPECT_EQ(hay + 6, stristr(hay, "wORLD"));
  EXPECT_EQ(hay + 6, tz_strstr_lower(hay, "world"));
  EXPECT_EQ(nullptr, tz_strstr_lower(hay, "World"));  // the needle is not lower-cased
  EXPECT_EQ(nullptr, tz_strstr(hay, "Worlds"));
  EXPECT_EQ(nullptr, stristr("", "a"));
  EXPECT_EQ(nullptr, tz_strstr("", ""));
  EXPECT_EQ(hay, tz_strstr(hay, ""));
  EXPECT_EQ(hay, stristr(hay, ""));
  EXPECT_EQ(hay + 2, tz_strstr(hay, "llo"));
}

TEST(TzStringsTest, CopiesAndNumbers) {
  char buffer[8];
  // A size of 4 copies 3 characters and ends the copy with a terminator.
  EXPECT_STREQ("abc", tz_strncpy(buffer, "abcdef", 4));
  EXPECT_STREQ("ab", tz_strncpy(buffer, "ab", 8));
  tz_strcpy(buffer, "ab");
  EXPECT_STREQ("abcd", tz_strcat(buffer, "cd"));
  EXPECT_EQ(0, tz_strlen(nullptr));
  EXPECT_EQ(4, tz_strlen("abcd"));
  struct Case {
    const char* text;
    int value;
  };
  // tz_atoi reads an optional minus and the leading digits, stopping at the first other character,
  // and gives 0 when no digit comes first, even after a leading space.
  for (const Case& c : {Case{"123", 123}, Case{"-45x", -45}, Case{"x1", 0}, Case{"-", 0},
                        Case{"", 0}, Case{" 7", 0}, Case{"2147483647", 2147483647}}) {
    EXPECT_EQ(c.value, tz_atoi(c.text)) << c.text;
  }
  EXPECT_EQ('a', tz_tolower('A'));
  EXPECT_EQ('[', tz_tolower('['));
  EXPECT_EQ('Z', tz_toupper('z'));
  // Values outside ASCII, such as 0xE9, are returned unchanged.
  EXPECT_EQ(0xE9, tz_toupper(0xE9));
}

TEST(TzStringTest, OwnsCopiesOfItsText) {
  tz_string empty;
  // A default string holds a null text, while c_str gives "" in its place.
  EXPECT_EQ(nullptr, empty.text());
  EXPECT_TRUE(empty.empty());
  EXPECT_STREQ("", empty.c_str());
  char source[] = "Mixed Case";
  tz_string a(source);
  // Changing the source after construction leaves a as it was, so the constructor copied the text.
  source[0] = 'X';
  tz_string b(a);
  tz_string c;
  c = a;
  tz_string& same = a;  // a self-assignment that the compilers do not flag
  a = same;
  // Lower-casing b must not change a or c, which hold their own copies.
  b.toLower();
  EXPECT_STREQ("Mixed Case", a.text());
  EXPECT_STREQ("mixed case", b.text());
  EXPECT_STREQ("Mixed Case", c.text());
  EXPECT_EQ(10, c.length());
  // Assigning an empty string makes the text null again.
  c = empty;
  EXPECT_EQ(nullptr, c.text());
}

TEST(TzStringTest, CurrentDirectoryIsTheWorkingDirectory) {
  char expected[512];
  ASSERT_NE(nullptr, getcwd(expected, sizeof expected));
  // currentDirectory must give the same text as getcwd.
  EXPECT_STREQ(expected, currentDirectory().text());
}

}  // namespace
