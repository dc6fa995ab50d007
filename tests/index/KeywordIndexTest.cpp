// The keyword index: filing under keywords, keyword hashing, keyword search with its paging, and
// the fall-back to the full scan.
#include "index/KeywordIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index/BoolNode.h"
#include "index/IndexTestSupport.h"

using namespace index_test;

namespace {

// Each test starts from a fresh KeywordIndex set up in SetUp, with two clients whose IDs and ports
// differ; first has the same ID as kHighClient.
class KeywordIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { index.init(11); }

  std::vector<uint32_t> keywordsOf(const MD4Hash& hash) {
    // The helpers that read the index directly hold it for their whole scope, as the support
    // helpers lock around search and findSources.
    FileIndex::Hold hold(&index);
    return index.keywordsOf(hash);
  }
  // Gives the hashes in the order of the words, so comparing with keywordsOf also checks the order
  // in which keywords were taken from the text.
  static std::vector<uint32_t> hashes(std::initializer_list<const char*> words) {
    std::vector<uint32_t> list;
    for (const char* word : words) list.push_back(keywordHash(word));
    return list;
  }
  // The names filed under a word, in filing order.
  std::vector<std::string> filedUnder(const char* word) {
    std::vector<std::string> names;
    std::string name;
    FileIndex::Hold hold(&index);
    for (const FileEntry* entry : index.filedUnder(keywordHash(word))) {
      // An entry without a Name tag yields "", so the list's length always matches the number of
      // filed entries.
      names.push_back(entry->view().text(specialTag(kTagIdName)->name, &name) ? name : "");
    }
    return names;
  }
  std::vector<std::string> find(const char* term) {
    Search search;
    textSearch(&search, term);
    // Only the first page is returned, up to 200 asked for, searched as a high-ID client so the
    // low-ID filter hides nothing.
    return page(index, search, 200, kHighClient);
  }

  KeywordIndex index;
  Client first{0x0200007F, 1001};
  Client second{0x0300007F, 1002};
};

}  // namespace

TEST(KeywordHashTest, MatchesTheReferenceValuesAndIgnoresCase) {
  // Upper and lower case give the same hash, so filing and searching need not fold the case of a
  // word themselves.
  EXPECT_EQ(keywordHash("best"), 0x467256DDu);
  EXPECT_EQ(keywordHash("BEST"), 0x467256DDu);
  EXPECT_EQ(keywordHash("BeSt"), keywordHash("best"));
  EXPECT_EQ(keywordHash("a"), 0xCA2E9442u);
  EXPECT_EQ(keywordHash("live"), 0x7D0F7FBBu);
  EXPECT_EQ(keywordHash("\xE9t\xE9"), 0x3D00D7ADu);  // bytes above 127 count as negative
  EXPECT_EQ(KeywordIndex::keywordHash("live"), keywordHash("live"));
}

TEST(KeywordHashTest, NeverGivesZero) {
  // Both an empty word and a text whose sum is 0 come out as 1, so 0 never stands for a real
  // keyword.
  EXPECT_EQ(keywordHash(""), 1u);
  EXPECT_EQ(keywordHash("\x1F\x0A\xA2\xE0"), 1u);  // its sum comes out as 0
}

namespace {
// The words of a text with their hashes, as KeywordWords cuts the text up to its first NUL.
std::vector<std::pair<std::string, uint32_t>> wordsByStrtok(const std::string& text) {
  std::vector<std::pair<std::string, uint32_t>> words;
  // KeywordWords reads through c_str(), so it stops at the first NUL even when the string holds
  // more bytes.
  KeywordWords cut(text.c_str());
  while (cut.next()) words.emplace_back(cut.word(), keywordHash(cut.word()));
  return words;
}
// The same as forEachKeyword cuts the bytes, hashed by length.
std::vector<std::pair<std::string, uint32_t>> wordsByBytes(const std::string& text) {
  std::vector<std::pair<std::string, uint32_t>> words;
  // forEachKeyword gets the full size, NULs included, so the test shows that it also ends at the
  // first NUL; returning true lets the cut go on.
  forEachKeyword(text.data(), text.size(), [&words](const char* word, size_t length) {
    words.emplace_back(std::string(word, length), keywordHash(word, length));
    return true;
  });
  return words;
}

// The hashes addKeywordHashes gives a text, from an empty list, at most maximum.
std::vector<uint32_t> hashesAdded(const std::string& text, int maximum) {
  // Every caller passes a maximum of at most 64, so out always has room for count hashes.
  uint32_t out[64];
  int count = 0;
  addKeywordHashes(text.data(), text.size(), out, &count, maximum);
  return std::vector<uint32_t>(out, out + count);
}
// The same from the words KeywordWords cuts, each hash once.
std::vector<uint32_t> distinctHashes(const std::vector<std::pair<std::string, uint32_t>>& words, int maximum) {
  std::vector<uint32_t> hashes;
  for (const auto& word : words) {
    // Stops once maximum distinct hashes are kept; a repeat, including one differing only in case,
    // is skipped and does not count toward the maximum.
    if (static_cast<int>(hashes.size()) == maximum) break;
    if (std::find(hashes.begin(), hashes.end(), word.second) == hashes.end()) hashes.push_back(word.second);
  }
  return hashes;
}
}  // namespace

