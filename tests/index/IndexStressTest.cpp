// Several threads offering, searching, asking for sources and leaving at once, as the workers do;
// run under ThreadSanitizer to check the index's locking.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "index/BoolNode.h"
#include "index/IndexSetup.h"
#include "index/IndexMemory.h"
#include "index/IndexTestSupport.h"
#include "index/KeywordIndex.h"
#include "index/ScanIndex.h"

using namespace index_test;

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 60;
constexpr int kSharedFiles = 30;
constexpr int kOwnFiles = 10;

// The sources one worker holds while its offer stands: every shared file, and its own files
// where the index takes files that are not on the white list.
int sourcesPerWorker(const char* kind) { return kSharedFiles + (strcmp(kind, "white") == 0 ? 0 : kOwnFiles); }

// One worker's life: offers its own files and files that the others offer too, pages through
// keyword and full-scan searches, looks up sources, and leaves; many times over.
void work(FileIndex* index, int thread, int ownSources) {
  Client client{0x0100007F + (uint32_t(thread + 1) << 24), uint32_t(4000 + thread)};
  for (int round = 0; round < kRounds; round++) {
    std::vector<File> files = numberedFiles(kSharedFiles, "shared", 0, 0);
    std::vector<File> own = numberedFiles(kOwnFiles, "own" + std::to_string(thread), uint32_t(thread + 1), 1000);
    files.insert(files.end(), own.begin(), own.end());
    client.offer(*index, files);

    Search keyword;
    textSearch(&keyword, "shared");
    for (int pages = 0; pages < 10; pages++) {
      page(*index, keyword, 7, client.id);
      if (keyword.resumeIndex < 0) break;
    }
    Search scan;
    scan.combine(new StringTermNode("own"), kOpAnd);
    scan.combine(new StringTermNode("shared"), kOpOr);
    for (int pages = 0; pages < 20; pages++) {
      page(*index, scan, 5, client.id);
      if (scan.resumeIndex < 0) break;
    }
    sources(*index, digest(uint32_t(round % kSharedFiles)));
    // This worker's offer stands until it leaves below; the others' come and go.
    EXPECT_GE(index->fileCount(), ownSources);

    client.leave(*index);
  }
}

class IndexStressTest : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(IndexStressTest, ConcurrentOffersSearchesAndDeparturesLeaveNothingBehind) {
  std::unique_ptr<FileIndex> index(makeFileIndex(GetParam(), nullptr));
  index->init(17);
  for (int i = 0; i < kSharedFiles; i++) index->addHash(digest(uint32_t(i)));  // white list only

