// Searches of a million files named in ASCII against the same million named with accented
// letters (every "e" an "é", every "a" an "à", so that every name folds beyond ASCII), each
// searched for with its words in capitals ("MU", "MÀ"): a one-word search (the keyword walk), a
// two-word search and an or-root of two words (the full scan), a page of up to 201 results each.
// The ratio of the accented figure to the ASCII one is the cost of Unicode case folding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "index/KeywordIndex.h"
#include "index/ResultPage.h"
#include "index/Search.h"
#include "micro/BenchFiles.h"
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

// "é" for "e", "à" for "a".
std::string accented(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == 'e') {
      out += "\xC3\xA9";
    } else if (c == 'a') {
      out += "\xC3\xA0";
    } else {
      out += c;
    }
  }
  return out;
}

// The capital letters of a name as accented() writes it: "É" and "À" for "é" and "à".
std::string accentedCapitals(const std::string& word) {
  std::string out;
  for (char c : word) {
    if (c == 'e') {
      out += "\xC3\x89";
    } else if (c == 'a') {
      out += "\xC3\x80";
    } else {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
  }
  return out;
}

std::string capitals(const std::string& word) {
  std::string out = word;
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return out;
}

// The million files, named in ASCII (0) or accented (1); made once and kept.
KeywordIndex* millionFiles(bool accentedNames) {
  static KeywordIndex* indexes[2] = {nullptr, nullptr};
  KeywordIndex*& index = indexes[accentedNames ? 1 : 0];
  if (index == nullptr) {
    index = new KeywordIndex;  // never freed
    fillIndex(*index, 1000, 2333, accentedNames ? accented : nullptr);
  }
  return index;
}

// The words searched: the most common word with an "e" or an "a", and the next such word.
std::string wordWithAccent(int nth) {
  const Vocabulary& words = benchVocabulary();
  for (uint32_t rank = 0; rank < words.size(); rank++) {
    const std::string& word = words.word(rank);
    if (word.size() >= 2 && word.find_first_of("ae") != std::string::npos && nth-- == 0) return word;
  }
  return words.word(0);
}

// range(0): 0 ASCII names, 1 accented; range(1): 0 one word, 1 two words (and), 2 or-root.
void FoldedSearch(benchmark::State& state) {
  const bool accentedNames = state.range(0) == 1;
  KeywordIndex* index = millionFiles(accentedNames);
  const std::string first = wordWithAccent(0), second = wordWithAccent(1);
  auto word = [&](const std::string& w) { return accentedNames ? accentedCapitals(w) : capitals(w); };
  std::string expression;
  switch (state.range(1)) {
    case 0:
      expression = expr::term(word(first));
      break;
    case 1:
      expression = expr::both(expr::term(word(first)), expr::term(word(second)));
      break;
    default:
      expression = expr::either(expr::term(word(first)), expr::term(word(second)));
      break;
  }
  ResultPage page;
  int64_t results = 0;
  for (auto _ : state) {
    Search search;
    tz_memory_file in(const_cast<char*>(expression.data()), static_cast<uint32_t>(expression.size()), 0);
    if (!search.fromNetwork(&in)) {
      state.SkipWithError("expression not read");
      return;
    }
    page.clear();
    index->lock();
    index->search(&search, &page, 201, benchClientId(0));
    index->unlock();
    results += page.count();
  }
  state.counters["results"] = benchmark::Counter(static_cast<double>(results) / state.iterations());
  state.SetLabel(accentedNames ? "accented" : "ascii");
}
BENCHMARK(FoldedSearch)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace
