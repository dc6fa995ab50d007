// index_memory: where a keyword index's bytes go. Fills one index in-process the way the server
// fills it for bench/loadgen (each client's 1,000 catalogue files as one offer's network bytes,
// addOffer), on jemalloc with the server's allocator settings, then prints per file: what each
// part of the index takes as it counts itself (ScanIndex::memoryUse), the stored blocks as jemalloc
// rounds them (malloc_usable_size), what jemalloc holds (allocated, active, metadata, resident)
// and the process's resident growth (also once the allocator has handed its free pages back),
// and the offers' filing time, wall and CPU (the CPU time is what other processes on a busy
// machine do not inflate).
//
//   index_memory [-c clients] [-r rounds] [-l]
//
// -r R > 1 fills and empties the index R times before the last fill (clients leaving one
// by one), to see memory after churn; -l empties it at the end and prints what stays.
#include <getopt.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "index/KeywordIndex.h"

// Built against an index before ScanIndex::memoryUse (to measure the old code in the same way),
// it prints the allocator's and the process's figures only.
#if __has_include("index/IndexMemory.h")
#include "index/IndexMemory.h"
#define TZ_INDEX_MEMORY 1
#endif
#include "micro/BenchFiles.h"
#include "micro/ProcessMemory.h"
#include "tzmin/memory/tz_memory_release.h"

extern "C" int mallctl(const char* name, void* oldValue, size_t* oldLength, void* newValue, size_t newLength)
    __attribute__((weak));

