// Search expressions: reading, matching, keyword extraction and text forms.
#include "index/Search.h"

#include <gtest/gtest.h>

#include "index/BoolNode.h"
#include "index/MatchAllNode.h"
#include "index/SN_IntTagCompare.h"
#include "index/StringTermNode.h"
#include "index/TagStringNode.h"
#include "index/IndexTestSupport.h"
#include "records/MetaTagInt.h"

using namespace index_test;
using records_test::operator+;

namespace {

// A record with one "Size" tag.
void sizeRecord(Meta* record, uint32_t size) { addNumber(record, kTagIdSize, size); }

// The wire form of SN_IntTagCompare on "Size".
Bytes sizeCompare(uint32_t value, uint8_t op) {
  // The layout is kind 03, the value as four bytes low first, the operator byte, then the tag name
  // as length-prefixed text of one byte, 0x02. That name is what the text form prints before the
  // operator.
  Bytes bytes = hex("03");
  for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(value >> (8 * i)));
  bytes.push_back(op);
  return bytes + hex("01 00 02");
}

// count and-nodes nested down their left side, over match-all leaves.
Bytes nestedAnds(int count) {
  // The expression is count bool headers (kind 0, op 0) in prefix order, then count + 1 match-all
  // leaves. For example, count 2 gives 00 00 00 00 04 04 04, which is and(and(*, *), *), with a
  // depth of 3.
  Bytes bytes(size_t(count) * 2, 0);  // kind 0, op 0 (and), count times
  bytes.insert(bytes.end(), size_t(count) + 1, 4);
  return bytes;
}

// A leaf counts as depth 1 and a missing child as 0.
int depthOf(const SearchNode* node) {
  if (node == nullptr) return 0;
  if (node->kind != kNodeBool) return 1;
  const BoolNode* b = static_cast<const BoolNode*>(node);
  return 1 + std::max(depthOf(b->left), depthOf(b->right));
}

}  // namespace

// Kind 01 is followed by the length 3 as two bytes, low first, then the text. The text is stored
// lower-cased, so it matches "xxFOOyy". A Name that is empty, or a record with only a Size, does
// not match.
TEST(SearchTest, TextTermIsReadLowerCasedAndMatchesAnyCase) {
  Search search;
  ASSERT_TRUE(parse(&search, hex("01 03 00") + text("Foo")));
  ASSERT_EQ(search.root->kind, kNodeStringTerm);
  EXPECT_STREQ(static_cast<StringTermNode*>(search.root)->text.c_str(), "foo");

  Meta named, empty, numbered;
  nameRecord(&named, "xxFOOyy");
  addText(&empty, kTagIdName, "");
  sizeRecord(&numbered, 100);
  EXPECT_TRUE(search.matches(&named));
  EXPECT_FALSE(search.matches(&empty));
  EXPECT_FALSE(search.matches(&numbered));
}

TEST(SearchTest, TagTermLooksOnlyAtItsTag) {
  Search search;
  // The term looks only in the tag named by the trailing length-prefixed name. A record whose Name
  // is "jpeg" therefore does not match.
  ASSERT_TRUE(parse(&search, hex("02 04 00") + text("JPEG") + hex("01 00 04")));  // Format contains jpeg
  Meta format, name;
  addText(&format, kTagIdFormat, "image/jpeg");
  nameRecord(&name, "jpeg");
  EXPECT_TRUE(search.matches(&format));
  EXPECT_FALSE(search.matches(&name));
}

