// The limits on what one client may file: distinct files per client, tags per record and tag
// length; what is beyond them is refused and counted, the rest is filed.
#include <gtest/gtest.h>

#include <memory>

#include "index/IndexSetup.h"
#include "index/IndexTestSupport.h"

using namespace index_test;

namespace {

class OfferLimitsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void make(const OfferLimits& limits) {
    IndexSetup setup;
    setup.type = GetParam();
    setup.offers = limits;
    index.reset(makeFileIndex(setup));
    index->init(5);
    for (uint32_t n = 0; n < 10; n++) index->addHash(digest(n));  // white list only
  }

  std::unique_ptr<FileIndex> index;
  Client first{0x0200007F, 1001};
  Client second{0x0300007F, 1002};
};

TEST_P(OfferLimitsTest, FilesBeyondTheClientsLimitAreIgnoredAndCounted) {
  OfferLimits limits;
  limits.maxFilesPerClient = 3;
  make(limits);
  first.offer(*index, numberedFiles(5, "song"));
  first.offer(*index, numberedFiles(2, "song"));  // files it holds already, then one beyond
  second.offer(*index, numberedFiles(3, "song"));
  EXPECT_EQ(index->fileCount(), 6);
  EXPECT_EQ(index->counters().filesOverClientLimit.load(), 2u);
  EXPECT_EQ(index->counters().repeatedSources.load(), 2u);
  first.leave(*index);
  first.offer(*index, numberedFiles(3, "song", 0, 5));  // room again after leaving
  EXPECT_EQ(index->fileCount(), 6);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, OfferLimitsTest, ::testing::Values("substring", "keyword", "white"));

TEST(OfferTagLimitsTest, RecordsWithTooManyTagsOrATooLongTagAreRefusedAndCounted) {
  IndexSetup setup;
  setup.offers.maxTagsPerRecord = 4;
  setup.offers.maxTagLength = 100;
  std::unique_ptr<FileIndex> index(makeFileIndex(setup));
  index->init(5);
  struct Case {
    int extraTags;         // string tags beside Name and Size
    size_t nameLength;     // length of the Name text
    bool filed;
  };
  const Case cases[] = {
      {2, 10, true},    // 4 tags
      {3, 10, false},   // 5 tags
      {0, 90, true},    // a Name tag of 90 + 8 bytes
      {0, 200, false},  // a Name tag over 100 bytes
  };
  ClientMetaList list;
  uint32_t n = 0;
  for (const Case& c : cases) {
    ClientMeta* record = fileRecord({digest(n++), std::string(c.nameLength, 'a')}, 0x0200007F, 1);
    for (int t = 0; t < c.extraTags; t++) addText(record, ("t" + std::to_string(t)).c_str(), "x");
    list.add(record);
  }
  index->addFiles(&list);
  list.clear();
  n = 0;
  for (const Case& c : cases) EXPECT_EQ(!sources(*index, digest(n++)).empty(), c.filed) << n;
  EXPECT_EQ(index->counters().recordsWithTooManyTags.load(), 1u);
  EXPECT_EQ(index->counters().recordsWithLongTag.load(), 1u);
}

}  // namespace
