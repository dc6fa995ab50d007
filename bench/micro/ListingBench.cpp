// The console's file listing (vf) as it holds the index: one page of files copied out under the
// table lock (FileIndex::listPage, as the command does), over 100,000 files (100 clients x
// 1,000). The time per page is the longest an offer waits for a listing (an offer needs the lock
// exclusively); range(0) is the page's size.
#include <benchmark/benchmark.h>

#include <vector>

#include "index/FileIndex.h"
#include "index/KeywordIndex.h"
#include "micro/BenchFiles.h"

namespace {

void ListingPage(benchmark::State& state) {
  static KeywordIndex* index = nullptr;
  if (index == nullptr) {
    index = new KeywordIndex;  // shared by every run, never freed
    fillIndex(*index, 100, 2333);
  }
  const int64_t pageFiles = state.range(0);
  std::vector<FileIndex::ListedFile> page;
  page.reserve(static_cast<size_t>(pageFiles));
  int64_t position = 0;
  int64_t files = 0;
  for (auto _ : state) {
    position = index->listPage(position, pageFiles, &page);
    files += static_cast<int64_t>(page.size());
    if (position < 0) position = 0;  // the listing starts again
  }
  state.counters["files/page"] = benchmark::Counter(static_cast<double>(files) / state.iterations());
}
BENCHMARK(ListingPage)->ArgNames({"files"})->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
