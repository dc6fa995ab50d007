// The case-blind substring search of text terms.
#include "index/TextNeedle.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextNeedleTest, FindsLowerCasedTextInAnyCase) {
  struct Case {
    const char* needle;
    const char* haystack;
    bool found;
  } cases[] = {
      {"foo", "xxFOOyy", true},   {"FOO", "foo", true},      {"aab", "aaab", true},
      {"abab", "abaabab", true},  {"abc", "ab", false},      {"abc", "abd abc", true},
      {"", "x", true},            {"", "", false},           {"x", "", false},
      {"b-o", "The.B-Of", true},  {"\xC9t", "\xC9T", true},  {"\xE9", "\xC9", false},  // Latin-1: ASCII only
      // UTF-8 folds by Unicode: both sides, any script; the Kelvin sign is a k.
      {"caf\xC3\xA9", "LE CAF\xC3\x89", true},   {"CAF\xC3\x89", "caf\xC3\xA9", true},
      {"\xCF\x83\xCE\xB7", "\xCE\xA3\xCE\x97\xCE\x9C", true},  {"ko", "\xE2\x84\xAAO", true},
      {"caf\xC3\xA9", "cafe", false},          {"\xC3\xA9", "\xC9", false},
  };
  for (const Case& c : cases) {
    TextNeedle needle(c.needle);
    EXPECT_EQ(needle.foundIn(c.haystack), c.found) << c.needle << " in " << c.haystack;
  }
  EXPECT_FALSE(TextNeedle("x").foundIn(nullptr));
  EXPECT_STREQ(TextNeedle("MiXed").c_str(), "mixed");
  EXPECT_EQ(TextNeedle("four").length(), 4);
}

TEST(TextNeedleTest, LongNearMissesAreSearchedInOnePass) {
  // A naive search would compare about a billion characters here.
  std::string haystack(65000, 'a');
  std::string text(32000, 'A');
  EXPECT_FALSE(TextNeedle((text + "b").c_str()).foundIn(haystack.c_str()));
  EXPECT_TRUE(TextNeedle(text.c_str()).foundIn((haystack + "b").c_str()));
}
