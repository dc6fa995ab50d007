// The default file index: a ScanIndex that also files each new file under up to ten keywords
// taken from the words of its first record's string tags, so that a search whose expression
// starts with a text term walks only the files filed under that term's first word.
//
// Keyword lists: one per keyword hash, holding the files in order of filing as links embedded in
// the entries, so that unfiling a file is O(1) per keyword. Words with the same hash share a list.
// Paging: a page holds up to maximum + 1 results; resumeIndex is the list position of the last
// one, and the next page starts after it. A search whose expression yields no keyword runs the
// full scan of ScanIndex instead (with its own paging).
// Locking: see FileIndex.h.
#pragma once

#include <unordered_map>

#include "index/Keyword.h"
#include "index/KeywordFileEntry.h"
#include "index/ScanIndex.h"

class KeywordIndex : public ScanIndex {
 public:
  KeywordIndex();

  void init(uint32_t tableSize) override;
  bool search(Search* search, MetaList* results, int maximum, uint32_t clientId) override;
  // ScanIndex::addFile; a new file is then filed under its keywords.
  FileEntry* addFile(ClientMeta* record) override;

  static uint32_t keywordHash(const char* word) { return ::keywordHash(word); }

  // The first link of the keyword's list, or null. REQUIRES: tableLock held.
  const KeywordLink* firstFiledUnder(uint32_t hash) const;

 protected:
  void entryRemoved(FileEntry* entry) override;

 private:
  struct KeywordList {
    KeywordLink* first = nullptr;
    KeywordLink* last = nullptr;
  };

  // Fills the entry's keyword slots from the record's string tags and links it into each list.
  void fileKeywords(KeywordFileEntry* entry);

  // Guarded by tableLock: keyword hash -> its files.
  std::unordered_map<uint32_t, KeywordList> keywordTable_;
};