// 0xFFFFFFFF and 0x80000000 are negative as 32-bit signed values, but they still compare greater
// than 1000.
TEST(SearchTest, SizeComparisonIsUnsigned) {
  Meta huge, big, small;
  sizeRecord(&huge, 4294967295u);
  sizeRecord(&big, 0x80000000u);
  sizeRecord(&small, 10);

  Search greater;  // 03 E8 03 00 00 01 01 00 02: "Size" > 1000
  ASSERT_TRUE(parse(&greater, hex("03 E8 03 00 00 01 01 00 02")));
  EXPECT_TRUE(greater.matches(&huge));
  EXPECT_TRUE(greater.matches(&big));
  EXPECT_FALSE(greater.matches(&small));

  Search less;
  ASSERT_TRUE(parse(&less, sizeCompare(5000, kCompareLess)));
  EXPECT_FALSE(less.matches(&big));
  EXPECT_TRUE(less.matches(&small));

  Search underTop;  // an upper limit of 0xFFFFFFFF (-1 on the wire)
  ASSERT_TRUE(parse(&underTop, sizeCompare(0xFFFFFFFFu, kCompareLessOrEqual)));
  EXPECT_TRUE(underTop.matches(&small));
  EXPECT_TRUE(underTop.matches(&huge));
  // The limit is stored as -1 and printed as -1, yet matching compares unsigned, so 0xFFFFFFFF <=
  // limit holds.
  EXPECT_EQ(static_cast<SN_IntTagCompare*>(underTop.root)->value, -1);
  EXPECT_EQ(textOf(underTop), "search( \x02<=-1 )");
}

TEST(SearchTest, EachComparisonOperator) {
  struct Case {
    uint8_t op;
    bool below, equal, above;  // tag value 9, 10, 11 against 10
  } cases[] = {
      {kCompareEqual, false, true, false},       {kCompareGreater, false, false, true},
      {kCompareLess, true, false, false},        {kCompareGreaterOrEqual, false, true, true},
      {kCompareLessOrEqual, true, true, false},  {kCompareNotEqual, true, false, true},
  };
  for (const Case& c : cases) {
    Search search;
    ASSERT_TRUE(parse(&search, sizeCompare(10, c.op)));
    Meta below, equal, above;
    sizeRecord(&below, 9);
    sizeRecord(&equal, 10);
    sizeRecord(&above, 11);
    EXPECT_EQ(search.matches(&below), c.below) << int(c.op);
    EXPECT_EQ(search.matches(&equal), c.equal) << int(c.op);
    EXPECT_EQ(search.matches(&above), c.above) << int(c.op);
  }
}

// The record has Size tags of 5 and 500. One tag over 100 is enough to match.
TEST(SearchTest, AnyIntegerTagOfTheNameMaySatisfy) {
  Search search;
  ASSERT_TRUE(parse(&search, sizeCompare(100, kCompareGreater)));
  Meta record;
  sizeRecord(&record, 5);
  sizeRecord(&record, 500);
  EXPECT_TRUE(search.matches(&record));
}

TEST(SearchTest, BoolOperatorsFollowTheirTable) {
  // Left: the name holds "a"; right: the name holds "b".
  struct Case {
    uint8_t op;
    bool none, leftOnly, rightOnly, both;
  } cases[] = {
      {kOpAnd, false, false, false, true},        {kOpOr, false, true, true, true},
      {kOpAndNot, false, true, false, false},     {kOpXor, false, true, true, false},
      {kOpNotLeftAnd, false, false, true, false},
  };
  for (const Case& c : cases) {
    Search search;
    Bytes bytes = hex("00");
    bytes.push_back(c.op);
    // A bool node is its kind byte 00 and the operator byte, followed by the left and then the
    // right child. The upper-case names still match the lower-case terms.
    ASSERT_TRUE(parse(&search, bytes + termBytes("a") + termBytes("b")));
    Meta none, leftOnly, rightOnly, both;
    nameRecord(&none, "x");
    nameRecord(&leftOnly, "A");
    nameRecord(&rightOnly, "B");
    nameRecord(&both, "AB");
    EXPECT_EQ(search.matches(&none), c.none) << int(c.op);
    EXPECT_EQ(search.matches(&leftOnly), c.leftOnly) << int(c.op);
    EXPECT_EQ(search.matches(&rightOnly), c.rightOnly) << int(c.op);
    EXPECT_EQ(search.matches(&both), c.both) << int(c.op);
  }
}

// Both children match every record, so "left and not right" never holds.
TEST(SearchTest, AndNotOverMatchAllIsNeverTrue) {
  Search search;
  ASSERT_TRUE(parse(&search, hex("00 02 04 04")));
  Meta record;
  EXPECT_FALSE(search.matches(&record));
}

