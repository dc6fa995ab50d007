// Filters: the text syntax, refusing offered files, and the start-up reading of filter texts.
#include "index/FileFilter.h"

#include <gtest/gtest.h>

#include <memory>

#include "index/IndexSetup.h"
#include "index/IndexTestSupport.h"
#include "index/KeywordIndex.h"
#include "index/ScanIndex.h"

using namespace index_test;

namespace {

// The text form of a filter, or "null" when it does not parse.
std::string filterText(const char* text) {
  // parseFilter returns null on text it rejects. The unique_ptr frees any parsed Search before its
  // text is returned.
  std::unique_ptr<Search> search(parseFilter(text));
  return search ? textOf(*search) : "null";
}

// The digest is built from n twice, so each distinct n gives a distinct file.
File sized(uint32_t n, const char* name, uint32_t size) { return {digest(n, n), name, size}; }

// The record comes from the high-ID test client on port 1, with `type` added as a text tag.
ClientMeta* typed(const File& file, const char* type) {
  ClientMeta* record = fileRecord(file, kHighClient, 1);
  addText(record, kTagIdType, type);
  return record;
}

}  // namespace

// In the expected texts, special tag words appear as their one-byte id and plain words as
// themselves. '|' joins terms by "or" only when written without blanks around it.
TEST(FileFilterTest, SyntaxGivesTheseExpressions) {
  struct Case {
    const char* filter;
    const char* expression;
  } cases[] = {
      {"(#SIZE < 1000)|(#TYPE image)", "search(  ( \x02<1000 | \x03=image )  )"},
      {"(#SIZE < 1000) | (#TYPE image)", "search(  ( \x02<1000 & \x03=image )  )"},  // blanks: and
      {"(#SIZE < 1000)(#TYPE image)", "search( \x02<1000 )"},  // the second piece is an operator
      {"(a)!(b)x(c)", "search(  (  ( a ! b )  x c )  )"},
      {"(a)|", "search( a )"},  // a final operator has no effect
      {"(*)", "search( * )"},
      {"(*.mp3)", "search( * )"},
      {"(#FILENAME Divx)", "search( \x01=divx )"},
      {"(Word)", "search( word )"},
      {"(word )", "search( word )"},  // a single word followed by blanks
      {"(#FORMAT avi)", "search( \x04=avi )"},
      {"(#DESC Live)", "search( \x0B=live )"},
      {"(#AVAIL >= 3)", "search( \x15>=3 )"},
      {"(#SIZE <= 5)", "search( \x02<=5 )"},
      {"(#SIZE != -7)", "search( \x02!=-7 )"},
      {"(#SIZE ~ 9 extra words)", "search( \x02=9 )"},  // unknown comparison: equal; extra words ignored
      {"(#SIZE > 12abc)", "search( \x02>12 )"},
      {"(#SIZE >= 5000000000)", "search( \x02>=5000000000 )"},  // 4 GiB or more: a 64-bit limit
      {"(#SIZE > 4294967295)", "search( \x02>-1 )"},             // 32 bits, read as ever
      {"(#SIZE > x)", "search( \x02>0 )"},
      {"(bitrate > 128)", "search( bitrate>128 )"},  // any other word names its tag
      {"(#size image)", "search( #size=image )"},    // tag words keep their case
      {"no parentheses", "search( no=parentheses )"},
      {"(#FILENAME Divx )", "null"},  // two words and a blank: a third word is missing
      {"(a)|( )", "null"},            // a term without a word
      {"", "null"},
      {"()", "null"},
  };
  // The filter text is streamed on failure so the failing row can be named.
  for (const Case& c : cases) EXPECT_EQ(filterText(c.filter), c.expression) << c.filter;
}

// Term words match regardless of case: "Divx" finds "DIVX" inside a longer name but not "movie",
// and "(*)" matches any record.
TEST(FileFilterTest, TermWordsMatchAsSearchesDo) {
  std::unique_ptr<Search> divx(parseFilter("(#FILENAME Divx)"));
  Meta upper, other;
  nameRecord(&upper, "My.DIVX.movie");
  nameRecord(&other, "movie");
  EXPECT_TRUE(divx->matches(&upper));
  EXPECT_FALSE(divx->matches(&other));
  std::unique_ptr<Search> star(parseFilter("(*)"));
  EXPECT_TRUE(star->matches(&other));
}

