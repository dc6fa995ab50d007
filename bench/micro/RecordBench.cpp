// Micro-benchmarks of reading what clients send: a file record from its
// network form (as an offer carries it), and the keyword hash of a word.
#include <benchmark/benchmark.h>

#include "index/KeywordIndex.h"
#include "micro/BenchFiles.h"
#include "records/ClientMeta.h"
#include "records/SpecialTagTable.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

// One ClientMeta read from its network form (hash, ID, port, Name, Size, Type,
// Format), over the records of one client's offer in turn.
void ReadFileRecord(benchmark::State& state) {
  std::vector<std::string> records = fileRecordBytes(0, 0, 1000);
  size_t at = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& record = records[at];
    at = at + 1 == records.size() ? 0 : at + 1;
    tz_memory_file in(const_cast<char*>(record.data()), static_cast<uint32_t>(record.size()), 0);
    ClientMeta meta;
    bool read = meta.fromNetwork(&in);
    benchmark::DoNotOptimize(read);
    bytes += static_cast<int64_t>(record.size());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReadFileRecord);

// keywordHash over the vocabulary's words (mean about 6 letters), in rank order.
void KeywordHash(benchmark::State& state) {
  const Vocabulary& words = benchVocabulary();
  uint32_t rank = 0;
  for (auto _ : state) {
    uint32_t hash = KeywordIndex::keywordHash(words.word(rank).c_str());
    benchmark::DoNotOptimize(hash);
    rank = rank + 1 == words.size() ? 0 : rank + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(KeywordHash);

// keywordHash of one word of state.range(0) letters.
void KeywordHashOfLength(benchmark::State& state) {
  std::string word(static_cast<size_t>(state.range(0)), 'k');
  for (auto _ : state) {
    uint32_t hash = KeywordIndex::keywordHash(word.c_str());
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(KeywordHashOfLength)->Arg(4)->Arg(16)->Arg(255);

}  // namespace
