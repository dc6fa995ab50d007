// Micro-benchmarks of the keyword index (the default file index): filing an
// offer (addFiles, per file) and searching (per result returned).
#include <benchmark/benchmark.h>

#include <memory>

#include "index/FileIndex.h"
#include "index/KeywordIndex.h"
#include "index/Search.h"
#include "micro/BenchFiles.h"
#include "records/ClientMetaList.h"
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

const uint32_t kTableSize = 2333;  // the default tableSize

// Files offers of 1,000 files (one client's files each) into an index that
// holds range(0) clients' files already and has range(1) buckets (the
// tableSize setting); time per file. The records are read from their network
// form outside the timing.
void AddFiles(benchmark::State& state) {
  uint32_t before = static_cast<uint32_t>(state.range(0));
  KeywordIndex index;
  FileIndex* saved = fileIndex;
  fileIndex = &index;  // removals reach the keyword lists through it
  fillIndex(index, before, static_cast<uint32_t>(state.range(1)));
  uint32_t client = before;
  for (auto _ : state) {
    state.PauseTiming();
    ClientMetaList* list = offerList(client++, 0, benchCatalog().filesPerClient());
    state.ResumeTiming();
    index.addFiles(list);
    state.PauseTiming();
    delete list;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * benchCatalog().filesPerClient());
  state.counters["time/file"] =
      benchmark::Counter(static_cast<double>(state.iterations() * benchCatalog().filesPerClient()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  emptyIndex(index, client);
  fileIndex = saved;
}
BENCHMARK(AddFiles)
    ->ArgNames({"clients", "buckets"})
    ->Args({0, kTableSize})
    ->Args({100, kTableSize})
    ->Args({100, 200003})
    ->Unit(benchmark::kMicrosecond);

enum SearchKind { kOneWord, kTwoWords, kOrRoot };

// One page of a file search over 100,000 files (100 clients x 1,000) by a
// high-ID client: range(0) the kind, range(1) and range(2) the ranks of the
// words (the second unused by one-word searches). Time per result returned;
// the Time column is the time per page.
void SearchPage(benchmark::State& state) {
  static KeywordIndex* index = nullptr;
  if (index == nullptr) {
    index = new KeywordIndex;  // shared by every run, never freed
    fileIndex = index;
    fillIndex(*index, 100, kTableSize);
  }
  const Vocabulary& words = benchVocabulary();
  std::string first = expr::term(words.word(static_cast<uint32_t>(state.range(1))));
  std::string second = expr::term(words.word(static_cast<uint32_t>(state.range(2))));
  std::string expression = state.range(0) == kOneWord    ? first
                           : state.range(0) == kTwoWords ? expr::both(first, second)
                                                         : expr::either(first, second);
  int64_t results = 0;
  for (auto _ : state) {
    Search search;
    tz_memory_file in(const_cast<char*>(expression.data()), static_cast<uint32_t>(expression.size()), 0);
    search.fromNetwork(&in);
    ClientMetaList page;
    index->lock();
    index->search(&search, &page, 200, benchClientId(0));
    index->unlock();
    results += page.metas.count();
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(results);
  state.counters["results/page"] = benchmark::Counter(static_cast<double>(results) / state.iterations());
  state.counters["time/result"] =
      benchmark::Counter(static_cast<double>(results), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SearchPage)
    ->ArgNames({"kind", "first", "second"})
    ->Args({kOneWord, 0, 0})
    ->Args({kOneWord, 100, 0})
    ->Args({kOneWord, 3000, 0})
    ->Args({kTwoWords, 0, 1})
    ->Args({kTwoWords, 0, 3000})
    ->Args({kOrRoot, 0, 1})
    ->Args({kOrRoot, 3000, 3001})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
