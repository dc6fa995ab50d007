// Letter pairs as bit slices.
#include "index/GramSlices.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "index/FullScanFilter.h"

void GramSlices::addPage() {
  pages_.emplace_back(new uint64_t[kPairBits * kWordsPerSlice]());
  inUse_.emplace_back(new uint64_t[kWordsPerSlice]());
}

void GramSlices::clear() {
  std::vector<std::unique_ptr<uint64_t[]>>().swap(pages_);
  std::vector<std::unique_ptr<uint64_t[]>>().swap(inUse_);
  memset(population_, 0, sizeof population_);
}

void GramSlices::set(uint32_t slot, const Grams128& grams) {
  // The slot must be free, because set adds to population_ for each of its pairs and a second set
  // would count them twice.
  assert(!inUse(slot));
  // bit is the slot's place in its 64-slot word. For example, slot 4100 is bit 4 of word 64, which
  // is the first word of page 1.
  const uint64_t bit = uint64_t(1) << (slot % 64);
  inUseWord(slot / 64) |= bit;
  for (unsigned half = 0; half < 2; half++) {
    // Only the set pair bits are visited. rest &= rest - 1 drops the lowest one each turn and ctz
    // gives its index, so the cost follows the number of pairs, not 128.
    for (uint64_t rest = grams.words[half]; rest != 0; rest &= rest - 1) {
      const unsigned pair = half * 64 + static_cast<unsigned>(__builtin_ctzll(rest));
      word(slot, pair) |= bit;
      population_[pair]++;
    }
  }
}

// Slots that share a 64-slot word are gathered into one mask, so each word's 128 pair slices are
// walked once. For example, slots 3, 10, 70 give mask {3,10} for word 0 and {6} for word 1.
void GramSlices::reset(const std::vector<uint32_t>& slots) {
  for (size_t i = 0; i < slots.size();) {
    const uint32_t first = slots[i];
    uint64_t mask = 0;
    for (; i < slots.size() && slots[i] / 64 == first / 64; i++) mask |= uint64_t(1) << (slots[i] % 64);
    resetWord(first, mask);
  }
}

void GramSlices::resetWord(uint32_t slot, uint64_t mask) {
  uint64_t& inUse = inUseWord(slot / 64);
  // Masking with the in-use word leaves free slots alone. A slot given twice, or one never set, is
  // not counted off population_ again.
  mask &= inUse;
  if (mask == 0) return;
  inUse &= ~mask;
  // words points at the word in slice 0; stepping by kWordsPerSlice reaches the same word in each
  // following slice.
  uint64_t* words = &word(slot, 0);
  for (unsigned pair = 0; pair < kPairBits; pair++) {
    uint64_t& at = words[pair * kWordsPerSlice];
    // Only the slots that held this pair are taken off its count, and that happens before their
    // bits are cleared.
    population_[pair] -= static_cast<uint32_t>(__builtin_popcountll(at & mask));
    at &= ~mask;
  }
}

Grams128 GramSlices::gramsAt(uint32_t slot, const Grams128& bits) const {
  const uint32_t shift = slot % 64;
  Grams128 grams;
  for (unsigned half = 0; half < 2; half++) {
    for (uint64_t rest = bits.words[half]; rest != 0; rest &= rest - 1) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(rest));
      // The slot's bit in the pair slice is shifted down to bit 0 and then up to the pair's own
      // bit; pairs outside bits stay 0.
      grams.words[half] |= ((word(slot, half * 64 + bit) >> shift) & 1) << bit;
    }
  }
  return grams;
}

namespace {

// The bits of mask, rarest in slices first.
std::vector<uint8_t> rarestFirst(const Grams128& mask, const GramSlices& slices) {
  std::vector<uint8_t> bits;
  for (unsigned bit = 0; bit < GramSlices::kPairBits; bit++) {
    if (mask.test(bit)) bits.push_back(static_cast<uint8_t>(bit));
  }
  // stable_sort keeps ascending bit order among pairs of equal population, so the order is fixed
  // for equal counts.
  std::stable_sort(bits.begin(), bits.end(),
                   [&slices](uint8_t a, uint8_t b) { return slices.population(a) < slices.population(b); });
  return bits;
}

}  // namespace

GramQuery::GramQuery(const FullScanFilter& filter, const GramSlices& slices) {
  const Grams128& need = filter.need128();
  need_ = rarestFirst(need, slices);
  // With no needed pairs every slot passes, unless the texts below have pairs of their own.
  passesAll_ = need_.empty();
  // first_ is what prefetch asks for: up to four of the pairs that allowsPairs reads first.
  first_.assign(need_.begin(), need_.begin() + static_cast<long>(std::min<size_t>(need_.size(), 4)));
  if (filter.passesAll()) return;  // the needed pairs decide
  for (const FullScanFilter::Needle& needle : filter.needles()) {
    // A text's needed pairs are already tested through need_, so only its other pairs are kept.
    const Grams128 own = needle.grams128 & ~need;
    if (own.words[0] == 0 && own.words[1] == 0) {  // this text lets through whatever holds the needed pairs
      // One text with nothing beyond the needed pairs lets through any slot that has them.
      // needles_ is emptied and anyText_ stays true, so no text is tried.
      needles_.clear();
      return;
    }
    needles_.push_back(rarestFirst(own, slices));
  }
  // Reached only when every text has pairs of its own: a slot must also hold all the pairs of one
  // text.
  anyText_ = false;
  passesAll_ = false;
  // Without needed pairs, the first text's.
  if (first_.empty()) {
    // With no needed pairs, allowsPairs reads the first text's pairs first, so those are the ones
    // to prefetch.
    first_.assign(needles_[0].begin(), needles_[0].begin() + static_cast<long>(std::min<size_t>(needles_[0].size(), 4)));
  }
}

