// The letter pairs of the file index's slots (GramMask, folded to 128 bits), kept apart from the
// entries as bit slices: for each of the 128 pair bits one bit per slot, and one more slice that
// marks the slots in use. The full scan finds the slots that may match 64 at a time by ANDing
// and ORing only the slices of the pairs a search needs (GramQuery), reading some hundreds of
// bytes per page of slots instead of every entry.
// Layout: pages of kPageSlots slots, numbered as the index's entry pages; a page holds its 128
// pair slices one after the other (slot s of the page is bit s % 64 of the slice's word s / 64),
// so that a walk over a slice reads contiguous memory, and its in-use slice apart: 16.125 bytes
// per slot. Kept apart, each is one of the allocator's sizes (64 KiB and 512 bytes); the 129
// slices in one block would take the next size up, 80 KiB.
// No lock: used under the file index's table lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "index/GramMask.h"

class FullScanFilter;

class GramSlices {
 public:
  static constexpr uint32_t kPageSlots = 4096;
  static constexpr uint32_t kWordsPerSlice = kPageSlots / 64;
  static constexpr unsigned kPairBits = 128;

  GramSlices() = default;
  GramSlices(const GramSlices&) = delete;
  GramSlices& operator=(const GramSlices&) = delete;

  // Room for kPageSlots more slots, none in use.
  void addPage();
  // Lets go of every page.
  void clear();
  // Marks slot in use with the pairs grams. REQUIRES: slot is on a page and not in use.
  void set(uint32_t slot, const Grams128& grams);
  // Marks slots free, their pairs cleared; slots not in use are left alone. Slots of one word of
  // the slices that come one after the other are cleared together, at one pass over its pair
  // slices: give them in ascending order (a client's files tend to lie side by side).
  void reset(const std::vector<uint32_t>& slots);
  bool inUse(uint32_t slot) const { return (inUseWord(slot / 64) >> (slot % 64)) & 1; }
  // The pairs of slot among bits (grams & bits): what every test of a filter whose pairs are all
  // in bits needs to know, at one read per bit.
  Grams128 gramsAt(uint32_t slot, const Grams128& bits) const;
  // Slots in use whose pairs hold bit.
  uint32_t population(unsigned bit) const { return population_[bit]; }
  // The word of pair slice that holds the bits of slots word * 64 to word * 64 + 63. REQUIRES:
  // the word is on a page, slice < kPairBits.
  const uint64_t* sliceWord(uint32_t word, unsigned slice) const {
    return pages_[word / kWordsPerSlice].get() + slice * kWordsPerSlice + word % kWordsPerSlice;
  }
  // The same word of the in-use slice.
  uint64_t inUseWord(uint32_t word) const { return *inUseWords(word); }
  // The in-use slice from that word on, to the end of its page.
  const uint64_t* inUseWords(uint32_t word) const {
    return inUse_[word / kWordsPerSlice].get() + word % kWordsPerSlice;
  }
  // Pages of slots.
  uint32_t pageCount() const { return static_cast<uint32_t>(pages_.size()); }
  // The bytes the pages take.
  size_t bytes() const { return pages_.size() * (kPairBits + 1) * kWordsPerSlice * sizeof(uint64_t); }

 private:
  uint64_t& word(uint32_t slot, unsigned slice) {
    return pages_[slot / kPageSlots][slice * kWordsPerSlice + (slot % kPageSlots) / 64];
  }
  uint64_t word(uint32_t slot, unsigned slice) const {
    return pages_[slot / kPageSlots][slice * kWordsPerSlice + (slot % kPageSlots) / 64];
  }

  uint64_t& inUseWord(uint32_t word) { return inUse_[word / kWordsPerSlice][word % kWordsPerSlice]; }
  // Clears the slots of mask in word (of slot's page) as reset does.
  void resetWord(uint32_t slot, uint64_t mask);

  std::vector<std::unique_ptr<uint64_t[]>> pages_;  // owned, kPairBits * kWordsPerSlice words each
  std::vector<std::unique_ptr<uint64_t[]>> inUse_;  // owned, kWordsPerSlice words each, a page per page
  uint32_t population_[kPairBits] = {};
};

// A full-scan filter's pair tests (FullScanFilter::gramsAllow) turned into slice operations: the
// slots in use that hold every pair the filter needs and all the pairs of one of its texts at
// least. Each text's pairs (those not needed anyway) are tried rarest first, so that most words
// are done after a read or two. Made per search, under the hold whose population counts order
// the pairs; it stays exact however the counts change afterwards.
class GramQuery {
 public:
  GramQuery(const FullScanFilter& filter, const GramSlices& slices);

  // The slots of word (slots word * 64 to word * 64 + 63) that gramsAllow lets through, as bits;
  // adds the slice words read to *reads.
  uint64_t candidates(const GramSlices& slices, uint32_t word, uint32_t* reads) const;
  // The same for count words from word on, all on one page (count <= kWordsPerSlice - word %
  // kWordsPerSlice), into out: slice by slice, each read as one run of memory, so that the reads
  // of different words wait for memory together. With prefetchNext, asks for the same slices of
  // the next page (when there is one) as each is read, so that a scan page by page finds its
  // slices arriving instead of waiting for each run in turn. Returns the slice words read.
  uint32_t candidates(const GramSlices& slices, uint32_t word, uint32_t count, uint64_t* out,
                      bool prefetchNext = false) const;
  // Whether gramsAllow lets the pairs of slot through, reading one bit at a time, rarest first,
  // until it knows: for walks that look at scattered slots. A free slot holds no pairs: it
  // passes only a query that needs none (passesAll), and the caller then sees that its entry is
  // free.
  bool allows(const GramSlices& slices, uint32_t slot) const {
    return passesAll_ || allowsPairs(slices, slot);
  }
  // Whether every slot passes (the filter needs no pairs).
  bool passesAll() const { return passesAll_; }
  // Asks for the slice words that allows reads first for slot (up to four), ahead of the call.
  void prefetch(const GramSlices& slices, uint32_t slot) const {
    for (size_t i = 0; i < first_.size(); i++) __builtin_prefetch(slices.sliceWord(slot / 64, first_[i]));
  }

 private:
  std::vector<uint8_t> need_;                  // the needed pair bits, rarest first
  std::vector<std::vector<uint8_t>> needles_;  // each text's other pair bits, rarest first
  bool anyText_ = true;                        // a slot with the needed pairs passes
  bool passesAll_ = true;                      // anyText_ and no needed pairs
  std::vector<uint8_t> first_;                 // the pairs allows reads first, up to four

  bool allowsPairs(const GramSlices& slices, uint32_t slot) const;
};
