// The configuration file reader: line handling and lookup rules.
#include "server/IniFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TempFolder.h"
#include "tzmin/string/tz_string.h"

namespace {

// One lookup rule. value is compared only when found is true; otherwise the output must keep its
// earlier content.
struct LookupCase {
  const char* name;
  const char* content;
  const char* section;
  const char* key;
  bool found;
  const char* value;  // when found
};

// Section and key names compare ignoring case, but blanks around '=' stay part of the key and the
// value. The first '=' splits the line, and the first matching section and key win. Entries before
// any header belong to the nameless section "". A header name runs up to its last ']', and a '\r'
// ends the line's content.
const LookupCase kCases[] = {
    {"NamesIgnoreCase", "[Server]\nPORT=5000\n", "server", "port", true, "5000"},
    {"BlanksStayInKeys", "[server]\nport = 5000\n", "server", "port", false, ""},
    {"BlanksStayInValues", "[server]\nport = 5000\n", "server", "port ", true, " 5000"},
    {"FirstEqualsSplits", "[server]\na=b=c\n", "server", "a", true, "b=c"},
    {"EmptyValue", "[server]\nthisIP=\n", "server", "thisIP", true, ""},
    {"CommentIsSkipped", "[server]\n;port=1\nport=2\n", "server", "port", true, "2"},
    {"LineWithoutEqualsIsSkipped", "[server]\nport\nport=3\n", "server", "port", true, "3"},
    {"FirstKeyWins", "[server]\nport=1\nPort=2\n", "server", "port", true, "1"},
    {"FirstSectionWins", "[server]\na=1\n[SERVER]\nb=2\n", "server", "b", false, ""},
    {"EntriesBeforeAnyHeaderAreNameless", "a=1\n[server]\n", "", "a", true, "1"},
    {"NamelessEntriesAreNotInServer", "a=1\n[server]\n", "server", "a", false, ""},
    {"HeaderUsesTheLastBracket", "[ser]ver]junk\nk=v\n", "ser]ver", "k", true, "v"},
    {"HeaderBlanksStay", "[ server ]\nk=v\n", "server", "k", false, ""},
    {"HeaderWithoutBracketIsIgnored", "[server]\nk=1\n[other\nk2=2\n", "server", "k2", true, "2"},
    {"EmptyHeaderName", "[]\nk=v\n", "", "k", false, ""},
    {"CarriageReturnIsCut", "[server]\r\nport=7\r\n", "server", "port", true, "7"},
    {"TextAfterCarriageReturnIsCut", "[server]\nport=7\rjunk\n", "server", "port", true, "7"},
    {"LastLineWithoutLineFeed", "[server]\nport=8", "server", "port", true, "8"},
    {"MissingSection", "[other]\nport=1\n", "server", "port", false, ""},
};

class IniLookupTest : public ::testing::TestWithParam<LookupCase> {};

// Each case gets its own folder and file. The value starts as "untouched" so that a failed lookup
// can be seen to leave it alone.
TEST_P(IniLookupTest, FindsWhatTheRulesSay) {
  const LookupCase& c = GetParam();
  TempFolder folder;
  folder.write("test.ini", c.content);
  IniFile ini;
  ASSERT_TRUE(ini.open(folder.file("test.ini").c_str()));
  tz_string value("untouched");
  EXPECT_EQ(c.found, ini.getString(c.section, c.key, value));
  EXPECT_STREQ(c.found ? c.value : "untouched", value.c_str());
}

// The name generator uses each case's name, so a failure names the rule it broke. Google Test
// requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IniLookupTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(IniFileTest, MissingFileCannotBeOpened) {
  TempFolder folder;
  IniFile ini;
  EXPECT_FALSE(ini.open(folder.file("absent.ini").c_str()));
}

TEST(IniFileTest, LinesOverTheLimitAreRefusedWholeAndNamed) {
  // Cut in pieces, the second piece "k=v" would be read as an entry.
  TempFolder folder;
  folder.write("test.ini", "[server]\n;" + std::string(1022, 'x') + "k=v\nlong=" + std::string(1019, 'y') +
                               "\r\nfits=" + std::string(1018, 'z') + "\r\nlast=1");
  IniFile ini;
  ASSERT_TRUE(ini.open(folder.file("test.ini").c_str()));
  tz_string value;
  EXPECT_FALSE(ini.getString("server", "k", value));
  EXPECT_FALSE(ini.getString("server", "long", value)) << "1024 characters before CR LF";
  ASSERT_TRUE(ini.getString("server", "fits", value)) << "1023 characters before CR LF";
  EXPECT_EQ(1018u, strlen(value.c_str()));
  ASSERT_TRUE(ini.getString("server", "last", value)) << "a last line without its line feed";
  EXPECT_STREQ("1", value.c_str());
  // Only the two overlong lines produce problems. The message names tessarin.ini whatever file was
  // opened, and cuts the key to 64 characters: ";" plus 63 x's.
  ASSERT_EQ(2u, ini.problems().size());
  EXPECT_EQ("tessarin.ini line 2 (key \";" + std::string(63, 'x') + "\") is longer than 1023 characters; ignored",
            ini.problems()[0]);
  EXPECT_EQ("tessarin.ini line 3 (key \"long\") is longer than 1023 characters; ignored", ini.problems()[1]);
}

