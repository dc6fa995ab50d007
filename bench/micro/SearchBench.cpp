// Micro-benchmark of matching a search expression against a file record: an
// and-node over two text terms, as a client's two-word search arrives.
#include <benchmark/benchmark.h>

#include <memory>

#include "index/Search.h"
#include "micro/BenchFiles.h"
#include "records/ClientMeta.h"
#include "records/ClientMetaList.h"
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

std::unique_ptr<Search> parsed(const std::string& expression) {
  std::unique_ptr<Search> search(new Search);
  tz_memory_file in(const_cast<char*>(expression.data()), static_cast<uint32_t>(expression.size()), 0);
  if (!search->fromNetwork(&in)) search.reset();
  return search;
}

// Terms: range(0) 0: two common words (rank 0 and 1; the first often matches,
// so the second is tested too); 1: two rare words (the first rarely matches).
void MatchTwoTerms(benchmark::State& state) {
  const Vocabulary& words = benchVocabulary();
  bool common = state.range(0) == 0;
  std::string left = words.word(common ? 0 : 5000), right = words.word(common ? 1 : 5001);
  std::unique_ptr<Search> search = parsed(expr::both(expr::term(left), expr::term(right)));
  if (!search) {
    state.SkipWithError("expression not read");
    return;
  }
  std::unique_ptr<ClientMetaList> files(offerList(0, 0, 1000));
  std::vector<const Meta*> records;
  tz_link* cursor = nullptr;
  while (Meta* record = static_cast<Meta*>(files->metas.next(cursor))) records.push_back(record);
  size_t at = 0;
  int64_t matched = 0;
  for (auto _ : state) {
    bool match = search->matches(records[at]);
    matched += match;
    at = at + 1 == records.size() ? 0 : at + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["matched"] = benchmark::Counter(static_cast<double>(matched) / state.iterations());
  files->clear();
}
BENCHMARK(MatchTwoTerms)->Arg(0)->Arg(1);

}  // namespace
