// A user search over 19,000 logged-in clients' login records (names as bench/loadgen gives
// them), as the registry answers it, beside a plain walk that matches every record in order (what
// the registry did before it kept the letter pairs of each record). Both under the registry's
// lock, both stop at 200 results.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "index/Search.h"
#include "micro/BenchFiles.h"
#include "records/ClientMeta.h"
#include "records/ClientMetaList.h"
#include "records/SpecialTagTable.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

const uint32_t kClients = 19000;
const int kMaxResults = 200;

// The registry, filled once with kClients connections (no socket) and their login records: a
// Name as loadgen's clients send it and a version. Never freed.
ClientRegistry& filledRegistry() {
  static ClientRegistry* registry = nullptr;
  if (registry != nullptr) return *registry;
  registry = new ClientRegistry;
  auto setup = std::make_shared<ClientDoorSetup>();
  setup->clients = registry;
  for (uint32_t i = 0; i < kClients; i++) {
    ClientConnection* client = new ClientConnection(nullptr, nullptr, setup);
    ClientMeta record;
    record.clientId = benchClientId(i);
    record.port = 4662;
    std::string name = benchVocabulary().userName(i, 1);
    record.setById(kTagIdName, name.c_str());
    uint32_t version = 60;
    record.setById(kTagIdVersion, &version);
    registry->setLoginRecord(client, &record);
  }
  return *registry;
}

// range(0): 0 a text term of the most common word; 1 of a word of rank 300; 2 of a word in no
// name (every record is looked at); 3 an and-node over the words of rank 1 and 2.
std::string expressionFor(int64_t kind) {
  const Vocabulary& words = benchVocabulary();
  switch (kind) {
    case 0:
      return expr::term(words.word(0));
    case 1:
      return expr::term(words.word(300));
    case 2:
      return expr::term("qxqx");
    default:
      return expr::both(expr::term(words.word(1)), expr::term(words.word(2)));
  }
}

std::unique_ptr<Search> parsed(const std::string& expression) {
  std::unique_ptr<Search> search(new Search);
  tz_memory_file in(const_cast<char*>(expression.data()), static_cast<uint32_t>(expression.size()), 0);
  if (!search->fromNetwork(&in)) search.reset();
  return search;
}

// The search as the registry ran it before: every record in order of creation, matched (the
// caller holds the registry). Once max are found the rest of the list is only stepped over.
void walkAll(ClientRegistry& registry, const Search* search, ClientMetaList* result, int max) {
  int added = 0;
  registry.forEachClient([&](ClientConnection* client) {
    if (added >= max || !search->matches(&client->loginRecord)) return;
    result->metas.append(&client->loginRecord);
    added++;
  });
}

template <bool kPlainWalk>
void UserSearch(benchmark::State& state) {
  ClientRegistry& registry = filledRegistry();
  std::unique_ptr<Search> search = parsed(expressionFor(state.range(0)));
  if (!search) {
    state.SkipWithError("expression not read");
    return;
  }
  int64_t results = 0;
  for (auto _ : state) {
    ClientMetaList result;
    {
      ClientRegistry::Hold hold(&registry);
      if (kPlainWalk) {
        walkAll(registry, search.get(), &result, kMaxResults);
      } else {
        registry.searchClients(search.get(), &result, kMaxResults);
      }
    }
    results += result.metas.count();
    result.metas.clear();  // the records are the connections'
  }
  state.counters["results"] = benchmark::Counter(static_cast<double>(results) / state.iterations());
}
void UserSearchPlainWalk(benchmark::State& state) { UserSearch<true>(state); }
void UserSearchRegistry(benchmark::State& state) { UserSearch<false>(state); }
BENCHMARK(UserSearchPlainWalk)->ArgNames({"query"})->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(UserSearchRegistry)->ArgNames({"query"})->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
