// Result pages as compressed frames: a page of up to 201 results of a million files (the most
// common word, and a rarer one), written as its 0x33 message and compressed as the server sends
// it to a client granted compression. Counters: the plain and the compressed frame bytes and
// their ratio; the time is the CPU that compressing one page costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "index/KeywordIndex.h"
#include "index/ResultPage.h"
#include "index/Search.h"
#include "micro/BenchFiles.h"
#include "sessions/Packet.h"
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

KeywordIndex* millionFiles() {
  static KeywordIndex* index = nullptr;
  if (index == nullptr) {
    index = new KeywordIndex;  // never freed
    fillIndex(*index, 1000, 2333);
  }
  return index;
}

// The 0x33 payload of the first page of a search for word.
std::string resultMessage(const std::string& word) {
  const std::string expression = expr::term(word);
  Search search;
  tz_memory_file in(const_cast<char*>(expression.data()), static_cast<uint32_t>(expression.size()), 0);
  if (!search.fromNetwork(&in)) return std::string();
  ResultPage page;
  KeywordIndex* index = millionFiles();
  index->lock();
  index->search(&search, &page, 201, benchClientId(0));
  index->unlock();
  std::string message(1, '\x33');
  const uint32_t count = page.count();
  message.append(reinterpret_cast<const char*>(&count), 4);  // little-endian host
  message.append(reinterpret_cast<const char*>(page.bytes().data()), page.bytes().size());
  message += search.resumeIndex >= 0 ? '\x01' : '\x00';
  return message;
}

// range(0): the rank of the word searched (0: the most common).
void CompressResultPage(benchmark::State& state) {
  const std::string message = resultMessage(benchVocabulary().word(static_cast<uint32_t>(state.range(0))));
  uint64_t compressedBytes = 0;
  for (auto _ : state) {
    Packet packet(static_cast<uint32_t>(message.size()));
    packet.body->write(message.data(), static_cast<int>(message.size()));
    packet.compress();
    compressedBytes = packet.length + Packet::kHeaderSize;
    benchmark::DoNotOptimize(packet.payload());
  }
  const double plain = static_cast<double>(message.size() + Packet::kHeaderSize);
  state.counters["plain_bytes"] = plain;
  state.counters["compressed_bytes"] = static_cast<double>(compressedBytes);
  state.counters["compressed_over_plain"] = static_cast<double>(compressedBytes) / plain;
}
BENCHMARK(CompressResultPage)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
