// Micro-benchmarks of the keyword index (the default file index): filing an
// offer (addFiles, per file) and searching (per result returned).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <memory>
#include <random>

#include "index/FileIndex.h"
#include "index/KeywordIndex.h"
#include "index/ResultPage.h"
#include "index/Search.h"
#include "micro/BenchFiles.h"
#include "records/ClientMeta.h"
#include "records/ClientMetaList.h"
#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"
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
    ResultPage page;
    index->lock();
    index->search(&search, &page, 200, benchClientId(0));
    index->unlock();
    results += page.count();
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

namespace {

// Files 40,000 digests from one client into an empty index and removes them again; range(0) 1
// gives digests that share their first four bytes (one bucket of a table keyed by them), 0
// random ones. Time per file; the two rows side by side give the cost of a crowded bucket.
void DigestSpread(benchmark::State& state) {
  const bool oneBucket = state.range(0) != 0;
  const uint32_t kFiles = 40000;
  OfferLimits limits;
  limits.maxFilesPerClient = kFiles;
  std::mt19937 random(5);
  for (auto _ : state) {
    state.PauseTiming();
    KeywordIndex index(limits, SearchLimits());
    index.init(kTableSize);
    ClientMetaList list;
    for (uint32_t n = 0; n < kFiles; n++) {
      ClientMeta* record = new ClientMeta();
      for (uint8_t& byte : record->hash.bytes) byte = static_cast<uint8_t>(random());
      if (oneBucket) memset(record->hash.bytes, 0x5A, 4);
      record->clientId = benchClientId(0);
      record->port = 4662;
      std::string name = "file " + std::to_string(n);
      record->addTag(makeTagById(kTagIdName, name.c_str()));
      list.add(record);
    }
    state.ResumeTiming();
    index.addFiles(&list);
    index.removeClient(benchClientId(0));
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
  state.counters["time/file"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DigestSpread)->ArgNames({"oneBucket"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The heap that the index holds per file and per byte offered: range(0) 0 files the catalog's
// files (100 clients x 1,000, records as bench/loadgen sends them), 1 hostile records made of 64
// minimal tags each (the most a record may carry) from 100 clients x 1,000 distinct files. Heap
// in use (mallinfo2) is measured before the offers and after them, each offer's list freed once
// it is filed. One iteration: a measurement, not a timing.
void HeapPerOffer(benchmark::State& state) {
  const bool hostile = state.range(0) != 0;
  const uint32_t kClients = 100;
  const uint32_t kFiles = 1000;
  double heapPerFile = 0;
  double heapPerWireByte = 0;
  for (auto _ : state) {
    KeywordIndex index;
    index.init(kTableSize);
    uint64_t wireBytes = 0;
    // Each list is made, offered and freed in turn: what stays is what the index holds.
    const size_t before = mallinfo2().uordblks;
    for (uint32_t client = 0; client < kClients; client++) {
      ClientMetaList* list = new ClientMetaList;
      if (hostile) {
        for (uint32_t n = 0; n < kFiles; n++) {
          ClientMeta* record = new ClientMeta;
          uint32_t id = client * kFiles + n;
          memcpy(record->hash.bytes, &id, sizeof id);
          record->hash.bytes[15] = 0x77;
          record->clientId = benchClientId(client);
          record->port = 4662;
          for (uint32_t t = 0; t < 64; t++) record->addTag(makeTagById(kTagIdSize, &t));
          list->add(record);
        }
      } else {
        delete list;
        list = offerList(client, 0, kFiles);
      }
      wireBytes += list->byteSize();
      index.addFiles(list);
      delete list;
    }
    const size_t held = mallinfo2().uordblks - before;
    heapPerFile = double(held) / (kClients * kFiles);
    heapPerWireByte = double(held) / double(wireBytes);
  }
  state.counters["heap/file"] = heapPerFile;
  state.counters["heap/wireByte"] = heapPerWireByte;
}
BENCHMARK(HeapPerOffer)->ArgNames({"hostile"})->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
