// The default file index: a ScanIndex that also files each new file under up to ten keywords
// taken from the words of its first record's string tags, so that a search whose expression
// starts with a text term walks only the files filed under that term's first word.
//
// Keyword lists: one per keyword hash (words with the same hash share a list), an array of the
// files' slots (4 bytes each) in filing order. Each entry keeps its filing number; numbers only
// grow, so each list is sorted by the numbers of the entries it names.
// Departures: a file that leaves is not looked for in its lists (a client's departure would cost
// a binary search per keyword and file). Its slot is held instead: the entry, free, keeps its
// filing number, so the lists stay sorted and the walks step over it, and the slot is not given
// to another file. Once held slots are a quarter of the files, a sweep takes them out of every
// list (65,536 list places per hold of the table lock, so that searches and offers go on in
// between) and then frees them. The table of lists hashes keyword hashes with the index's keyed
// hash.
// Paging: a page holds up to maximum + 1 results; the search keeps the filing number of the last
// one, and the next page starts after it wherever it now is in the list. Files that leave between
// pages therefore make no file that stays be skipped or shown twice. The walk lets the table lock
// go every 256 places; it goes on from the same place when the list has not been swept meanwhile,
// else from the first file filed after the last one it looked at. A search whose expression yields
// no keyword runs the full scan of ScanIndex instead (with its own paging).
// Locking: see FileIndex.h.
#pragma once

#include <atomic>
#include <vector>

#include "index/Keyword.h"
#include "index/KeywordTable.h"
#include "index/ScanIndex.h"

class KeywordIndex : public ScanIndex {
 public:
  static constexpr int kMaxKeywords = Prepared::kMaxKeywords;

  explicit KeywordIndex(const OfferLimits& offers = OfferLimits(), const SearchLimits& search = SearchLimits());

  void init(uint32_t tableSize) EXCLUDES(tableLock) override;
  bool search(Search* search, ResultPage* results, int maximum, uint32_t clientId)
      REQUIRES_SHARED(tableLock) override;

  static uint32_t keywordHash(const char* word) { return ::keywordHash(word); }

  // The files filed under a keyword hash, in filing order.
  std::vector<const FileEntry*> filedUnder(uint32_t hash) const REQUIRES_SHARED(tableLock);
  // The keyword hashes a file is filed under, in the order they were found (empty for an unknown
  // file).
  std::vector<uint32_t> keywordsOf(const MD4Hash& digest) const REQUIRES_SHARED(tableLock);
  // ScanIndex::removeClient, then a sweep of the held slots when they are many.
  void removeClient(uint32_t clientId) EXCLUDES(tableLock) override;
  // Takes every held slot out of the lists and frees it (what removeClient does when they are
  // many). Takes the lock itself, in steps.
  void sweepHeldSlots() EXCLUDES(tableLock);
  void memoryUse(IndexMemory* use) const REQUIRES_SHARED(tableLock) override;
  // How many keyword searches read the letter-pair slices as a whole to go on with their walk
  // (for the tests and the benchmarks).
  uint64_t sliceScans() const { return sliceScans_.load(std::memory_order_relaxed); }

 protected:
  void prepareKeywords(Prepared* prepared) const EXCLUDES(tableLock) override;
  // The keyword table's cells, then the ends of their lists, where the file's slot goes.
  void prefetchKeywordCells(const Prepared& prepared) const REQUIRES(tableLock) override;
  void prefetchKeywordLists(const Prepared& prepared) const REQUIRES(tableLock) override;
  void entryAdded(FileEntry* entry, uint32_t slot, const Prepared& prepared) REQUIRES(tableLock) override;
  bool holdsSlot(const FileEntry& entry, uint32_t slot) REQUIRES(tableLock) override;

 private:
  // A keyword search under way (KeywordIndex.cpp): where its walk is and what its page holds.
  struct Walk;
  // Walks the list from walk's place until the page is full or the list ends (true), or until
  // budget places are looked at (false; walk then tells where to go on).
  bool walkList(Walk* walk, size_t budget) REQUIRES_SHARED(tableLock);
  // Walks the list from walk's place as walkList does, testing the bits of walk->passing instead
  // of the slices, until the page is full or the list ends.
  bool walkPassing(Walk* walk) REQUIRES_SHARED(tableLock);
  // Reads the slots whose letter pairs pass query into *passing, a bit per slot (slot s: bit
  // s % 64 of word s / 64), from the slices page by page: true when done; false when more than
  // cap slots pass. Lets the lock go on the way.
  bool passingSlots(const GramQuery& query, size_t cap, std::vector<uint64_t>* passing) REQUIRES_SHARED(tableLock);

  // Whether held slots are to be swept now: no sweep is under way, and they are many or the
  // index holds no file. Takes the lock itself.
  bool sweepWanted() EXCLUDES(tableLock);
  // The first place of slots from which on every file has a filing number >= number.
  size_t firstPlaceFrom(const std::vector<uint32_t>& slots, uint64_t number) const REQUIRES_SHARED(tableLock);

  // Keyword hash -> its files.
  KeywordTable keywordTable_ GUARDED_BY(tableLock);
  uint64_t nextFiling_ GUARDED_BY(tableLock) = 1;
  uint64_t nextGeneration_ GUARDED_BY(tableLock) = 1;
  // The held slots (sweep: those not yet taken by one), and a bit per slot for those in the
  // lists (held, not yet freed).
  std::vector<uint32_t> held_ GUARDED_BY(tableLock);
  std::vector<uint64_t> heldBits_ GUARDED_BY(tableLock);
  bool sweeping_ GUARDED_BY(tableLock) = false;  // a sweep is under way
  std::atomic<uint64_t> sliceScans_{0};
};

// The keyword hashes of a stored record: the words of its string tags in order, each hash once,
// at most KeywordIndex::kMaxKeywords of them (written to out, 0 after the last when room).
// Returns how many.
int recordKeywords(const RecordView& record, uint32_t* out);
