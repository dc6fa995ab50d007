// The full-scan file index: entries and sources, paging, the low-ID rule and the file count.
#include "index/ScanIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "index/ClientActivity.h"
#include "index/FileEntry.h"
#include "index/IndexTestSupport.h"
#include "index/MatchAllNode.h"
#include "index/SN_IntTagCompare.h"

using namespace index_test;

namespace {

// Each test starts from a fresh ScanIndex, made ready in SetUp.
class ScanIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { index.init(7); }

  // The record a result shows for the file now (empty for an unknown file).
  std::unique_ptr<ClientMeta> recordOf(const MD4Hash& hash) {
    // findRecord fills this record while the Hold is alive. It is handed out only when the file is
    // known; otherwise the result is null.
    std::unique_ptr<ClientMeta> record(new ClientMeta());
    FileIndex::Hold hold(&index);
    return index.findRecord(hash, record.get()) ? std::move(record) : nullptr;
  }
  // This dereferences recordOf without a check, so it is called only for files the index knows.
  uint32_t availability(const MD4Hash& hash) { return recordOf(hash)->intValueById(kTagIdAvailability); }

  ScanIndex index;
  // The sources print as decimal id:port. 0x0200007F is 33554432 + 127 = 33554559, and 0x0300007F
  // gives 50331775.
  Client first{0x0200007F, 1001};
  Client second{0x0300007F, 1002};
};

}  // namespace

// The second client offers the same digest under another name. The record keeps the first name,
// and the file count, which counts sources, becomes 2.
TEST_F(ScanIndexTest, SecondOfferOfADigestAddsASourceAndKeepsTheFirstRecord) {
  File file{digest(1), "first name"};
  first.offer(index, {file});
  file.name = "second name";
  second.offer(index, {file});

  std::unique_ptr<ClientMeta> record = recordOf(file.hash);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(availability(file.hash), 2u);
  // Sources are listed in the order the clients offered them.
  EXPECT_EQ(sources(index, file.hash), (std::vector<std::string>{"33554559:1001", "50331775:1002"}));
  char name[64];
  EXPECT_STREQ(record->text(specialTag(kTagIdName)->name, name, sizeof name), "first name");
  EXPECT_EQ(index.fileCount(), 2);

  first.leave(index);
  record = recordOf(file.hash);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(sources(index, file.hash).size(), 1u);
  EXPECT_EQ(availability(file.hash), 1u);
  // Even after the first client leaves, the stored record is still the one its offer made.
  EXPECT_EQ(record->clientId, first.id);  // the first offer's record stays
  EXPECT_EQ(index.fileCount(), 1);

  second.leave(index);
  // When the last source leaves, the file is gone and recordOf returns null.
  EXPECT_EQ(recordOf(file.hash), nullptr);
  EXPECT_EQ(index.fileCount(), 0);
}

// Most blocks leave out the "Availability" that closes their record and show it from the source
// count; a record that carries its own elsewhere keeps it in the block. Results, the records read
// back and the searches on it see the same count either way.
TEST_F(ScanIndexTest, AvailabilityFollowsTheSourcesWhereverTheRecordKeepsIt) {
  const File closing{digest(1), "closing song"};
  const File inside{digest(2), "inside song"};
  // Each client offers an Availability of 1. The index shows the source count in its place, which
  // is 3 after three offers.
  const uint32_t one = 1;
  const Client third{0x0400007F, 1003};
  for (const Client* client : std::vector<const Client*>{&first, &second, &third}) {
    ClientMetaList list;
    list.add(fileRecord(closing, client->id, client->port));
    // Here Availability comes before Name and Size, so it does not close the record.
    ClientMeta* record = new ClientMeta();  // "Availability" before its name and size
    record->hash = inside.hash;
    record->clientId = client->id;
    record->port = client->port;
    record->setById(kTagIdAvailability, &one);
    nameRecord(record, inside.name.c_str());
    addNumber(record, kTagIdSize, inside.size);
    list.add(record);
    index.addFiles(&list);
    list.clear();
  }
  // For each expected count, both files must report it, and a search for Availability == expected
  // must return exactly the two records.
  const auto check = [&](uint32_t expected) {
    for (const File* file : std::vector<const File*>{&closing, &inside}) EXPECT_EQ(availability(file->hash), expected) << file->name;
    Search search;
    search.combine(new SN_IntTagCompare(specialTag(kTagIdAvailability)->name, kCompareEqual, int32_t(expected)), 0);
    ClientMetaList records;
    searchPage(index, search, 10, kHighClient, &records);
    ASSERT_EQ(records.metas.count(), 2) << expected;
    tz_link* cursor = nullptr;
    while (ClientMeta* record = static_cast<ClientMeta*>(records.metas.next(cursor))) {
      EXPECT_EQ(record->intValueById(kTagIdAvailability), expected);
      EXPECT_EQ(record->tags.count(), 3);  // one "Availability", wherever it is
    }
    records.clear();
  };
  check(3);
  // The counts must follow the departures: 3, then 2, then 1.
  second.leave(index);
  check(2);
  first.leave(index);
  check(1);
}

