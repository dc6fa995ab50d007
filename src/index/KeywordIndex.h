// The default file index: a ScanIndex that also files each new file under up to ten keywords
// taken from the words of its first record's string tags, so that a search whose expression
// starts with a text term walks only the files filed under that term's first word.
//
// Keyword lists: one per keyword hash (words with the same hash share a list), an array of the
// files' slots (4 bytes each) in filing order. Each entry keeps its filing number; numbers only
// grow, so each list is sorted by the numbers of the entries it names. Unfiling a file finds its
// place by a binary search that steps over the marked places and marks it; the marks are swept
// out once they are half the list, so a walk never crosses more dead places than live ones. A
// file's keywords are not kept: they are worked out again from its stored record when it leaves.
// The table of lists hashes keyword hashes with the index's keyed hash.
// Paging: a page holds up to maximum + 1 results; the search keeps the filing number of the last
// one, and the next page starts after it wherever it now is in the list. Files that leave between
// pages therefore make no file that stays be skipped or shown twice. The walk lets the table lock
// go every 256 places; it goes on from the same place when the list has not been swept meanwhile,
// else from the first file filed after the last one it looked at. A search whose expression yields
// no keyword runs the full scan of ScanIndex instead (with its own paging).
// Locking: see FileIndex.h.
#pragma once

#include <unordered_map>
#include <vector>

#include "index/Keyword.h"
#include "index/ScanIndex.h"

class KeywordIndex : public ScanIndex {
 public:
  static constexpr int kMaxKeywords = Prepared::kMaxKeywords;

  explicit KeywordIndex(const OfferLimits& offers = OfferLimits(), const SearchLimits& search = SearchLimits());

  void init(uint32_t tableSize) override;
  bool search(Search* search, ResultPage* results, int maximum, uint32_t clientId) override;

  static uint32_t keywordHash(const char* word) { return ::keywordHash(word); }

  // The files filed under a keyword hash, in filing order. REQUIRES: tableLock held.
  std::vector<const FileEntry*> filedUnder(uint32_t hash) const;
  // The keyword hashes a file is filed under, in the order they were found (empty for an unknown
  // file). REQUIRES: tableLock held.
  std::vector<uint32_t> keywordsOf(const MD4Hash& digest) const;

 protected:
  void prepareKeywords(Prepared* prepared) const override;
  void entryAdded(FileEntry* entry, uint32_t slot, const Prepared& prepared) override;
  void entryRemoved(FileEntry* entry, uint32_t slot) override;

 private:
  static constexpr uint32_t kUnfiled = UINT32_MAX;  // a marked place
  struct KeywordList {
    std::vector<uint32_t> slots;  // in filing order; kUnfiled once a file left the list
    uint32_t unfiled = 0;         // marked places in slots
    // Changes whenever places move (the list is made or swept): a walk that let the lock go
    // keeps its place while this stays the same, and finds it again by filing number otherwise.
    uint64_t generation = 0;
  };
  // Buckets of the keyword table: the keyed hash of the keyword hash.
  struct KeywordBucket {
    const KeyedHash* hash;
    size_t operator()(uint32_t keyword) const { return static_cast<size_t>(hash->of32(keyword)); }
  };

  // The first place of slots from which on every file has a filing number >= number (marked
  // places have none and are stepped over). REQUIRES: tableLock held.
  size_t firstPlaceFrom(const std::vector<uint32_t>& slots, uint64_t number) const;

  // Guarded by tableLock: keyword hash -> its files.
  std::unordered_map<uint32_t, KeywordList, KeywordBucket> keywordTable_;
  uint64_t nextFiling_ = 1;      // guarded by tableLock
  uint64_t nextGeneration_ = 1;  // guarded by tableLock
};

// The keyword hashes of a stored record: the words of its string tags in order, each hash once,
// at most KeywordIndex::kMaxKeywords of them (written to out, 0 after the last when room).
// Returns how many.
int recordKeywords(const RecordView& record, uint32_t* out);