TEST(SearchTest, UnknownOperatorsMatchNothingAndAreReportedOnce) {
  LogCapture log;
  Search boolSearch, compareSearch;
  // Operator 7 on a bool node and operator 9 on a comparison are unknown. They match nothing, and
  // three rounds of matching still log each message once.
  ASSERT_TRUE(parse(&boolSearch, hex("00 07 04 04")));
  ASSERT_TRUE(parse(&compareSearch, sizeCompare(1, 9)));
  Meta record;
  sizeRecord(&record, 1);
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(boolSearch.matches(&record));
    EXPECT_FALSE(compareSearch.matches(&record));
  }
  EXPECT_EQ(log.all(), "P:Unknown Operation in SearchP:Unknown Operation in SN_IntTagCompare");
  // In the text form, "ER" stands in place of the unknown operator, followed by the value 1.
  EXPECT_EQ(textOf(compareSearch), "search( \x02" "ER1 )");
}

TEST(SearchTest, UnreadableExpressionsAreRefused) {
  const char* cases[] = {
      "05",                      // unknown kind
      "00 00 04 05",             // unknown kind as a child
      "00 00 04",                // missing right child
      "01 05 00 61",             // text shorter than its length
      "03 E8 03",                // truncated comparison
      "",                        // nothing at all
  };
  for (const char* bytes : cases) {
    Search search;
    // Every refusal must leave no expression behind.
    EXPECT_FALSE(parse(&search, hex(bytes))) << bytes;
    EXPECT_EQ(search.root, nullptr) << bytes;
  }
}

TEST(SearchTest, NestingBeyondTheLimitIsRefused) {
  Search search;
  // kMaxSearchDepth - 1 nested ands make a tree of depth kMaxSearchDepth, which is taken. One more
  // level is refused.
  EXPECT_TRUE(parse(&search, nestedAnds(kMaxSearchDepth - 1)));
  EXPECT_EQ(depthOf(search.root), kMaxSearchDepth);
  EXPECT_FALSE(parse(&search, nestedAnds(kMaxSearchDepth)));
  EXPECT_FALSE(parse(&search, nestedAnds(100000)));
  EXPECT_EQ(search.root, nullptr);
}

