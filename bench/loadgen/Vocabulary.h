// The words that simulated clients name their files and themselves with and search for: a
// generated vocabulary whose words are drawn with a Zipf-like spread (the word
// of rank r with weight 1 / r^s), so that a few words are in a large share of
// the file names and most words are rare. Deterministic for a seed. Immutable
// after construction, so any thread may draw from it with its own generator.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

class Vocabulary {
 public:
  // size distinct lower-case words (at least 1); skew is the exponent s.
  Vocabulary(uint32_t size, double skew, uint64_t seed);

  uint32_t size() const { return static_cast<uint32_t>(words_.size()); }
  // The word of rank (0: the most common).
  const std::string& word(uint32_t rank) const { return words_[rank]; }
  // A rank drawn with the Zipf-like weights.
  uint32_t drawRank(std::mt19937_64& random) const;
  const std::string& draw(std::mt19937_64& random) const { return words_[drawRank(random)]; }
  // The share (0 to 1) of all draws that give the word of rank.
  double share(uint32_t rank) const;

  // A file name: 2 to 5 drawn words joined by blanks, dots, dashes or
  // underscores, and a file extension (itself a common word).
  std::string fileName(std::mt19937_64& random) const;
  // The user name of simulated client number client: 2 drawn words joined
  // by a blank or an underscore, then the number; the same for a seed.
  std::string userName(uint32_t client, uint64_t seed) const;

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;  // cumulative weights, last = total
};