namespace {

struct Heap {
  size_t allocated = 0;
  size_t active = 0;
  size_t metadata = 0;
  size_t resident = 0;  // jemalloc's
  size_t rss = 0;       // the process's
};

size_t jemallocStat(const char* name) {
  size_t value = 0;
  size_t length = sizeof value;
  if (mallctl == nullptr || mallctl(name, &value, &length, nullptr, 0) != 0) return 0;
  return value;
}

Heap heapNow() {
  Heap heap;
  if (mallctl != nullptr) {
    uint64_t epoch = 1;
    size_t length = sizeof epoch;
    mallctl("epoch", &epoch, &length, &epoch, length);
    heap.allocated = jemallocStat("stats.allocated");
    heap.active = jemallocStat("stats.active");
    heap.metadata = jemallocStat("stats.metadata");
    heap.resident = jemallocStat("stats.resident");
  }
  heap.rss = residentBytes();
  return heap;
}

// The calling thread's CPU time in seconds.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Offers client's catalogue files as one offer's bytes; returns the seconds addOffer took and
// adds the CPU seconds it took to *cpu (which other processes on the machine do not inflate).
double offerClient(KeywordIndex& index, uint32_t client, double* cpu) {
  const uint32_t files = benchCatalog().filesPerClient();
  std::string offer(4, '\0');
  offer[0] = static_cast<char>(files & 0xFF);
  offer[1] = static_cast<char>(files >> 8);
  for (const std::string& record : fileRecordBytes(client, 0, files)) offer += record;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = threadSeconds();
  if (!index.addOffer(reinterpret_cast<const uint8_t*>(offer.data()), offer.size(), benchClientId(client), 4662)) {
    fprintf(stderr, "index_memory: offer of client %u refused\n", client);
    exit(1);
  }
  *cpu += threadSeconds() - cpuStart;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void line(const char* what, double bytes, double files) { printf("| %-44s | %10.2f |\n", what, bytes / files); }

}  // namespace

int main(int argc, char** argv) {
  uint32_t clients = 1000;
  int rounds = 1;
  bool leave = false;
  for (int c; (c = getopt(argc, argv, "c:r:l")) != -1;) {
    if (c == 'c') clients = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
    else if (c == 'r') rounds = atoi(optarg);
    else if (c == 'l') leave = true;
    else {
      fprintf(stderr, "usage: index_memory [-c clients] [-r rounds] [-l]\n");
      return 2;
    }
  }
  benchCatalog();  // the vocabulary's tables before the first measure
  const Heap before = heapNow();
  KeywordIndex* index = new KeywordIndex;
  index->init(2333);
  double seconds = 0;
  double cpu = 0;
  for (int round = 0; round < rounds; round++) {
    seconds = 0;
    cpu = 0;
    for (uint32_t client = 0; client < clients; client++) seconds += offerClient(*index, client, &cpu);
    if (round + 1 < rounds) emptyIndex(*index, clients);
  }
  const Heap after = heapNow();
  const double offered = static_cast<double>(clients) * benchCatalog().filesPerClient();
  printf("clients %u, files offered %.0f, rounds %d, allocator %s\n", clients, offered, rounds,
         mallctl != nullptr ? "jemalloc" : "glibc");
  printf("publishing: %.3f s, %.0f files/s, %.3f us of CPU per file (last round)\n\n", seconds, offered / seconds,
         cpu * 1e6 / offered);
  printf("| bytes per offered file                       |      B/file |\n|:--|--:|\n");
#ifdef TZ_INDEX_MEMORY
  IndexMemory use;
  size_t usable = 0;
  {
    FileIndex::Hold hold(index);
    index->memoryUse(&use);
    std::vector<MD4Hash> digests;
    digests.reserve(use.files);
    index->forEachFile([&digests](const MD4Hash& digest, const char*, int32_t) { digests.push_back(digest); }, 0,
                       INT64_MAX);
    for (const MD4Hash& digest : digests) {
      usable += malloc_usable_size(const_cast<uint8_t*>(storedAllocation(index->findEntry(digest)->block())));
    }
  }
  line("distinct files (count per file offered)", static_cast<double>(use.files), offered);
  line("keyword lists (count per file offered)", static_cast<double>(use.keywordLists), offered);
  line("entries (slot pages)", static_cast<double>(use.entries), offered);
  line("letter-pair slices", static_cast<double>(use.slices), offered);
  line("digest table", static_cast<double>(use.digestTable), offered);
  line("free-slot list", static_cast<double>(use.freeSlots), offered);
  line("client lists, room", static_cast<double>(use.clientLists), offered);
  line("client lists, used", static_cast<double>(use.clientListsUsed), offered);
  line("client table", static_cast<double>(use.clientTable), offered);
  line("keyword lists, room", static_cast<double>(use.keywordRoom), offered);
  line("keyword lists, used", static_cast<double>(use.keywordUsed), offered);
  line("keyword table", static_cast<double>(use.keywordTable), offered);
  line("held slots", static_cast<double>(use.heldSlots), offered);
  line("source arrays", static_cast<double>(use.sourceArrays), offered);
  line("record blocks, asked for", static_cast<double>(use.blocks), offered);
  line("record blocks, as allocated", static_cast<double>(usable), offered);
  const size_t counted = use.entries + use.slices + use.digestTable + use.freeSlots + use.clientLists +
                         use.clientTable + use.keywordRoom + use.keywordTable + use.heldSlots + use.sourceArrays + usable;
  line("all the index counts (blocks as allocated)", static_cast<double>(counted), offered);
#endif
  line("jemalloc: allocated", static_cast<double>(after.allocated - before.allocated), offered);
  line("jemalloc: active", static_cast<double>(after.active - before.active), offered);
  line("jemalloc: metadata", static_cast<double>(after.metadata - before.metadata), offered);
  line("jemalloc: resident", static_cast<double>(after.resident - before.resident), offered);
  line("process resident (RSS)", static_cast<double>(after.rss - before.rss), offered);
  // What stays once the allocator has handed back its unused pages (as its background thread
  // does within some seconds).
  tz_release_free_memory();
  const Heap settled = heapNow();
  line("RSS once free pages are handed back", static_cast<double>(settled.rss - before.rss), offered);
  if (leave) {
    const auto start = std::chrono::steady_clock::now();
    emptyIndex(*index, clients);
    const double left = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("\nleaving: %.3f s, %.0f files/s\n", left, offered / left);
    const Heap empty = heapNow();
    printf("after every client left: RSS %+.1f MB against before the fill, jemalloc resident %+.1f MB, allocated %+.1f MB\n",
           (static_cast<double>(empty.rss) - static_cast<double>(before.rss)) / 1e6,
           (static_cast<double>(empty.resident) - static_cast<double>(before.resident)) / 1e6,
           (static_cast<double>(empty.allocated) - static_cast<double>(before.allocated)) / 1e6);
#ifdef TZ_INDEX_MEMORY
    IndexMemory left_;
    {
      FileIndex::Hold hold(index);
      index->memoryUse(&left_);
    }
    printf("the index then: %zu files, %zu slots, entries %zu B, slices %zu B, keyword lists %zu B, held %zu B\n",
           left_.files, left_.slots, left_.entries, left_.slices, left_.keywordRoom, left_.heldSlots);
#endif
    // Whether anything stays once the allocator's background thread has had two seconds to
    // finish handing back what it was at when the index emptied.
    sleep(2);
    tz_release_free_memory();
    const Heap purged = heapNow();
    printf("two seconds later: RSS %+.1f MB, jemalloc resident %+.1f MB, active %+.1f MB; pages dirty %zu, muzzy %zu\n",
           (static_cast<double>(purged.rss) - static_cast<double>(before.rss)) / 1e6,
           (static_cast<double>(purged.resident) - static_cast<double>(before.resident)) / 1e6,
           (static_cast<double>(purged.active) - static_cast<double>(before.active)) / 1e6,
           jemallocStat("stats.arenas.4096.pdirty"), jemallocStat("stats.arenas.4096.pmuzzy"));
  }
  fflush(stdout);
  _exit(0);  // the index is left to the system
}
