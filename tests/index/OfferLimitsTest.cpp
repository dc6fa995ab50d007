// The limits on what one client may file: distinct files per client, tags per record and tag
// length; what is beyond them is refused and counted, the rest is filed.
#include <gtest/gtest.h>

#include <memory>

#include "index/FileFilter.h"
#include "index/IndexSetup.h"
#include "index/IndexTestSupport.h"
#include "tzmin/file/tz_memory_file.h"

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

  // The clients that offer the file (the white list's placeholder source left out).
  size_t offeredBy(const MD4Hash& hash) {
    size_t count = 0;
    for (const std::string& source : sources(*index, hash)) count += source != "0:0";
    return count;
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

// The cap on the whole index counts sources, as the file count does: a file offered by two
// clients takes two places. A refused file leaves the files held as they were; a departure makes
// room again.
TEST_P(OfferLimitsTest, FilesBeyondTheIndexCapAreIgnoredAndCountedAndTheFilesHeldStay) {
  OfferLimits limits;
  limits.maxFiles = 4;
  make(limits);
  first.offer(*index, numberedFiles(3, "song"));
  second.offer(*index, numberedFiles(3, "song"));  // the first fits, two do not
  EXPECT_EQ(index->fileCount(), 4);
  EXPECT_EQ(index->counters().filesOverIndexLimit.load(), 2u);
  first.offer(*index, numberedFiles(1, "song"));  // a source it has: not a cap refusal
  EXPECT_EQ(index->counters().repeatedSources.load(), 1u);
  EXPECT_EQ(index->counters().filesOverIndexLimit.load(), 2u);
  EXPECT_EQ(offeredBy(digest(0)), 2u);
  EXPECT_EQ(offeredBy(digest(2)), 1u);

  first.leave(*index);
  EXPECT_EQ(index->fileCount(), 1);
  second.offer(*index, numberedFiles(5, "song", 0, 1));  // files 1 to 5: three fit
  EXPECT_EQ(index->fileCount(), 4);
  EXPECT_EQ(index->counters().filesOverIndexLimit.load(), 4u);
  EXPECT_EQ(offeredBy(digest(3)), 1u);
  EXPECT_EQ(offeredBy(digest(4)), 0u);
  EXPECT_EQ(index->counters().filesOverClientLimit.load(), 0u);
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

// An offer read straight from its bytes (addOffer, the path of a connection) and the same offer
// read as records first (addFiles) are refused and filed alike: the tag limits, whichever comes
// first in a record, and the filters, which see the record as offered (its own Availability).
TEST(OfferTagLimitsTest, OfferFiledFromItsBytesIsRefusedAsItsRecordsAre) {
  struct Case {
    int extraTags;      // string tags after Name and Size
    size_t longAt;      // the extra tag (from 0) that is too long; SIZE_MAX: none
    uint32_t size;      // the Size tag
    int availability;   // an Availability tag of the offer's own (-1: none)
  };
  const Case cases[] = {
      {2, SIZE_MAX, 5000, -1}, {3, SIZE_MAX, 5000, -1}, {2, 1, 5000, -1}, {4, 3, 5000, -1},
      {5, 1, 5000, -1},        {0, SIZE_MAX, 10, -1},   {1, SIZE_MAX, 5000, 7}, {1, SIZE_MAX, 5000, 3},
  };
  IndexSetup setup;
  setup.offers.maxTagsPerRecord = 5;
  setup.offers.maxTagLength = 100;
  std::unique_ptr<FileIndex> byRecords(makeFileIndex(setup));
  std::unique_ptr<FileIndex> byBytes(makeFileIndex(setup));
  for (FileIndex* index : {byRecords.get(), byBytes.get()}) {
    index->init(5);
    index->addFilter(new FileFilter(parseFilter("(#SIZE < 100)|(#AVAIL > 5)")));
  }
  ClientMetaList list;
  uint32_t n = 0;
  for (const Case& c : cases) {
    ClientMeta* record = fileRecord({digest(n++), "name"}, 0x0200007F, 1);
    uint32_t size = c.size;
    record->setById(kTagIdSize, &size);
    if (c.availability >= 0) addNumber(record, kTagIdAvailability, uint32_t(c.availability));
    for (int t = 0; t < c.extraTags; t++) {
      addText(record, ("t" + std::to_string(t)).c_str(), size_t(t) == c.longAt ? std::string(200, 'x').c_str() : "x");
    }
    list.add(record);
  }
  Bytes bytes(list.byteSize());
  tz_memory_file out(bytes.data(), uint32_t(bytes.size()), 0);
  ASSERT_TRUE(list.toNetwork(&out));
  byRecords->addFiles(&list);
  list.clear();
  ASSERT_TRUE(byBytes->addOffer(bytes.data(), bytes.size(), 0x0200007F, 1));
  n = 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++, n++) {
    EXPECT_EQ(sources(*byBytes, digest(n)), sources(*byRecords, digest(n))) << i;
  }
  EXPECT_EQ(byBytes->fileCount(), byRecords->fileCount());
  EXPECT_EQ(byRecords->fileCount(), 3);  // cases 0, 1 and 7
  EXPECT_EQ(byBytes->counters().recordsWithTooManyTags.load(), byRecords->counters().recordsWithTooManyTags.load());
  EXPECT_EQ(byBytes->counters().recordsWithLongTag.load(), byRecords->counters().recordsWithLongTag.load());
}

// An offer filed from its bytes meets the cap as one read as records does, and a cap reached in
// the middle of an offer files the records before it.
TEST(OfferCapTest, OfferFiledFromItsBytesStopsAtTheCap) {
  for (const char* type : {"substring", "keyword"}) {
    IndexSetup setup;
    setup.type = type;
    setup.offers.maxFiles = 600;  // more than one filing step of the offer, fewer than the offer
    std::unique_ptr<FileIndex> index(makeFileIndex(setup));
    index->init(5);
    ClientMetaList list;
    for (uint32_t n = 0; n < 1000; n++) list.add(fileRecord({digest(n), "file " + std::to_string(n)}, 0x0200007F, 1));
    Bytes bytes(list.byteSize());
    tz_memory_file out(bytes.data(), uint32_t(bytes.size()), 0);
    const bool written = list.toNetwork(&out);
    list.clear();
    ASSERT_TRUE(written);
    ASSERT_TRUE(index->addOffer(bytes.data(), bytes.size(), 0x0200007F, 1)) << type;
    EXPECT_EQ(index->fileCount(), 600) << type;
    EXPECT_EQ(index->counters().filesOverIndexLimit.load(), 400u) << type;
    EXPECT_EQ(sources(*index, digest(599)).size(), 1u) << type;
    EXPECT_TRUE(sources(*index, digest(600)).empty()) << type;
  }
}

}  // namespace
