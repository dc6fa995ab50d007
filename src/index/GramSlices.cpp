// Letter pairs as bit slices.
#include "index/GramSlices.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "index/FullScanFilter.h"

void GramSlices::addPage() {
  pages_.emplace_back(new uint64_t[kSlices * kWordsPerSlice]());
}

void GramSlices::clear() {
  std::vector<std::unique_ptr<uint64_t[]>>().swap(pages_);
  memset(population_, 0, sizeof population_);
}

void GramSlices::set(uint32_t slot, uint64_t grams) {
  assert(!inUse(slot));
  const uint64_t bit = uint64_t(1) << (slot % 64);
  word(slot, kInUseSlice) |= bit;
  for (uint64_t rest = grams; rest != 0; rest &= rest - 1) {
    const unsigned pair = static_cast<unsigned>(__builtin_ctzll(rest));
    word(slot, pair) |= bit;
    population_[pair]++;
  }
}

void GramSlices::reset(uint32_t slot) {
  if (!inUse(slot)) return;
  const uint64_t bit = uint64_t(1) << (slot % 64);
  word(slot, kInUseSlice) &= ~bit;
  for (unsigned pair = 0; pair < 64; pair++) {
    uint64_t& at = word(slot, pair);
    if ((at & bit) == 0) continue;
    at &= ~bit;
    population_[pair]--;
  }
}

uint64_t GramSlices::gramsAt(uint32_t slot, uint64_t bits) const {
  const uint32_t shift = slot % 64;
  uint64_t grams = 0;
  for (uint64_t rest = bits; rest != 0; rest &= rest - 1) {
    const unsigned pair = static_cast<unsigned>(__builtin_ctzll(rest));
    grams |= ((word(slot, pair) >> shift) & 1) << pair;
  }
  return grams;
}

namespace {

// The bits of mask, rarest in slices first.
std::vector<uint8_t> rarestFirst(uint64_t mask, const GramSlices& slices) {
  std::vector<uint8_t> bits;
  for (uint64_t rest = mask; rest != 0; rest &= rest - 1) bits.push_back(static_cast<uint8_t>(__builtin_ctzll(rest)));
  std::stable_sort(bits.begin(), bits.end(),
                   [&slices](uint8_t a, uint8_t b) { return slices.population(a) < slices.population(b); });
  return bits;
}

}  // namespace

GramQuery::GramQuery(const FullScanFilter& filter, const GramSlices& slices) {
  const uint64_t need = filter.needFolded();
  need_ = rarestFirst(need, slices);
  if (filter.passesAll()) return;  // the needed pairs decide
  for (const FullScanFilter::Needle& needle : filter.needles()) {
    const uint64_t own = needle.grams & ~need;
    if (own == 0) {  // this text lets through whatever holds the needed pairs
      needles_.clear();
      return;
    }
    needles_.push_back(rarestFirst(own, slices));
  }
  anyText_ = false;
}

uint64_t GramQuery::candidates(const GramSlices& slices, uint32_t word, uint32_t* reads) const {
  uint64_t passing = *slices.sliceWord(word, GramSlices::kInUseSlice);
  uint32_t read = 1;
  for (size_t i = 0; i < need_.size() && passing != 0; i++, read++) passing &= *slices.sliceWord(word, need_[i]);
  if (!anyText_ && passing != 0) {
    // A slot passes when one text finds all its pairs there; slots that passed already are not
    // tried again.
    uint64_t found = 0;
    for (const std::vector<uint8_t>& needle : needles_) {
      uint64_t holds = passing & ~found;
      for (size_t i = 0; i < needle.size() && holds != 0; i++, read++) holds &= *slices.sliceWord(word, needle[i]);
      found |= holds;
      if (found == passing) break;
    }
    passing = found;
  }
  *reads += read;
  return passing;
}