// Filing cuts the stored bytes without copying them, hashing the words as it goes; searches cut a
// NUL-terminated word. Both must give the same words and hashes, or a file would not be found
// under its own words.
TEST(KeywordCutTest, BytesAreCutAndHashedAsTheWordCutterDoes) {
  const std::string run255(255, 'a');
  const std::string cases[] = {
      "",
      "best",
      "  best  live  ",
      "A_b-c.d(e)f{g}h[i]j!k?l<m>n:o\\p/q\tr\ns",
      ",,,,",
      run255,
      run255 + "b",
      run255 + " b",
      run255 + run255 + "xyz",
      std::string(254, 'c') + "\xC3\xA9" + "d",  // a UTF-8 pair cut by the 255-byte piece
      "caf\xC3\x89 \xC3\x89T\xC3\x89 \xE9t\xE9",
      std::string("before\0after", 12),  // the text ends at its first NUL
      std::string("\0word", 5),
  };
  for (const std::string& text : cases) {
    // The first check compares the words and their hashes; the second checks the distinct, capped
    // list that filing stores, with a cap of 10.
    EXPECT_EQ(wordsByBytes(text), wordsByStrtok(text)) << "text of " << text.size() << " bytes";
    EXPECT_EQ(hashesAdded(text, 10), distinctHashes(wordsByStrtok(text), 10)) << "text of " << text.size() << " bytes";
  }
  // With a cap of 2 only "a" and "b" are kept; "A" would be skipped anyway, since it hashes as
  // "a".
  EXPECT_EQ(hashesAdded("a b A c d", 2), std::vector<uint32_t>({keywordHash("a"), keywordHash("b")}));
  // Random texts from few letters, delimiters, high bytes and NULs, long runs among them.
  std::mt19937 random(7);
  // The alphabet has 12 usable bytes. pick runs from 0 to 12, and 12 means a NUL one time in eight
  // and otherwise no byte at all.
  const char alphabet[] = "aZ. _-\xC3\xA9\x80\xFF/\t";
  for (int round = 0; round < 2000; round++) {
    std::string text;
    // Texts run from 0 to 599 bytes.
    const int length = static_cast<int>(random() % 600);
    // In every fourth round, 31 of 32 non-NUL picks become 'a', which gives runs well past 255
    // bytes.
    const bool longRuns = round % 4 == 0;
    for (int i = 0; i < length; i++) {
      const uint32_t pick = random() % (sizeof alphabet - 1 + 1);
      if (pick == sizeof alphabet - 1) {
        if (random() % 8 == 0) text.push_back('\0');
      } else if (longRuns && random() % 32 != 0) {
        text.push_back('a');
      } else {
        text.push_back(alphabet[pick]);
      }
    }
    // ASSERT ends the test at the first failing round, which it names.
    ASSERT_EQ(wordsByBytes(text), wordsByStrtok(text)) << "round " << round;
    ASSERT_EQ(hashesAdded(text, 64), distinctHashes(wordsByStrtok(text), 64)) << "round " << round;
  }
}

