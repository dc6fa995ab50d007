// The default file index: a ScanIndex that also files each new file under up to ten keywords
// taken from the words of its first record's string tags, so that a search whose expression
// starts with a text term walks only the files filed under that term's first word.
//
// Keyword lists: one per keyword hash (words with the same hash share a list), an array of
// (filing number, slot) in filing order. Filing numbers only grow, so each list is sorted by
// them: unfiling a file finds its place by binary search and marks it; the marks are swept out
// once they are half the list, so a walk never crosses more dead places than live ones. The table
// of lists hashes keyword hashes with the index's keyed hash.
// Paging: a page holds up to maximum + 1 results; the search keeps the filing number of the last
// one, and the next page starts after it wherever it now is in the list. Files that leave between
// pages therefore make no file that stays be skipped or shown twice. A search whose expression
// yields no keyword runs the full scan of ScanIndex instead (with its own paging).
// Locking: see FileIndex.h.
#pragma once

#include <unordered_map>
#include <vector>

#include "index/Keyword.h"
#include "index/KeywordFileEntry.h"
#include "index/ScanIndex.h"

class KeywordIndex : public ScanIndex {
 public:
  explicit KeywordIndex(const OfferLimits& offers = OfferLimits(), const SearchLimits& search = SearchLimits());

  void init(uint32_t tableSize) override;
  bool search(Search* search, MetaList* results, int maximum, uint32_t clientId) override;
  // ScanIndex::addFile; a new file is then filed under its keywords.
  FileEntry* addFile(ClientMeta* record) override;

  static uint32_t keywordHash(const char* word) { return ::keywordHash(word); }

  // The files filed under a keyword hash, in filing order. REQUIRES: tableLock held.
  std::vector<const KeywordFileEntry*> filedUnder(uint32_t hash) const;

 protected:
  void entryRemoved(FileEntry* entry) override;

 private:
  // One file's place in a keyword list.
  struct Filed {
    uint64_t number;  // the entry's filing number
    uint32_t slot;    // the entry's slot; kUnfiled once it left the list
  };
  static constexpr uint32_t kUnfiled = UINT32_MAX;
  struct KeywordList {
    std::vector<Filed> files;  // in filing order
    uint32_t unfiled = 0;      // marked places in files
  };
  // Buckets of the keyword table: the keyed hash of the keyword hash.
  struct KeywordBucket {
    const KeyedHash* hash;
    size_t operator()(uint32_t keyword) const { return static_cast<size_t>(hash->of32(keyword)); }
  };

  // Fills the entry's keyword slots from the record's string tags and files it under each.
  void fileKeywords(KeywordFileEntry* entry);

  // Guarded by tableLock: keyword hash -> its files.
  std::unordered_map<uint32_t, KeywordList, KeywordBucket> keywordTable_;
  uint64_t nextFiling_ = 1;  // guarded by tableLock
};
