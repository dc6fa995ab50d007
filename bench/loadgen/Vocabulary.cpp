// The generated vocabulary (see Vocabulary.h).
#include "loadgen/Vocabulary.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

// Syllables make pronounceable words that contain none of the keyword
// delimiters.
const char* const kOnsets[] = {"b", "d", "f", "g", "k", "l", "m", "n", "p", "r", "s", "t", "v", "z", "br", "st", "tr", "ch"};
const char* const kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou"};
const char* const kExtensions[] = {"mp3", "avi", "ogg", "zip", "pdf", "jpg", "mkv", "iso"};
const char kJoiners[] = {' ', '.', '-', '_'};

template <typename T, size_t N>
constexpr size_t countOf(T (&)[N]) {
  return N;
}

}  // namespace

Vocabulary::Vocabulary(uint32_t size, double skew, uint64_t seed) {
  // A size of 0 becomes 1, so that words_ and cumulative_ are never empty and drawRank and share
  // can always read cumulative_.back().
  if (size == 0) size = 1;
  std::mt19937_64 random(seed);
  std::unordered_set<std::string> seen;
  words_.reserve(size);
  // Short words are common in real names: the syllable count grows slowly
  // with the rank, and a word that exists already is drawn again.
  while (words_.size() < size) {
    // 1 or 2 syllables for the first 400 words, 2 or 3 from rank 400, 3 or 4 from rank 800, and 4
    // or 5 from rank 1200 on. At 900 words found, for example, 900 / 400 = 2 gives 3 or 4
    // syllables.
    size_t syllables = 1 + std::min<size_t>(3, words_.size() / 400) + random() % 2;
    std::string word;
    for (size_t i = 0; i < syllables; ++i) {
      word += kOnsets[random() % countOf(kOnsets)];
      word += kVowels[random() % countOf(kVowels)];
    }
    // A word drawn before is dropped and the loop draws again, so it ends only when size distinct
    // words exist.
    if (seen.insert(word).second) words_.push_back(word);
  }
  cumulative_.reserve(size);
  double total = 0;
  for (uint32_t rank = 0; rank < size; ++rank) {
    // The weight of rank r is 1 / (r + 1)^skew. With skew 1 the cumulative list starts 1, 1.5,
    // 1.833, so rank 0 takes about twice the draws of rank 1.
    total += 1.0 / std::pow(rank + 1.0, skew);
    cumulative_.push_back(total);
  }
}

uint32_t Vocabulary::drawRank(std::mt19937_64& random) const {
  // A point drawn evenly over [0, total). The first cumulative value above it is the rank whose
  // interval holds it: at = 1.2 with the list 1, 1.5, ... gives rank 1. The end check keeps the
  // result in range if no value lies above the point.
  double at = std::uniform_real_distribution<double>(0.0, cumulative_.back())(random);
  auto found = std::upper_bound(cumulative_.begin(), cumulative_.end(), at);
  if (found == cumulative_.end()) --found;
  return static_cast<uint32_t>(found - cumulative_.begin());
}

double Vocabulary::share(uint32_t rank) const {
  // The weight of one rank is its cumulative value minus the previous one (0 before rank 0),
  // divided by the total.
  double before = rank == 0 ? 0.0 : cumulative_[rank - 1];
  return (cumulative_[rank] - before) / cumulative_.back();
}

std::string Vocabulary::fileName(std::mt19937_64& random) const {
  size_t count = 2 + random() % 4;
  std::string name;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) name += kJoiners[random() % countOf(kJoiners)];
    name += draw(random);
  }
  name += '.';
  name += kExtensions[random() % countOf(kExtensions)];
  return name;
}

std::string Vocabulary::userName(uint32_t client, uint64_t seed) const {
  // The client number and a fixed constant are mixed into the seed, so each client gets its own
  // stream, and the same seed and client always give the same name.
  std::mt19937_64 random(seed ^ (uint64_t(client) << 20) ^ 0xA0761D6478BD642Full);
  std::string name = draw(random);
  name += random() % 2 ? ' ' : '_';
  name += draw(random);
  // Ending with the client number keeps names distinct even when two clients draw the same words.
  return name + ' ' + std::to_string(client);
}