TEST(KeywordCutTest, SinkStopsTheCut) {
  int calls = 0;
  // The first call gives 1 < 2, true, and the second gives 2 < 2, false, so the cut stops before
  // "three" and calls stays at 2.
  forEachKeyword("one two three", 13, [&calls](const char*, size_t) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST_F(KeywordIndexTest, NameIsFiledUnderEachOfItsWords) {
  File file{digest(1), "The.Best-Of_2001 (Live)"};
  first.offer(index, {file});
  // The dots, dash, underscore, space and brackets all split the name; "The" and "Live" hash as
  // their lower-case forms.
  EXPECT_EQ(keywordsOf(file.hash), hashes({"the", "best", "of", "2001", "live"}));
  EXPECT_EQ(find("best"), (std::vector<std::string>{file.name}));
  EXPECT_EQ(find("LIVE"), (std::vector<std::string>{file.name}));
  EXPECT_TRUE(find("bes").empty());  // a keyword is a whole word
}

TEST_F(KeywordIndexTest, SearchWordsAreCutAsFilingCutsThem) {
  File file{digest(1), "The.Best-Of_2001 (Live)"};
  first.offer(index, {file});
  // The term is cut into "best" and "of", and both are filed, so it matches; "best-on" needs "on",
  // which is not filed, so it finds nothing.
  EXPECT_EQ(find("best-of"), (std::vector<std::string>{file.name}));
  EXPECT_EQ(find("(live)"), (std::vector<std::string>{file.name}));
  EXPECT_TRUE(find("best-on").empty());
}

TEST_F(KeywordIndexTest, OnlyTheFirstTenDistinctWordsAreKeywords) {
  // Twelve distinct words, of which only w1 to w10 are kept.
  File file{digest(1), "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12"};
  first.offer(index, {file});
  EXPECT_EQ(keywordsOf(file.hash), hashes({"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10"}));
  EXPECT_TRUE(find("w11").empty());
  EXPECT_EQ(find("w10").size(), 1u);
}

TEST_F(KeywordIndexTest, WordRepeatedAcrossTagsIsFiledOnce) {
  ClientMetaList list;
  ClientMeta* record = fileRecord({digest(1), "Moon river"}, first.id, first.port);
  // The description repeats "moon" and "river" in other cases; only "night" is new, and the file
  // still appears once under "moon".
  addText(record, kTagIdDescription, "river MOON night");
  list.add(record);
  index.addFiles(&list);
  EXPECT_EQ(keywordsOf(digest(1)), hashes({"moon", "river", "night"}));
  EXPECT_EQ(filedUnder("moon").size(), 1u);
}

TEST_F(KeywordIndexTest, LaterSourcesAddNoKeywords) {
  first.offer(index, {{digest(1), "alpha"}});
  // The same digest under a new name adds only a source; the second name's words are never filed.
  second.offer(index, {{digest(1), "beta"}});
  EXPECT_EQ(keywordsOf(digest(1)), hashes({"alpha"}));
  EXPECT_TRUE(find("beta").empty());
  EXPECT_EQ(find("alpha").size(), 1u);
}

TEST_F(KeywordIndexTest, PagesHoldTheMaximumPlusOne) {
  // 450 files under one keyword, spread over the buckets.
  std::vector<File> files;
  // digest(i, i) gives each file its own bucket key, so the 450 files spread over the buckets.
  for (uint32_t i = 0; i < 450; i++) files.push_back({digest(i, i), "song " + std::to_string(i)});
  first.offer(index, files);
  Search search;
  textSearch(&search, "song");
  std::vector<size_t> sizes;
  std::vector<std::string> all;
  for (int i = 0; i < 5; i++) {
    // A keyword page holds one more than the maximum asked for, so 450 files come as 201 + 201 +
    // 48. A negative resumeIndex marks the last page.
    std::vector<std::string> names = page(index, search, 200, kHighClient);
    sizes.push_back(names.size());
    all.insert(all.end(), names.begin(), names.end());
    if (search.resumeIndex < 0) break;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{201, 201, 48}));
  ASSERT_EQ(all.size(), 450u);
  for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(all[i], files[i].name);  // filing order, none twice
}

TEST_F(KeywordIndexTest, LowIdClientsSeeOnlyFilesThatAHighIdClientOffers) {
  Client low{kLowClient, 1};
  low.offer(index, {{digest(1), "tune low"}, {digest(2), "tune both"}});
  first.offer(index, {{digest(2), "tune both"}});
  Search search;
  textSearch(&search, "tune");
  // The low-ID searcher gets only the file that a high-ID client also offers; textSearch resets
  // the search before the next search starts.
  EXPECT_EQ(page(index, search, 200, kLowClient), (std::vector<std::string>{"tune both"}));
  textSearch(&search, "tune");
  EXPECT_EQ(page(index, search, 200, kHighClient).size(), 2u);
}

TEST_F(KeywordIndexTest, OrRootScansTheWholeTable) {
  std::vector<File> files;
  for (uint32_t i = 0; i < 250; i++) files.push_back({digest(i, i), (i % 2 ? "odd " : "even ") + std::to_string(i)});
  first.offer(index, files);
  Search search;
  // An OR root cannot be served from one keyword list, so the whole table is scanned. "od" and
  // "ven" are not whole words and match only as substrings, so all 250 names match.
  search.combine(new StringTermNode("od"), kOpAnd);       // substrings, as the scan matches them
  search.combine(new StringTermNode("ven"), kOpOr);
  std::vector<size_t> sizes;
  for (int i = 0; i < 5; i++) {
    sizes.push_back(page(index, search, 200, kHighClient).size());
    if (search.resumeIndex < 0) break;
  }
  // Scan pages hold exactly the maximum, 200 and then 50, unlike the keyword pages above.
  EXPECT_EQ(sizes, (std::vector<size_t>{200, 50}));
}

TEST_F(KeywordIndexTest, FileLeavesItsKeywordListsWithItsLastSource) {
  first.offer(index, {{digest(1), "rain one"}, {digest(2), "rain two"}, {digest(3), "rain three"}});
  second.offer(index, {{digest(2), "rain two"}, {digest(4), "rain four"}});
  first.leave(index);
  // Files 1 and 3 lose their only source and leave the list; file 2 stays because second still
  // offers it, and the filing order is kept.
  EXPECT_EQ(filedUnder("rain"), (std::vector<std::string>{"rain two", "rain four"}));
  EXPECT_TRUE(index.filedUnder(keywordHash("one")).empty());
  second.leave(index);
  EXPECT_TRUE(index.filedUnder(keywordHash("rain")).empty());
  EXPECT_EQ(index.fileCount(), 0);
}

TEST_F(KeywordIndexTest, SweptSlotsLeaveTheListsAndServeNewFilesInOrder) {
  const Client third{0x0400007F, 1003};
  const Client fourth{0x0500007F, 1004};
  // Each client's files have their own bucket key, so the digests differ even where the names
  // repeat across clients.
  first.offer(index, numberedFiles(3000, "rain", 1));
  second.offer(index, numberedFiles(3000, "rain", 2));
  third.offer(index, numberedFiles(3000, "rain", 3));
  second.leave(index);   // 3000 held slots: under the floor, no sweep yet
  index.sweepHeldSlots();
  fourth.offer(index, numberedFiles(3000, "rain", 4));  // takes the freed slots
  std::vector<std::string> expected;
  // The fourth client's files take second's freed slots yet are expected after the third's, so
  // lists keep filing order rather than slot order.
  for (uint32_t key : {1u, 3u, 4u}) {
    for (const File& file : numberedFiles(3000, "rain", key)) expected.push_back(file.name);
  }
  EXPECT_EQ(filedUnder("rain"), expected);
  Search search;
  textSearch(&search, "rain");
  std::vector<std::string> found;
  for (int pages = 0; pages < 100; pages++) {
    // Pages of 201 are asked for, and the loop is capped at 100 pages; getting exactly expected
    // shows every file once and in order across pages.
    std::vector<std::string> one = page(index, search, 201, kHighClient);
    found.insert(found.end(), one.begin(), one.end());
    if (search.resumeIndex < 0) break;
  }
  EXPECT_EQ(found, expected);
  first.leave(index);
  third.leave(index);
  fourth.leave(index);
  index.sweepHeldSlots();
  EXPECT_TRUE(index.filedUnder(keywordHash("rain")).empty());
  EXPECT_EQ(index.fileCount(), 0);
}

TEST_F(KeywordIndexTest, LongListsKeepLittleEmptyRoomAndAnEmptiedIndexHoldsNothing) {
  // One word a file, so that there are two lists: "rain" and "snow".
  auto named = [](int count, const char* name, uint32_t bucketKey) {
    std::vector<File> files;
    for (int i = 0; i < count; i++) files.push_back({digest(uint32_t(i), bucketKey), name});
    return files;
  };
  first.offer(index, named(6000, "rain", 1));
  second.offer(index, named(3000, "snow", 2));
  IndexMemory full;
  {
    FileIndex::Hold hold(&index);
    index.memoryUse(&full);
  }
  EXPECT_EQ(full.files, 9000u);
  // Room for a quarter more at most (doubling left 8,192 and 4,096 places).
  EXPECT_EQ(full.keywordLists, 2u);
  EXPECT_EQ(full.keywordUsed, (6000 + 3000) * sizeof(uint32_t));
  // 9000 used places at 4 bytes each, with room allowed up to 45000 bytes.
  EXPECT_LE(full.keywordRoom, full.keywordUsed * 5 / 4);
  // Entries are allocated in whole pages of kPageSlots; the expectation is that 9000 files take
  // exactly three pages.
  EXPECT_EQ(full.entries, 3 * ScanIndex::kPageSlots * sizeof(FileEntry));
  EXPECT_LE(full.clientLists, (6000 + 3000) * sizeof(uint32_t) * 5 / 4);
  first.leave(index);
  second.leave(index);
  IndexMemory empty;
  {
    FileIndex::Hold hold(&index);
    index.memoryUse(&empty);
  }
  EXPECT_EQ(empty.files, 0u);
  // The sum of the categories is zero only if each one is zero, so nothing is left allocated once
  // both clients leave.
  EXPECT_EQ(empty.entries + empty.slices + empty.blocks + empty.keywordRoom + empty.clientLists, 0u);
}
