// Paging through every result of a keyword search: the pages that a client asks for one after
// the other ("more results") until the index says there are no more, over 100,000 files (100
// clients x 1,000). Time for the whole walk; pages and results per walk as counters.
#include <benchmark/benchmark.h>

#include <string>

#include "index/FileIndex.h"
#include "index/KeywordIndex.h"
#include "index/ResultPage.h"
#include "index/Search.h"
#include "micro/BenchFiles.h"
#include "records/ClientMetaList.h"
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

// range(0): the rank of the word (0: the most common, in about 30% of the names).
void PageThrough(benchmark::State& state) {
  static KeywordIndex* index = nullptr;
  if (index == nullptr) {
    index = new KeywordIndex;  // shared by every run, never freed
    fillIndex(*index, 100, 2333);
  }
  std::string expression = expr::term(benchVocabulary().word(static_cast<uint32_t>(state.range(0))));
  int64_t pages = 0;
  int64_t results = 0;
  for (auto _ : state) {
    Search search;
    tz_memory_file in(const_cast<char*>(expression.data()), static_cast<uint32_t>(expression.size()), 0);
    search.fromNetwork(&in);
    for (int page = 0; page < 100000; page++) {
      ResultPage list;
      index->lock();
      index->search(&search, &list, 200, benchClientId(0));
      index->unlock();
      results += list.count();
      pages++;
      if (search.resumeIndex < 0) break;
    }
  }
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages) / state.iterations());
  state.counters["results"] = benchmark::Counter(static_cast<double>(results) / state.iterations());
  state.counters["time/page"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PageThrough)->ArgNames({"rank"})->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