TEST_F(ScanIndexTest, FileCountFollowsOffersAndDepartures) {
  first.offer(index, numberedFiles(4, "song"));
  EXPECT_EQ(index.fileCount(), 4);
  // A client with no sources leaving changes nothing.
  second.leave(index);  // no sources: nothing changes
  EXPECT_EQ(index.fileCount(), 4);
  first.leave(index);
  EXPECT_EQ(index.fileCount(), 0);
  // Once the only source leaves, none of the four digests is known any more.
  for (const File& file : numberedFiles(4, "song")) EXPECT_FALSE(knows(index, file.hash));
}

// The file is offered twice in one offer and once more later. That gives two repeated sources but
// still a single source for this client.
TEST_F(ScanIndexTest, SameFileOfferedAgainByOneClientStaysOneSource) {
  File file{digest(9), "twice"};
  first.offer(index, {file, file});
  first.offer(index, {file});
  second.offer(index, {file});
  EXPECT_EQ(sources(index, file.hash).size(), 2u);
  EXPECT_EQ(availability(file.hash), 2u);
  EXPECT_EQ(index.counters().repeatedSources.load(), 2u);
  first.leave(index);
  // Only the second client's source stays once the first leaves, and the file count follows it.
  EXPECT_EQ(sources(index, file.hash), (std::vector<std::string>{"50331775:1002"}));
  EXPECT_EQ(index.fileCount(), 1);
}

// The low-ID client is the only source of lowonly, so a low-ID search shows just shared, which a
// high-ID client also offers.
TEST_F(ScanIndexTest, LowIdClientsSeeOnlyFilesThatAHighIdClientOffers) {
  Client low{kLowClient, 1};
  low.offer(index, {{digest(1), "lowonly"}, {digest(2), "shared"}});
  first.offer(index, {{digest(2), "shared"}});
  Search search;
  search.combine(new MatchAllNode(), 0);
  EXPECT_EQ(page(index, search, 200, kLowClient), (std::vector<std::string>{"shared"}));
  // Setting resumeIndex to -1 starts the search over before the high-ID page, which shows both
  // files.
  search.resumeIndex = -1;
  EXPECT_EQ(page(index, search, 200, kHighClient).size(), 2u);
}

// All five files share bucket 3. The first page stops at the maximum of 3 and leaves resumeIndex
// at 0 or above.
TEST_F(ScanIndexTest, PagesStopAtTheMaximumAndResumeAfterTheLastFileShown) {
  first.offer(index, numberedFiles(5, "song", /*bucketKey=*/3));
  Search search;
  textSearch(&search, "song");
  EXPECT_EQ(page(index, search, 3, kHighClient), (std::vector<std::string>{"song 0", "song 1", "song 2"}));
  EXPECT_GE(search.resumeIndex, 0);
  EXPECT_EQ(page(index, search, 3, kHighClient), (std::vector<std::string>{"song 3", "song 4"}));
  // A page that reaches the end sets resumeIndex to -1 and resumePosition to 0.
  EXPECT_EQ(search.resumeIndex, -1);
  EXPECT_EQ(search.resumePosition, 0);
}