TEST(SearchTest, NetworkFormRoundTrips) {
  // The expression is and(term "abc", or(Size > 7, a tag-string node)). Writing it back must
  // reproduce these bytes exactly, and byteSize must equal their length.
  Bytes bytes = hex("00 00") + termBytes("abc") + hex("00 01") + sizeCompare(7, kCompareGreater) +
                hex("02 01 00 78 01 00 03");
  Search search;
  ASSERT_TRUE(parse(&search, bytes));
  EXPECT_EQ(search.byteSize(), bytes.size());
  EXPECT_EQ(records_test::written([&](tz_file* out) { return search.toNetwork(out); }), bytes);

  Search copy;
  // A cloned tree writes the same bytes as the original.
  copy.root = search.root->clone();
  EXPECT_EQ(records_test::written([&](tz_file* out) { return copy.toNetwork(out); }), bytes);

  Search empty;
  bool ok = true;
  // A search with no expression fails to write and has a byteSize of 0.
  records_test::written([&](tz_file* out) { return empty.toNetwork(out); }, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(empty.byteSize(), 0u);
}

TEST(SearchTest, FromNetworkStartsAfresh) {
  Search search;
  ASSERT_TRUE(parse(&search, termBytes("one")));
  search.resumeIndex = 4;
  search.resumePosition = 2;
  EXPECT_STREQ(search.keyword().c_str(), "one");
  // Reading again replaces the expression and sets resumeIndex and resumePosition back to -1 and
  // 0.
  ASSERT_TRUE(parse(&search, termBytes("two")));
  EXPECT_EQ(search.resumeIndex, -1);
  EXPECT_EQ(search.resumePosition, 0);
  EXPECT_STREQ(search.keyword().c_str(), "two");
}

TEST(SearchTest, KeywordLeavesAnAndChain) {
  // and(term "Two Words", Format = jpeg)
  Search search;
  ASSERT_TRUE(parse(&search, hex("00 00") + termBytes("Two Words") + hex("02 04 00") + text("jpeg") +
                                 hex("01 00 04")));
  // keyword() takes the first word of the leading term and leaves "words" as a term in its place.
  // The tag node on the right is kept.
  EXPECT_STREQ(search.keyword().c_str(), "two");
  ASSERT_EQ(search.root->kind, kNodeBool);
  const BoolNode* root = static_cast<const BoolNode*>(search.root);
  ASSERT_EQ(root->left->kind, kNodeStringTerm);
  EXPECT_STREQ(static_cast<const StringTermNode*>(root->left)->text.c_str(), "words");
  EXPECT_EQ(root->right->kind, kNodeTagString);
  // Later pages get the same word and the same expression.
  EXPECT_STREQ(search.keyword().c_str(), "two");
  // A second call gives the same word and leaves the tree as it is, so later pages see the same
  // expression.
  EXPECT_EQ(search.root, root);
}

TEST(SearchTest, LoneWordBecomesMatchAll) {
  Search search;
  ASSERT_TRUE(parse(&search, termBytes("single")));
  EXPECT_STREQ(search.keyword().c_str(), "single");
  // With its only word taken, the term becomes match-all.
  EXPECT_EQ(search.root->kind, kNodeMatchAll);
}

TEST(SearchTest, OrRootGivesNoKeyword) {
  Search search;
  ASSERT_TRUE(parse(&search, hex("00 01") + termBytes("a") + termBytes("b")));
  const SearchNode* before = search.root;
  // An or at the root offers no single word that every match must hold, so there is no keyword and
  // the tree stays.
  EXPECT_TRUE(search.keyword().empty());
  EXPECT_EQ(search.root, before);
  EXPECT_EQ(textOf(search), "search(  ( a | b )  )");
}

// Space, '-', '.', '_' and parentheses split a term, as these cases show. The first word becomes
// the keyword, and the rest are chained by and, latest word outermost.
TEST(SearchTest, KeywordIsCutAtTheFilingDelimiters) {
  struct Case {
    const char* term;
    const char* keyword;
    const char* rest;  // text form of what stays
  } cases[] = {
      {"best-of", "best", "search( of )"},
      {"(live)", "live", "search( * )"},
      {"The.Best-Of_2001 (Live)", "the", "search(  ( live &  ( 2001 &  ( of & best )  )  )  )"},
      {"a b c", "a", "search(  ( c & b )  )"},
  };
  for (const Case& c : cases) {
    Search search;
    ASSERT_TRUE(parse(&search, termBytes(c.term)));
    EXPECT_STREQ(search.keyword().c_str(), c.keyword) << c.term;
    EXPECT_EQ(textOf(search), c.rest) << c.term;
  }
}

TEST(SearchTest, TermWithoutWordStaysAndGivesNoKeyword) {
  Search search;
  // "--" holds no word, so it stays a substring term: it matches "a--b" but not "ab".
  ASSERT_TRUE(parse(&search, termBytes("--")));
  EXPECT_TRUE(search.keyword().empty());
  EXPECT_EQ(textOf(search), "search( -- )");
  Meta dashed, plain;
  nameRecord(&dashed, "a--b");
  nameRecord(&plain, "ab");
  EXPECT_TRUE(search.matches(&dashed));
  EXPECT_FALSE(search.matches(&plain));
}

TEST(SearchTest, LongTermSplitsIntoABoundedChain) {
  std::string term;
  for (int i = 0; i < 200; i++) term += "w" + std::to_string(i) + " ";
  Search search;
  ASSERT_TRUE(parse(&search, termBytes(term)));
  EXPECT_STREQ(search.keyword().c_str(), "w0");
  // The 200 words become a chain no deeper than kMaxChainTerms + 1. Even so, a name missing the
  // later half of the words does not match.
  EXPECT_LE(depthOf(search.root), StringTermNode::kMaxChainTerms + 1);
  Meta all, missingLate;
  nameRecord(&all, term.c_str());
  nameRecord(&missingLate, term.substr(0, term.size() / 2).c_str());
  EXPECT_TRUE(search.matches(&all));
  EXPECT_FALSE(search.matches(&missingLate));
}

TEST(SearchTest, RandomBytesAreReadMatchedAndSplitSafely) {
  LogCapture quiet;  // random operators are unknown ones
  uint32_t seed = 12345;
  // The linear congruential step has a fixed seed. The shift drops the weak low bits.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  Meta record;
  nameRecord(&record, "some file name");
  addNumber(&record, kTagIdSize, 1234);
  int readable = 0;
  for (int round = 0; round < 20000; round++) {
    Bytes bytes(next() % 40);
    // Most bytes are 0 to 5, so kinds and operators come up often and more expressions parse.
    for (uint8_t& b : bytes) b = uint8_t(next() % 8 == 0 ? next() : next() % 6);  // mostly kinds and ops
    Search search;
    if (!parse(&search, bytes)) continue;
    readable++;
    // Matching runs both before and after keyword(), since keyword() rewrites the tree.
    search.matches(&record);
    search.keyword();
    search.matches(&record);
  }
  EXPECT_GT(readable, 0);
}

TEST(SearchTest, TextFormOfTheDesignExample) {
  Search search;
  search.combine(new StringTermNode("a"), kOpAnd);
  search.combine(new SN_IntTagCompare("\x02", kCompareGreaterOrEqual, 5), kOpAnd);
  EXPECT_EQ(textOf(search), "search(  ( a & \x02>=5 )  )");
  Search notLeft;
  notLeft.combine(new MatchAllNode(), kOpAnd);
  // The node's value shows lower-cased, "image".
  notLeft.combine(new TagStringNode("Image", "\x03"), kOpNotLeftAnd);
  EXPECT_EQ(textOf(notLeft), "search(  ( * \x03=image )  )");
}

namespace {

// An expression of and-nodes over `leaves` match-all nodes, as balanced as can be (2 * leaves - 1
// nodes, shallow).
Bytes balancedAnds(int leaves) {
  // Each half is built recursively, giving 2 * leaves - 1 nodes. For example, 3 leaves gives 00 00
  // 04 00 00 04 04.
  if (leaves == 1) return hex("04");
  return hex("00 00") + balancedAnds(leaves / 2) + balancedAnds(leaves - leaves / 2);
}

}  // namespace

TEST(SearchTest, ExpressionsBeyondTheNodeOrByteLimitAreRefusedAndCounted) {
  SearchRefusals refusals;
  SearchLimits limits;  // 256 nodes, 16 KiB
  limits.refusals = &refusals;
  struct Case {
    Bytes bytes;
    bool readable;
  };
  // 128 leaves make 255 nodes, which is taken; 129 make 257, which is refused. A term's header is
  // 3 bytes, so 16 * 1024 - 3 letters give exactly 16384 bytes.
  const Case cases[] = {
      {balancedAnds(128), true},                              // 255 nodes
      {balancedAnds(129), false},                             // 257 nodes
      {balancedAnds(5000), false},                            // far beyond: counted once
      {termBytes(std::string(16 * 1024 - 3, 'a')), true},     // 16 KiB exactly
      {termBytes(std::string(16 * 1024 - 2, 'a')), false},    // one byte more
      {hex("00 00") + termBytes(std::string(9000, 'a')) + termBytes(std::string(9000, 'b')), false},
  };
  for (const Case& c : cases) {
    Search search;
    Input input(c.bytes);
    EXPECT_EQ(search.fromNetwork(input.stream(), limits), c.readable) << c.bytes.size();
    EXPECT_EQ(search.root != nullptr, c.readable);
  }
  // Each refused expression is counted once, however far past the limit it goes. That gives two
  // node refusals and two byte refusals.
  EXPECT_EQ(refusals.tooManyNodes.load(), 2u);
  EXPECT_EQ(refusals.tooManyBytes.load(), 2u);
}