  // A reader of the count the way the console reads it, a few hundred times a second (sleeping in
  // between, so that it takes no CPU time from the workers): never below none, never above what
  // every worker holds at once.
  const int ownSources = sourcesPerWorker(GetParam());
  std::atomic<bool> done{false};
  std::thread console([&] {
    while (!done) {
      int32_t count = index->fileCount();
      EXPECT_TRUE(count >= 0 && count <= kThreads * ownSources) << count;
      struct timespec pause = {0, 2 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; t++) workers.emplace_back(work, index.get(), t, ownSources);
  for (std::thread& worker : workers) worker.join();
  done = true;
  console.join();

  EXPECT_EQ(index->fileCount(), 0);
  for (int i = 0; i < kSharedFiles; i++) {
    std::vector<std::string> left = sources(*index, digest(uint32_t(i)));
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"0:0"}) << i;
  }
  // The index that emptied gave back its pages and lists, even when the last departures came
  // while another one's sweep was under way.
  if (auto* scan = dynamic_cast<ScanIndex*>(index.get())) {
    IndexMemory left;
    {
      FileIndex::Hold hold(index.get());
      scan->memoryUse(&left);
    }
    EXPECT_EQ(left.entries + left.slices + left.keywordRoom + left.heldSlots, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, IndexStressTest, ::testing::Values("substring", "keyword", "white"));

namespace {

class LongWalkTest : public ::testing::TestWithParam<const char*> {};

}  // namespace

// A walk long enough to let the table lock go many times within each page, while another thread
// files and removes files that match the same search (and so sweeps the keyword list the walk is
// in): every page comes back whole and the files that stay are shown once each, in their order.
TEST_P(LongWalkTest, WalkThatLetsTheLockGoShowsEveryFileThatStaysOnce) {
  std::unique_ptr<FileIndex> index(makeFileIndex(GetParam(), nullptr));
  index->init(17);
  const Client stayer{0x0200007F, 4000};
  const int kStaying = 1500;
  stayer.offer(*index, numberedFiles(kStaying, "steady", 1));
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread churn([&] {
    const Client comer{0x0300007F, 4001};
    for (int round = 0; !done && round < 100000; round++) {
      comer.offer(*index, numberedFiles(600, "steady x", 2, uint32_t(round % 7) * 1000));
      if (round % 2 == 0) comer.leave(*index);  // runs of marked places, and sweeps
      rounds = round + 1;
    }
  });
  for (int walk = 0; walk < 10; walk++) {
    // Each walk starts once the churn has gone on (waiting at most ten seconds).
    const int seen = rounds;
    for (int waited = 0; rounds < seen + 2 && waited < 10000; waited++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Search search;
    if (walk % 2 == 0) {
      textSearch(&search, "steady");  // the keyword list
    } else {
      search.combine(new StringTermNode("steady"), kOpAnd);
      search.combine(new StringTermNode("nothing"), kOpOr);  // no keyword: the full scan
    }
    std::vector<std::string> stayed;
    for (int pages = 0; pages < 1000; pages++) {
      for (const std::string& name : page(*index, search, 201, stayer.id)) {
        if (name.compare(0, 9, "steady x ") != 0) stayed.push_back(name);
      }
      if (search.resumeIndex < 0) break;
    }
    std::vector<std::string> expected;
    for (const File& file : numberedFiles(kStaying, "steady", 1)) expected.push_back(file.name);
    EXPECT_EQ(stayed, expected) << walk;
  }
  done = true;
  churn.join();
}

INSTANTIATE_TEST_SUITE_P(KeywordAndScan, LongWalkTest, ::testing::Values("keyword", "substring"));

// A two-word search whose walk turns to the letter-pair slices (a long keyword list, a second word
// that few of its files hold) and goes on over the bits it read, letting the lock go within each
// page, while another thread files and removes files under the same keyword, some holding the
// second word as well (their slots held, swept and given to new files): the files that stay and
// match are shown once each, in filing order, and the pages came from the slices.
TEST(SliceWalkTest, WalkOverTheBitsOfTheSlicesShowsEveryFileThatStaysOnce) {
  std::unique_ptr<FileIndex> index(makeFileIndex("keyword", nullptr));
  index->init(17);
  // More places than the walk crosses under one hold once it tests the bits, from two clients
  // (each may offer 10,000 files).
  const Client stayer{0x0200007F, 4000};
  const Client other{0x0400007F, 4002};
  std::vector<File> staying = numberedFiles(20000, "steady", 1);
  std::vector<std::string> expected;
  for (size_t i = 999; i < staying.size(); i += 1000) {
    staying[i].name = "steady zephyr " + std::to_string(i);
    expected.push_back(staying[i].name);
  }
  stayer.offer(*index, std::vector<File>(staying.begin(), staying.begin() + 10000));
  other.offer(*index, std::vector<File>(staying.begin() + 10000, staying.end()));
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread churn([&] {
    const Client comer{0x0300007F, 4001};
    for (int round = 0; !done && round < 100000; round++) {
      std::vector<File> coming = numberedFiles(600, "steady x", 2, uint32_t(round % 7) * 1000);
      for (size_t i = 0; i < coming.size(); i += 200) coming[i].name = "steady x zephyr " + std::to_string(i);
      comer.offer(*index, coming);
      if (round % 2 == 0) comer.leave(*index);  // runs of held places, and sweeps
      rounds = round + 1;
    }
  });
  const uint64_t scansBefore = static_cast<KeywordIndex*>(index.get())->sliceScans();
  for (int walk = 0; walk < 6; walk++) {
    // Each walk starts once the churn has gone on (waiting at most ten seconds).
    const int seen = rounds;
    for (int waited = 0; rounds < seen + 2 && waited < 10000; waited++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Search search;
    textSearch(&search, "steady zephyr");
    std::vector<std::string> stayed;
    for (int pages = 0; pages < 1000; pages++) {
      for (const std::string& name : page(*index, search, walk % 2 == 0 ? 3 : 201, stayer.id)) {
        if (name.compare(0, 9, "steady x ") != 0) stayed.push_back(name);
      }
      if (search.resumeIndex < 0) break;
    }
    EXPECT_EQ(stayed, expected) << walk;
  }
  done = true;
  churn.join();
  EXPECT_GT(static_cast<KeywordIndex*>(index.get())->sliceScans(), scansBefore);
}

// Searches paging side by side (their walks letting the lock go and taking it again among each
// other) never show a file twice in one search's pages, nor leave one out.
TEST_P(LongWalkTest, PagingSideBySideShowsEachFileOnce) {
  std::unique_ptr<FileIndex> index(makeFileIndex(GetParam(), nullptr));
  index->init(17);
  const int kFiles = 6000;
  for (uint32_t c = 0; c < 6; c++) {
    std::vector<File> files;
    for (int i = 0; i < kFiles / 6; i++) {
      const uint32_t n = c * 10000 + uint32_t(i);
      files.push_back({digest(n, c + 1), "common " + std::string(i % 3 ? "blue " : "red ") + std::to_string(n)});
    }
    Client{0x0200007F + (c << 24), 4000}.offer(*index, files);
  }
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++) {
    readers.emplace_back([&, t] {
      for (int walk = 0; walk < 4; walk++) {
        Search search;
        if ((walk + t) % 2 == 0) {
          textSearch(&search, "common");
        } else {
          search.combine(new StringTermNode("common"), kOpAnd);
          search.combine(new StringTermNode("nothing"), kOpOr);
        }
        std::set<std::string> seen;
        int shown = 0;
        for (int pages = 0; pages < 1000; pages++) {
          for (const std::string& name : page(*index, search, 201, 0x0200007F)) {
            shown++;
            EXPECT_TRUE(seen.insert(name).second) << name;
          }
          if (search.resumeIndex < 0) break;
        }
        EXPECT_EQ(shown, kFiles);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
}