// The limit 5000000000 lies between the two sizes: 2^32 + 1000 = 4294968296 is below it and 2^33 +
// 1000 = 8589935592 is above it. Only a comparison of whole 64-bit sizes separates them.
TEST(FileFilterTest, SizeLimitsOfFourGibibytesOrMoreCompareWholeSizes) {
  std::unique_ptr<Search> huge(parseFilter("(#SIZE >= 5000000000)"));
  Meta large, nearly;  // 2^33 + 1000 and 2^32 + 1000 bytes
  const uint32_t two = 2, one = 1;
  addNumber(&large, kTagIdSize, 1000);
  large.addTag(makeTag(kTagInt, "\x3A", &two));
  addNumber(&nearly, kTagIdSize, 1000);
  nearly.addTag(makeTag(kTagInt, "\x3A", &one));
  EXPECT_TRUE(huge->matches(&large));
  EXPECT_FALSE(huge->matches(&nearly));
}

// The parameter picks the index: false gives ScanIndex, true gives KeywordIndex. Both are used
// through the ScanIndex pointer, with the same filter refusing a size under 1000 or a type of
// "image".
class FilteredIndexTest : public ::testing::TestWithParam<bool> {
 protected:
  FilteredIndexTest() : index(GetParam() ? static_cast<ScanIndex*>(new KeywordIndex()) : new ScanIndex()) {
    index->init(13);
    index->addFilter(new FileFilter(parseFilter("(#SIZE < 1000)|(#TYPE image)")));
  }

  std::unique_ptr<ScanIndex> index;
};

// Traced: 999 < 1000 is refused; 1000 is kept because the comparison is strict; "Image" is refused
// because type words match regardless of case; "video" is kept. That leaves 2 files.
TEST_P(FilteredIndexTest, MatchingOffersAreRefused) {
  ClientMetaList list;
  list.add(fileRecord(sized(1, "small", 999), kHighClient, 1));
  list.add(fileRecord(sized(2, "large", 1000), kHighClient, 1));
  list.add(typed(sized(3, "picture", 5000), "Image"));
  list.add(typed(sized(4, "clip", 5000), "video"));
  index->addFiles(&list);
  // The list is emptied whether its records were taken or refused.
  EXPECT_EQ(list.metas.first(), nullptr);
  EXPECT_EQ(index->fileCount(), 2);
  EXPECT_FALSE(knows(*index, digest(1, 1)));
  EXPECT_TRUE(knows(*index, digest(2, 2)));
  EXPECT_FALSE(knows(*index, digest(3, 3)));
  EXPECT_TRUE(knows(*index, digest(4, 4)));
}

INSTANTIATE_TEST_SUITE_P(ScanAndKeyword, FilteredIndexTest, ::testing::Values(false, true));

// loadFilters pulls texts until the reader returns false (here at i == 3). Each parsed filter is
// echoed as its expression plus a line end, each bad text is reported as a line, and the count of
// filters added is returned.
TEST(FileFilterTest, StartUpEchoesGoodFiltersAndReportsBadOnes) {
  const std::vector<std::string> texts = {"(#SIZE < 1000)|(#TYPE image)", "(#FILENAME Divx )", "(*)"};
  KeywordIndex index;
  index.init(3);
  std::vector<std::string> printed;
  int added = loadFilters(
      &index,
      [&](int i, tz_string& text) {
        if (i >= int(texts.size())) return false;
        text = tz_string(texts[i].c_str());
        return true;
      },
      [&](FilterMessage kind, const char* text) {
        printed.push_back((kind == FilterMessage::kEcho ? "echo:" : "line:") + std::string(text));
      });
  EXPECT_EQ(added, 2);
  EXPECT_EQ(printed, (std::vector<std::string>{"echo:search(  ( \x02<1000 | \x03=image )  )\n",
                                               "line:Bad filter: (#FILENAME Divx )", "echo:search( * )\n"}));
  // Once "(*)" is loaded, every offer is refused, so the index stays empty.
  Client{kHighClient}.offer(index, {sized(1, "anything", 5000)});
  EXPECT_EQ(index.fileCount(), 0);  // "(*)" refuses everything
}
