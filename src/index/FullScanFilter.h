// The full scan's quick test: from a search expression, a few texts one of which every record
// that the expression matches holds in some string tag (a text term must find its text; an
// and-node needs what either side needs, an or-node what both sides need together). A record
// whose stored bytes hold none of them, in any case of ASCII letters, cannot match (a record
// whose texts fold beyond ASCII letters is let through to the match, see mayMatch) and is skipped
// without decoding a tag; the test looks at the whole block, so it only ever spares work and
// never loses a match. Each text is sought from its rarest byte (a 16-byte-wide comparison where
// the processor offers one).
// Beside the texts, the filter keeps the letter pairs that every match holds (requiredGrams) and
// those of each text, folded to 64 bits (the user search's masks) and to 128 bits (the file
// index's), to be checked against those each record keeps before its bytes are touched: a text
// found in a string tag brings its pairs with it.
// Expressions with no such texts (a comparison or match-all alone, a node with an unknown
// operator, which reports as it is matched) give a filter that lets every record through.
// Read-only once made; made per search on the searching thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/GramMask.h"

class RecordView;
class Search;
class SearchNode;

class FullScanFilter {
 public:
  explicit FullScanFilter(const Search& search);

  // Whether a record whose string tags hold the letter pairs grams (GramMask, folded) may match:
  // it holds the pairs every match holds, and those of one of the texts at least.
  bool gramsAllow(uint64_t grams) const {
    if ((need_ & ~grams) != 0) return false;
    if (needles_.empty()) return true;
    for (const Needle& needle : needles_) {
      if ((needle.grams & ~grams) == 0) return true;
    }
    return false;
  }
  // Whether the record (whose letter pairs are grams, its traits EntryTrait bits) may match: it
  // holds one of the texts whose pairs it has, or there are no texts. A record whose texts fold
  // beyond ASCII (kTraitFoldsWide) is let through on its pairs alone: its bytes may hold a text
  // in another case than the search's.
  bool mayMatch(const RecordView& record, uint64_t grams, uint8_t traits) const;
  // The same over any bytes that hold every string tag's text of a record, case-folded or with
  // no text that folds beyond ASCII (for records kept in another form, such as the login records
  // of the user search).
  bool mayMatchText(const uint8_t* bytes, size_t length, uint64_t grams) const;
  // The letter pairs every match holds, unfolded (empty when the filter cannot tell): for
  // records whose whole mask is at hand, a sharper test than gramsAllow.
  const GramMask& needs() const { return needs_; }
  // Whether the filter lets every record through.
  bool passesAll() const { return needles_.empty(); }

  // The same tests over masks folded to 128 bits (the file index's).
  bool gramsAllow(const Grams128& grams) const {
    if (!grams.covers(need128_)) return false;
    if (needles_.empty()) return true;
    for (const Needle& needle : needles_) {
      if (grams.covers(needle.grams128)) return true;
    }
    return false;
  }
  bool mayMatch(const RecordView& record, const Grams128& grams, uint8_t traits) const;
  // The letter pairs every match holds, folded to 128 bits (those gramsAllow asks for first).
  const Grams128& need128() const { return need128_; }
  // Every pair bit that the 128-bit gramsAllow and mayMatch look at: for any grams, they answer
  // for grams & gramBits128() as for grams, so that a caller may read only these bits.
  const Grams128& gramBits128() const { return bits128_; }
  // How many bits gramBits128 holds.
  int gramBitCount() const { return bitCount_; }

  // One text, case-folded, with the place of its rarest byte.
  struct Needle {
    std::string text;
    uint32_t rare;   // index into text of the byte sought first
    uint64_t grams;  // the text's letter pairs (GramMask, folded)
    Grams128 grams128;  // the same folded to 128 bits
  };
  const std::vector<Needle>& needles() const { return needles_; }

 private:
  std::vector<Needle> needles_;
  GramMask needs_;     // the letter pairs every match holds; empty: none
  uint64_t need_ = 0;  // the same folded
  Grams128 need128_;   // the same folded to 128 bits
  Grams128 bits128_;   // need128_ and the needles' pairs
  int bitCount_ = 0;   // bits of bits128_
};

// Whether the case-folded text occurs in bytes, comparing ASCII letters without case. For the
// filter and its tests.
bool foldedContains(const uint8_t* bytes, size_t length, const FullScanFilter::Needle& needle);
