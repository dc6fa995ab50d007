// Several threads offering, searching, asking for sources and leaving at once, as the workers do;
// run under ThreadSanitizer to check the index's locking.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "index/BoolNode.h"
#include "index/IndexSetup.h"
#include "index/IndexTestSupport.h"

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
}

INSTANTIATE_TEST_SUITE_P(EveryKind, IndexStressTest, ::testing::Values("substring", "keyword", "white"));