TEST_F(ScanIndexTest, PagesHoldAtMostTheMaximum) {
  // Three buckets of 150 files, named from 0, 1000 and 2000, make 450 files. The pages of 200 run
  // across buckets: 200, 200, then 50.
  for (uint32_t bucket = 0; bucket < 3; bucket++) first.offer(index, numberedFiles(150, "tune", bucket, 1000 * bucket));
  Search search;
  textSearch(&search, "tune");
  std::vector<size_t> sizes;
  for (int i = 0; i < 5; i++) {
    sizes.push_back(page(index, search, 200, kHighClient).size());
    if (search.resumeIndex < 0) break;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{200, 200, 50}));
}

TEST_F(ScanIndexTest, FilesLeavingBetweenPagesMakeNoOtherFileSkipped) {
  // The first client's four files are in bucket 1, and the second's two, named from 100, are in
  // bucket 2.
  first.offer(index, numberedFiles(4, "song", 1));
  second.offer(index, numberedFiles(2, "song", 2, 100));
  Search search;
  textSearch(&search, "song");
  EXPECT_EQ(page(index, search, 3, kHighClient).size(), 3u);
  EXPECT_GE(search.resumeIndex, 0);
  // After the first page of three, the first client and its files leave. The next page must still
  // start with the second client's files, with none of them skipped.
  first.leave(index);
  EXPECT_EQ(page(index, search, 3, kHighClient), (std::vector<std::string>{"song 100", "song 101"}));
  EXPECT_EQ(search.resumeIndex, -1);
}

// The console's listing, a page at a time with the lock let go between pages.
TEST_F(ScanIndexTest, ListingPagesShowEveryFileThatStaysOnceWhateverLeavesBetweenThem) {
  first.offer(index, numberedFiles(5, "first", 1));
  second.offer(index, numberedFiles(4, "second", 2, 100));
  std::vector<FileIndex::ListedFile> page;
  std::vector<std::string> names;
  std::vector<size_t> sizes;
  // listPage returns where the next page starts, or -1 when the listing is done. Nine files in
  // pages of at most 4 need at least three pages.
  int64_t position = index.listPage(0, 4, &page);
  for (const FileIndex::ListedFile& file : page) names.push_back(file.name);
  sizes.push_back(page.size());
  first.leave(index);  // between two pages
  for (int i = 0; i < 10 && position >= 0; ++i) {
    position = index.listPage(position, 4, &page);
    for (const FileIndex::ListedFile& file : page) {
      names.push_back(file.name);
      // Only the second client's files can appear after the departure, each with one source.
      EXPECT_EQ(1, file.sources) << file.name;
    }
    sizes.push_back(page.size());
  }
  EXPECT_EQ(-1, position);
  EXPECT_EQ(4u, sizes.front());
  for (size_t size : sizes) EXPECT_LE(size, 4u);
  // Every file of the client that stayed, once; of the one that left, those listed before.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a file listed twice";
  for (const char* stayed : {"second 100", "second 101", "second 102", "second 103"})
    EXPECT_EQ(1, std::count(names.begin(), names.end(), stayed)) << stayed;
  // A listing started afresh with room for 10 holds the four files left and ends in one page.
  EXPECT_EQ(-1, index.listPage(0, 10, &page)) << "one page holds what is left";
  EXPECT_EQ(4u, page.size());
}

TEST_F(ScanIndexTest, OfferLeavesTheListEmptyAndCountsOneOffer) {
  ClientActivity activity;
  // From here on, the index counts offers in activity.
  index.countOffersIn(&activity);
  ClientMetaList list;
  list.add(fileRecord({digest(1), "a"}, first.id, first.port));
  list.add(fileRecord({digest(2), "b"}, first.id, first.port));
  index.addFiles(&list);
  // addFiles takes every record out of the list it is given.
  EXPECT_EQ(list.metas.first(), nullptr);
  // One addFiles call counts as one offer, even though it holds two records.
  EXPECT_EQ(activity.offers, 1u);
}