bool GramQuery::allowsPairs(const GramSlices& slices, uint32_t slot) const {
  const uint32_t word = slot / 64;
  const unsigned shift = slot % 64;
  auto holds = [&](uint8_t pair) { return ((*slices.sliceWord(word, pair) >> shift) & 1) != 0; };
  for (uint8_t pair : need_) {
    if (!holds(pair)) return false;
  }
  if (anyText_) return true;
  for (const std::vector<uint8_t>& needle : needles_) {
    // all_of stops at the first pair the slot lacks, and the slot passes with the first text it
    // holds entirely.
    if (std::all_of(needle.begin(), needle.end(), holds)) return true;
  }
  return false;
}

uint64_t GramQuery::candidates(const GramSlices& slices, uint32_t word, uint32_t* reads) const {
  uint64_t passing = slices.inUseWord(word);
  uint32_t read = 1;
  // Each needed slice narrows the set, and the loop stops once no slot is left. read starts at 1
  // for the in-use word and adds one per slice word ANDed.
  for (size_t i = 0; i < need_.size() && passing != 0; i++, read++) passing &= *slices.sliceWord(word, need_[i]);
  if (!anyText_ && passing != 0) {
    // A slot passes when one text finds all its pairs there; slots that passed already are not
    // tried again.
    uint64_t found = 0;
    for (const std::vector<uint8_t>& needle : needles_) {
      // Only slots that passed the needed pairs and no earlier text are tried against this text.
      uint64_t holds = passing & ~found;
      for (size_t i = 0; i < needle.size() && holds != 0; i++, read++) holds &= *slices.sliceWord(word, needle[i]);
      found |= holds;
      // Once every remaining slot has found a text, later texts cannot add any.
      if (found == passing) break;
    }
    // Slots that hold no text entirely drop out.
    passing = found;
  }
  *reads += read;
  return passing;
}

uint32_t GramQuery::candidates(const GramSlices& slices, uint32_t word, uint32_t count, uint64_t* out,
                               bool prefetchNext) const {
  // The run must stay on one page, since a page's slice is kWordsPerSlice contiguous words. For
  // example, word 70 is word 6 of page 1, so count is at most 58.
  assert(count <= GramSlices::kWordsPerSlice - word % GramSlices::kWordsPerSlice);
  // The first word of the next page, when it is to be asked for (a slice's run of a page is
  // kWordsPerSlice words, 8 cache lines).
  const uint32_t next = (word / GramSlices::kWordsPerSlice + 1) * GramSlices::kWordsPerSlice;
  // For word 70, next is 128, the first word of page 2. No prefetch is made when that page does
  // not exist.
  const bool ahead = prefetchNext && next / GramSlices::kWordsPerSlice < slices.pageCount();
  auto prefetchRun = [](const uint64_t* run) {
    // One prefetch per eighth word covers each 64-byte cache line of the 512-byte run.
    for (uint32_t i = 0; i < GramSlices::kWordsPerSlice; i += 8) __builtin_prefetch(run + i);
  };
  // ANDs a slice into words, and tells whether any bit is left.
  auto narrow = [&](uint64_t* words, unsigned slice) {
    if (ahead) prefetchRun(slices.sliceWord(next, slice));
    const uint64_t* from = slices.sliceWord(word, slice);
    uint64_t any = 0;
    // ANDing and ORing in one pass tells the caller whether anything is left without a second
    // walk.
    for (uint32_t i = 0; i < count; i++) any |= words[i] &= from[i];
    return any != 0;
  };
  const uint64_t* inUse = slices.inUseWords(word);
  if (ahead) prefetchRun(slices.inUseWords(next));
  uint64_t any = 0;
  for (uint32_t i = 0; i < count; i++) any |= out[i] = inUse[i];
  uint32_t reads = count;
  bool left = any != 0;
  for (size_t i = 0; i < need_.size() && left; i++, reads += count) left = narrow(out, need_[i]);
  // With anyText_ the needed pairs decide alone; with nothing left, no text can add slots.
  if (anyText_ || !left) return reads;
  // A slot passes when one text finds all its pairs there.
  uint64_t found[GramSlices::kWordsPerSlice] = {};
  uint64_t holds[GramSlices::kWordsPerSlice];
  for (const std::vector<uint8_t>& needle : needles_) {
    bool some = false;
    for (uint32_t i = 0; i < count; i++) some |= (holds[i] = out[i] & ~found[i]) != 0;
    for (size_t i = 0; i < needle.size() && some; i++, reads += count) some = narrow(holds, needle[i]);
    if (!some) continue;
    for (uint32_t i = 0; i < count; i++) found[i] |= holds[i];
  }
  // out keeps only the slots that passed some text.
  memcpy(out, found, count * sizeof(uint64_t));
  return reads;
}