// getInt skips a leading blank, ignores trailing junk, and reads a non-number as 0 while still
// returning true. An overflowing number is clamped to INT32_MAX. A missing key returns false and
// leaves the variable alone.
TEST(IniFileTest, IntegersReadLikeAtoi) {
  TempFolder folder;
  folder.write("test.ini", "[server]\na= 42x\nb=-7\nc=abc\nd=99999999999\n");
  IniFile ini;
  ASSERT_TRUE(ini.open(folder.file("test.ini").c_str()));
  int32_t a = 0, b = 0, c = 5, d = 0, absent = 11;
  EXPECT_TRUE(ini.getInt("server", "a", a));
  EXPECT_TRUE(ini.getInt("server", "b", b));
  EXPECT_TRUE(ini.getInt("server", "c", c));
  EXPECT_TRUE(ini.getInt("server", "d", d));
  EXPECT_FALSE(ini.getInt("server", "e", absent));
  EXPECT_EQ(42, a);
  EXPECT_EQ(-7, b);
  EXPECT_EQ(0, c);
  EXPECT_EQ(INT32_MAX, d);
  EXPECT_EQ(11, absent);
}

// Only "true" in any case counts as true; a trailing blank already fails. getBool still returns
// true for every key that exists. value starts as the opposite of the expected result, so the
// write can be seen.
TEST(IniFileTest, OnlyTrueInAnyCaseIsTrue) {
  TempFolder folder;
  folder.write("test.ini", "[server]\na=True\nb=1\nc=yes\nd=TRUE \ne=tRuE\n");
  IniFile ini;
  ASSERT_TRUE(ini.open(folder.file("test.ini").c_str()));
  const struct {
    const char* key;
    bool expected;
  } cases[] = {{"a", true}, {"b", false}, {"c", false}, {"d", false}, {"e", true}};
  for (const auto& c : cases) {
    bool value = !c.expected;
    EXPECT_TRUE(ini.getBool("server", c.key, value)) << c.key;
    EXPECT_EQ(c.expected, value) << c.key;
  }
}

// getStringAt looks up "key[index]" with the same case rule as plain keys. An index with no entry
// returns false.
TEST(IniFileTest, IndexedKeysAreLookedUpWithBrackets) {
  TempFolder folder;
  folder.write("test.ini", "[server]\nWelcome[0]=a\nwelcome[1]=b\n");
  IniFile ini;
  ASSERT_TRUE(ini.open(folder.file("test.ini").c_str()));
  tz_string value;
  EXPECT_TRUE(ini.getStringAt("server", "welcome", 0, value));
  EXPECT_STREQ("a", value.c_str());
  EXPECT_TRUE(ini.getStringAt("server", "welcome", 1, value));
  EXPECT_STREQ("b", value.c_str());
  EXPECT_FALSE(ini.getStringAt("server", "welcome", 2, value));
}

// The settings check names lines: every entry and header knows its line, and
// the lines the reader skips are kept for it.
TEST(IniFileLinesTest, EntriesKnowTheirLinesAndSkippedLinesAreKept) {
  TempFolder folder;
  std::string overlong(1500, 'x');
  folder.write("t.ini", "; note\n[server]\r\nport=1\n\njunk\n[broken\n" + overlong + "=1\nk=v");
  IniFile ini;
  ASSERT_TRUE(ini.open(folder.file("t.ini").c_str()));
  ASSERT_EQ(2u, ini.sections().size());
  EXPECT_EQ(2, ini.sections()[1].line);
  EXPECT_EQ(3, ini.find("server", "port")->line);
  EXPECT_EQ(8, ini.find("server", "k")->line);
  ASSERT_EQ(3u, ini.skippedLines().size());
  EXPECT_EQ(5, ini.skippedLines()[0].line);
  EXPECT_EQ("junk", ini.skippedLines()[0].text);
  EXPECT_EQ(6, ini.skippedLines()[1].line);
  EXPECT_FALSE(ini.skippedLines()[1].overlong);
  // The 1500-character line is ignored whole.
  EXPECT_EQ(7, ini.skippedLines()[2].line);
  EXPECT_TRUE(ini.skippedLines()[2].overlong);
}

}  // namespace
