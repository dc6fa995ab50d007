// Paging through a search while the clients that offer the matches come and go: every match whose
// source is still there when its page is made shows exactly once, for both searchable index kinds.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "index/IndexSetup.h"
#include "index/IndexTestSupport.h"

using namespace index_test;

namespace {

constexpr int kPageSize = 5;
constexpr int kFilesEach = 12;

class IndexPagingTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    index.reset(makeFileIndex(GetParam(), nullptr));
    index->init(17);
    // Offered in turns, one file each, all in one bucket: the leaving owner's files lie before,
    // between and after the staying owner's.
    std::vector<File> leavingFiles = numberedFiles(kFilesEach, "match", 1, 0);
    std::vector<File> stayingFiles = numberedFiles(kFilesEach, "match", 1, 100);
    for (int i = 0; i < kFilesEach; i++) {
      leaving.offer(*index, {leavingFiles[i]});
      staying.offer(*index, {stayingFiles[i]});
    }
  }

  // The next page of the search; false once the last page was made.
  bool nextPage(Search& search, std::map<std::string, int>* seen) {
    for (const std::string& name : page(*index, search, kPageSize, searcher)) (*seen)[name]++;
    return search.resumeIndex >= 0;
  }

  std::unique_ptr<FileIndex> index;
  Client leaving{0x0300007F, 4001};
  Client staying{0x0400007F, 4002};
  const uint32_t searcher = kHighClient;
};

// A search resumes after the last file it returned, not at a count of entries, so files that
// leave before that point skip none of the matches that are left.
TEST_P(IndexPagingTest, OwnerLeavingBetweenPagesLeavesEveryOtherMatchExactlyOnce) {
  Search search;
  textSearch(&search, "match");
  std::map<std::string, int> seen;
  ASSERT_TRUE(nextPage(search, &seen)) << "more than one page";
  leaving.leave(*index);
  std::map<std::string, int> firstPage = seen;
  for (int pages = 0; pages < 20 && nextPage(search, &seen); pages++) {
  }
  EXPECT_LT(search.resumeIndex, 0) << "the pages never ended";
  for (int i = 0; i < kFilesEach; i++) {
    std::string stayed = "match " + std::to_string(100 + i);
    EXPECT_EQ(1, seen[stayed]) << stayed;
    std::string left = "match " + std::to_string(i);
    EXPECT_EQ(firstPage[left], seen[left]) << left << " shown after its owner left";
  }
}

INSTANTIATE_TEST_SUITE_P(SearchableKinds, IndexPagingTest, ::testing::Values("substring", "keyword"));

}  // namespace
