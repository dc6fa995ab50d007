// The file index at scale: the full scan over 100,000 and 1,000,000 files (10,000,000 on request),
// with the index's memory per file, writing a result page
// (search and the page's bytes), departures of every client, and how long a writer waits while
// the worst expression the limits allow walks a million files. Written against the index's
// search interface of either generation (result lists of records, or copied result pages), so
// that the same file measures the code before and after a change in one run.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "index/FileIndex.h"
#include "index/KeywordIndex.h"
#include "index/Search.h"
#include "micro/BenchFiles.h"
#include "micro/ProcessMemory.h"
#include "records/ClientMeta.h"
#include "records/ClientMetaList.h"
#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"

#if __has_include("index/ResultPage.h")
#include "index/ResultPage.h"
#define TZ_RESULT_PAGES 1
#endif

namespace {

// What building an index took from the allocator (bytes in use, glibc's mallinfo2) and from the
// machine (resident set), over the files offered.
struct BuildCost {
  double heapPerFile = 0;
  double residentPerFile = 0;
};

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The index of clients x 1,000 catalogue files, made once per size and kept (never freed), and
// what making it cost.
KeywordIndex* indexOf(uint32_t clients, BuildCost* cost = nullptr) {
  static std::map<uint32_t, std::pair<KeywordIndex*, BuildCost>> made;
  auto found = made.find(clients);
  if (found == made.end()) {
    const size_t heapBefore = heapInUse();
    const size_t residentBefore = residentBytes();
    KeywordIndex* index = new KeywordIndex;
    fillIndex(*index, clients, 2333);
    const double files = static_cast<double>(clients) * benchCatalog().filesPerClient();
    BuildCost built;
    built.heapPerFile = static_cast<double>(heapInUse() - heapBefore) / files;
    built.residentPerFile = static_cast<double>(residentBytes() - residentBefore) / files;
    found = made.emplace(clients, std::make_pair(index, built)).first;
  }
  if (cost != nullptr) *cost = found->second.second;
  return found->second.first;
}

bool readSearch(Search* search, const std::string& expression) {
  tz_memory_file in(const_cast<char*>(expression.data()), static_cast<uint32_t>(expression.size()), 0);
  return search->fromNetwork(&in);
}

// One page of search, written out as the 0x33 reply body is; returns the records and sets *bytes.
int writePage(FileIndex* index, Search* search, int maximum, std::vector<uint8_t>* bytes) {
#ifdef TZ_RESULT_PAGES
  ResultPage page;
  index->lock();
  index->search(search, &page, maximum, benchClientId(0));
  index->unlock();
  bytes->resize(4 + page.bytes().size() + 1);
  tz_memory_file out(bytes->data(), static_cast<uint32_t>(bytes->size()), 0);
  out.write_32(page.count());
  if (!page.bytes().empty()) out.write(page.bytes().data(), static_cast<int>(page.bytes().size()));
  out.write_8(search->resumeIndex >= 0 ? 1 : 0);
  return static_cast<int>(page.count());
#else
  ClientMetaList page;
  index->lock();
  index->search(search, &page, maximum, benchClientId(0));
  bytes->resize(page.byteSize() + 1);
  tz_memory_file out(bytes->data(), static_cast<uint32_t>(bytes->size()), 0);
  page.toNetwork(&out);
  out.write_8(search->resumeIndex >= 0 ? 1 : 0);
  index->unlock();
  const int count = page.metas.count();
  page.metas.clear();  // the index's records
  return count;
#endif
}

// Filing offers as they arrive: each client's 1,000 files from the network bytes of its offer
// (read, checked and filed, as a connection hands them over) into an index that holds 100
// clients' files already. Time per file.
void OfferBytes(benchmark::State& state) {
  KeywordIndex index;
  fillIndex(index, 100, 2333);
  uint32_t client = 100;
  const uint32_t files = benchCatalog().filesPerClient();
  for (auto _ : state) {
    state.PauseTiming();
    std::string offer(4, '\0');
    offer[0] = static_cast<char>(files & 0xFF);
    offer[1] = static_cast<char>(files >> 8);
    for (const std::string& record : fileRecordBytes(client, 0, files)) offer += record;
    const uint32_t id = benchClientId(client++);
    state.ResumeTiming();
#ifdef TZ_RESULT_PAGES
    if (!index.addOffer(reinterpret_cast<const uint8_t*>(offer.data()), offer.size(), id, 4662)) state.SkipWithError("refused");
#else
    ClientMetaList list;
    tz_memory_file in(const_cast<char*>(offer.data()), static_cast<uint32_t>(offer.size()), 0);
    list.fromNetwork(&in);
    tz_link* cursor = nullptr;
    while (ClientMeta* record = static_cast<ClientMeta*>(list.metas.next(cursor))) {
      record->clientId = id;
      record->port = 4662;
    }
    index.addFiles(&list);
    list.clear();
#endif
  }
  state.counters["time/file"] = benchmark::Counter(static_cast<double>(state.iterations()) * files,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  emptyIndex(index, client);
}
BENCHMARK(OfferBytes)->Unit(benchmark::kMicrosecond);

// The full scan: an or-node at the root (no keyword) of two words no file holds, so that every
// file is looked at; range(0) clients of 1,000 files. Time per walk and per file.
void FullScan(benchmark::State& state) {
  const uint32_t clients = static_cast<uint32_t>(state.range(0));
  BuildCost cost;
  KeywordIndex* index = indexOf(clients, &cost);
  const std::string expression = expr::either(expr::term("qzxv"), expr::term("jjwq"));
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    Search search;
    readSearch(&search, expression);
    benchmark::DoNotOptimize(writePage(index, &search, 201, &bytes));
  }
  state.counters["time/file"] = benchmark::Counter(static_cast<double>(state.iterations()) * clients * 1000,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The index's memory per file offered, as the allocator and the machine counted it while it
  // was made (the first run of a size; the process's other memory apart).
  state.counters["heapBytes/file"] = cost.heapPerFile;
  state.counters["rssBytes/file"] = cost.residentPerFile;
}
// 10,000 clients (10,000,000 files, some 2 GB and a minute or two to make) only when
// TESSARIN_BENCH_10M is set.
void fullScanSizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(100)->Arg(1000);
  if (getenv("TESSARIN_BENCH_10M") != nullptr) bench->Arg(10000);
}
BENCHMARK(FullScan)->ArgNames({"clients"})->Apply(fullScanSizes)->Unit(benchmark::kMillisecond);

// The first page (up to 201 results) of a new search for expression, written out, once per
// iteration; the last page's bytes in *bytes. Returns the results of all the pages.
int64_t firstPages(benchmark::State& state, FileIndex* index, const std::string& expression, std::vector<uint8_t>* bytes) {
  int64_t results = 0;
  for (auto _ : state) {
    Search search;
    readSearch(&search, expression);
    results += writePage(index, &search, 200, bytes);
  }
  return results;
}

// A two-word search (an and-node of two text terms) whose first word is the most common one (its
// keyword list holds about a third of the files) and whose second is range(1) ranks down, over
// range(0) clients of 1,000 files: the first page of up to 201 results. Rare second words find
// few files, so that the page is decided only once every file under the first word is known.
// Time per page; the results and a hash of the page's bytes (the same before and after a change
// of how the page is found) as counters.
void TwoWordSearch(benchmark::State& state) {
  const uint32_t clients = static_cast<uint32_t>(state.range(0));
  KeywordIndex* index = indexOf(clients);
  const Vocabulary& words = benchVocabulary();
  const std::string expression =
      expr::both(expr::term(words.word(0)), expr::term(words.word(static_cast<uint32_t>(state.range(1)))));
  std::vector<uint8_t> bytes;
  const int64_t results = firstPages(state, index, expression, &bytes);
  uint32_t hash = 2166136261u;  // FNV-1a of the last page written
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
  state.counters["results/page"] = benchmark::Counter(static_cast<double>(results) / state.iterations());
  state.counters["pageHash"] = static_cast<double>(hash % 1000000);
}
void twoWordSizes(benchmark::internal::Benchmark* bench) {
  std::vector<int64_t> clients = {1000};
  if (getenv("TESSARIN_BENCH_10M") != nullptr) clients.push_back(10000);
  for (int64_t count : clients) {
    for (int64_t second : {1, 100, 3000, 19000}) bench->Args({count, second});
  }
}
BENCHMARK(TwoWordSearch)->ArgNames({"clients", "second"})->Apply(twoWordSizes)->Unit(benchmark::kMillisecond);

// Two-word searches as the load generator draws them: both words from the vocabulary's spread
// (a second word equal to the first drawn again), range(1) searches with a fixed seed, the first
// page of each over range(0) clients of 1,000 files. The CPU time of a page at the median, the
// 90th and 99th percentile and the slowest (ms), and a hash of all the pages' bytes (the same
// before and after a change of how pages are found). TESSARIN_BENCH_SLOWEST=n lists the n slowest
// pairs (ranks, results, CPU ms) on stderr. One iteration: all the searches.
void TwoWordDrawn(benchmark::State& state) {
  const uint32_t clients = static_cast<uint32_t>(state.range(0));
  const size_t draws = static_cast<size_t>(state.range(1));
  KeywordIndex* index = indexOf(clients);
  const Vocabulary& words = benchVocabulary();
  struct Timed {
    double ms;
    uint32_t first, second;
    int results;
  };
  std::vector<Timed> timed;
  uint32_t hash = 2166136261u;  // FNV-1a of every page written
  auto cpuMs = [] {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  for (auto _ : state) {
    timed.clear();
    hash = 2166136261u;
    std::mt19937_64 random(7);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < draws; i++) {
      const uint32_t first = words.drawRank(random);
      uint32_t second = words.drawRank(random);
      for (int n = 0; n < 16 && second == first; n++) second = words.drawRank(random);
      Search search;
      readSearch(&search, expr::both(expr::term(words.word(first)), expr::term(words.word(second))));
      const double start = cpuMs();
      const int results = writePage(index, &search, 200, &bytes);
      timed.push_back(Timed{cpuMs() - start, first, second, results});
      for (uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    }
  }
  std::vector<Timed> sorted = timed;
  std::sort(sorted.begin(), sorted.end(), [](const Timed& a, const Timed& b) { return a.ms < b.ms; });
  auto at = [&](double share) { return sorted[std::min(sorted.size() - 1, static_cast<size_t>(share * sorted.size()))].ms; };
  double total = 0;
  for (const Timed& one : sorted) total += one.ms;
  state.counters["p50ms"] = at(0.5);
  state.counters["p90ms"] = at(0.9);
  state.counters["p99ms"] = at(0.99);
  state.counters["maxms"] = sorted.back().ms;
  state.counters["meanms"] = total / static_cast<double>(sorted.size());
  state.counters["pageHash"] = static_cast<double>(hash % 1000000);
  if (const char* slowest = getenv("TESSARIN_BENCH_SLOWEST")) {
    const size_t n = std::min(sorted.size(), static_cast<size_t>(atoi(slowest)));
    for (size_t i = sorted.size() - n; i < sorted.size(); i++) {
      fprintf(stderr, "two words %u %u: %d results, %.3f ms\n", sorted[i].first, sorted[i].second, sorted[i].results,
              sorted[i].ms);
    }
  }
}
void twoWordDrawnSizes(benchmark::internal::Benchmark* bench) {
  bench->Args({1000, 2000});
  if (getenv("TESSARIN_BENCH_10M") != nullptr) bench->Args({10000, 2000});
}
BENCHMARK(TwoWordDrawn)->ArgNames({"clients", "draws"})->Apply(twoWordDrawnSizes)->Iterations(1)->Unit(benchmark::kMillisecond);

// Writing a page: a keyword search for the most common word (a full page of 201 results) and its
// reply bytes; 100,000 files. Time per page.
void WritePage(benchmark::State& state) {
  KeywordIndex* index = indexOf(100);
  const std::string expression = expr::term(benchVocabulary().word(static_cast<uint32_t>(state.range(0))));
  std::vector<uint8_t> bytes;
  const int64_t results = firstPages(state, index, expression, &bytes);
  state.counters["results/page"] = benchmark::Counter(static_cast<double>(results) / state.iterations());
}
BENCHMARK(WritePage)->ArgNames({"rank"})->Arg(0)->Unit(benchmark::kMicrosecond);

// Departures: 1,000 clients with 1,000 files each leave one after the other. Time for all.
void Departures(benchmark::State& state) {
  const uint32_t clients = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    KeywordIndex* index = new KeywordIndex;
    fillIndex(*index, clients, 2333);
    state.ResumeTiming();
    for (uint32_t client = 0; client < clients; client++) index->removeClient(benchClientId(client));
    state.PauseTiming();
    delete index;
    state.ResumeTiming();
  }
  state.counters["time/file"] = benchmark::Counter(static_cast<double>(state.iterations()) * clients * 1000,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Departures)->ArgNames({"clients"})->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The worst expression the limits allow (255 nodes: an or-chain of 128 text terms of 120 common
// letters each, 16 KiB, that share no letter pair, so that no filter spares a file) walks
// 1,000,000 files while a writer files one record at a time: the longest a filing waited for the
// table lock. One iteration: a measurement.
void WriterWaitDuringWorstSearch(benchmark::State& state) {
  KeywordIndex* index = indexOf(1000);
  const char common[] = "etaoinshrdlu";
  auto termOf = [&](int i) {
    std::string text;
    for (int n = 0; n < 60; n++) text += std::string{common[i % 12], common[(i / 12) % 12]};
    return expr::term(text);
  };
  // A balanced tree: a chain of 128 would nest deeper than the limit.
  std::vector<std::string> level;
  for (int i = 0; i < 128; i++) level.push_back(termOf(i));
  while (level.size() > 1) {
    std::vector<std::string> up;
    for (size_t i = 0; i + 1 < level.size(); i += 2) up.push_back(expr::either(level[i], level[i + 1]));
    level.swap(up);
  }
  const std::string expression = level[0];
  double worstMs = 0;
  double searchMs = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<int64_t> worst{0};
    std::thread writer([&] {
      uint32_t n = 0;
      while (!done.load()) {
        ClientMetaList list;
        ClientMeta* record = new ClientMeta();
        record->hash.bytes[0] = 0xEE;
        memcpy(record->hash.bytes + 4, &n, sizeof n);
        record->clientId = benchClientId(5000);
        record->port = 4662;
        record->addTag(makeTagById(kTagIdName, "writer probe"));
        list.add(record);
        const auto start = std::chrono::steady_clock::now();
        index->addFiles(&list);
        const int64_t waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start).count();
        int64_t seen = worst.load();
        while (waited > seen && !worst.compare_exchange_weak(seen, waited)) {
        }
        list.clear();
        index->removeClient(benchClientId(5000));
        n++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Search search;
    if (!readSearch(&search, expression)) state.SkipWithError("the expression is beyond the limits");
    std::vector<uint8_t> bytes;
    const auto start = std::chrono::steady_clock::now();
    writePage(index, &search, 201, &bytes);
    searchMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    done = true;
    writer.join();
    worstMs = static_cast<double>(worst.load()) / 1000.0;
  }
  state.counters["searchMs"] = searchMs;
  state.counters["worstWriterWaitMs"] = worstMs;
}
BENCHMARK(WriterWaitDuringWorstSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
