// The white-list index: placeholders, sources only for listed digests, no descriptions kept, no
// file searches.
#include "index/WhiteListIndex.h"

#include <gtest/gtest.h>

#include <memory>

#include "index/ClientActivity.h"
#include "index/IndexSetup.h"
#include "index/IndexTestSupport.h"
#include "index/KeywordIndex.h"
#include "index/MatchAllNode.h"
#include "index/ScanIndex.h"
#include "records/MD4Hash.h"
#include "support/TempFolder.h"

using namespace index_test;

namespace {

// Each test starts from an index after init(5) whose list already holds `listed`, plus two clients
// that differ in both address and port.
class WhiteListIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index.init(5);
    // Listing a digest gives it a placeholder source with ID 0 and port 0, which is why every
    // source list below begins with "0:0".
    index.addHash(listed);
  }

  WhiteListIndex index;
  MD4Hash listed = digest(1);
  // 0x0200007F is 33554559 in decimal, the ID the source lists show for this client; 0x0300007F
  // for `other` is 50331775.
  Client client{0x0200007F, 4662};
  Client other{0x0300007F, 4663};
};

// The buffer holds kMD4HexLength characters plus one byte for the terminator; the setup test
// writes this text as one line of the hash file.
std::string hexOf(const MD4Hash& hash) {
  char text[kMD4HexLength + 1];
  writeHex(hash, text);
  return text;
}

}  // namespace

TEST_F(WhiteListIndexTest, OnlyListedDigestsGainSources) {
  client.offer(index, {{listed, "listed"}, {digest(2), "unlisted"}});
  // Placeholders are not counted: the single listed offer gives 1, and the unlisted digest adds
  // neither a file nor an entry.
  EXPECT_EQ(index.fileCount(), 1);
  EXPECT_EQ(sources(index, listed), (std::vector<std::string>{"0:0", "33554559:4662"}));
  EXPECT_FALSE(knows(index, digest(2)));
}

// addFiles leaves the list empty whether or not a record's digest is listed, and the activity
// counter attached first stays at zero.
TEST_F(WhiteListIndexTest, EveryOfferedRecordIsDeletedAndNoOfferCounted) {
  ClientActivity activity;
  index.countOffersIn(&activity);
  ClientMetaList list;
  list.add(fileRecord({listed, "listed"}, client.id, client.port));
  list.add(fileRecord({digest(2), "unlisted"}, client.id, client.port));
  index.addFiles(&list);
  EXPECT_EQ(list.metas.first(), nullptr);
  EXPECT_EQ(activity.offers, 0u);
}

TEST_F(WhiteListIndexTest, LeavingClientTakesItsSourcesAndTheEntryStays) {
  // An identical client and port offering the same digest twice makes a single source, so two
  // clients give a count of 2.
  client.offer(index, {{listed, "a"}, {listed, "a"}});  // one source: the same client and port
  other.offer(index, {{listed, "a"}});
  EXPECT_EQ(index.fileCount(), 2);
  // ID 0 matches the placeholders, yet the expected sources after the next leave still include
  // "0:0".
  index.removeClient(0);  // the placeholders' ID: ignored
  client.leave(index);
  EXPECT_EQ(sources(index, listed), (std::vector<std::string>{"0:0", "50331775:4663"}));
  EXPECT_EQ(index.fileCount(), 1);
  other.leave(index);
  EXPECT_EQ(sources(index, listed), (std::vector<std::string>{"0:0"}));
  EXPECT_EQ(index.fileCount(), 0);
}

TEST_F(WhiteListIndexTest, AnswersNoFileSearch) {
  client.offer(index, {{listed, "listed"}});
  Search search;
  search.combine(new MatchAllNode(), 0);
  ResultPage results;
  index.lock();
  // Even a match-all search returns false and adds nothing to the page while the lock is held.
  EXPECT_FALSE(index.search(&search, &results, 200, client.id));
  index.unlock();
  EXPECT_EQ(results.count(), 0u);
}

TEST_F(WhiteListIndexTest, DigestListedTwiceHasTwoPlaceholders) {
  // Listing is not deduplicated: a second add gives a second placeholder.
  index.addHash(listed);
  EXPECT_EQ(sources(index, listed), (std::vector<std::string>{"0:0", "0:0"}));
}

TEST_F(WhiteListIndexTest, UnlistedDigestLosesItsSources) {
  client.offer(index, {{listed, "listed"}});
  index.removeHash(listed);
  EXPECT_FALSE(knows(index, listed));
  EXPECT_EQ(index.fileCount(), 0);
  client.leave(index);  // its list no longer names the dropped entry
  // After the digest is removed, a new offer of it files nothing, so the count stays 0.
  client.offer(index, {{listed, "listed"}});
  EXPECT_EQ(index.fileCount(), 0);
}

TEST(IndexSetupTest, TypeChoosesTheIndexKindWithExactCase) {
  struct Case {
    const char* type;
    const char* kind;
  } cases[] = {{"substring", "scan"}, {"Substring", "keyword"}, {"white", "white"},
               {"WHITE", "keyword"},  {"", "keyword"},          {nullptr, "keyword"}};
  // Only the exact strings "substring" and "white" choose another kind; other casings, the empty
  // string and null all give the keyword index.
  for (const Case& c : cases) {
    std::unique_ptr<FileIndex> index(makeFileIndex(c.type, nullptr));
    const char* kind = dynamic_cast<WhiteListIndex*>(index.get())  ? "white"
                       : dynamic_cast<KeywordIndex*>(index.get()) ? "keyword"
                       : dynamic_cast<ScanIndex*>(index.get())    ? "scan"
                                                                  : "?";
    EXPECT_STREQ(kind, c.kind) << (c.type ? c.type : "(absent)");
  }
}

TEST(IndexSetupTest, WhiteListReadsItsHashFileBeforeTheTablesAreSized) {
  TempFolder folder;
  // One line ends in CRLF and one is not a digest; both real digests still load, so the bad line
  // is skipped and reading goes on.
  folder.write("white.txt", hexOf(digest(1)) + "\r\n" + "not a hash\n" + hexOf(digest(2)) + "\n");
  std::unique_ptr<FileIndex> index(makeFileIndex("white", folder.file("white.txt").c_str()));
  index->init(7);
  EXPECT_EQ(sources(*index, digest(1)), (std::vector<std::string>{"0:0"}));
  EXPECT_EQ(sources(*index, digest(2)), (std::vector<std::string>{"0:0"}));
  Client{0x0200007F, 9}.offer(*index, {{digest(2), "x"}, {digest(3), "y"}});
  EXPECT_EQ(sources(*index, digest(2)), (std::vector<std::string>{"0:0", "33554559:9"}));
  // digest(3) is not listed, so only the offer of digest(2) counts.
  EXPECT_EQ(index->fileCount(), 1);
}

TEST(IndexSetupTest, MissingHashFileLeavesTheWhiteListEmpty) {
  LogCapture log;
  std::unique_ptr<FileIndex> index(makeFileIndex("white", "/nonexistent/white.txt"));
  index->init(7);
  // A missing file produces this one log line naming the path, and afterwards the list stays
  // empty.
  EXPECT_EQ(log.all(), "V:Unable to load hashes: /nonexistent/white.txt");
  Client{0x0200007F, 9}.offer(*index, {{digest(1), "x"}});
  EXPECT_EQ(index->fileCount(), 0);
}
