// A file entry of the keyword index: a FileEntry that also knows the keywords it is filed under
// (up to ten, fixed when the entry is made) and holds one link per keyword in the keyword lists.
// No lock: used under the file index's table lock.
#pragma once

#include <cstdint>

#include "index/FileEntry.h"

class KeywordFileEntry;

// One place of an entry in one keyword's list of files (a doubly linked list in filing order).
struct KeywordLink {
  KeywordLink* previous;
  KeywordLink* next;
  KeywordFileEntry* entry;
};

class KeywordFileEntry : public FileEntry {
 public:
  static constexpr int kMaxKeywords = 10;

  KeywordFileEntry() = default;
  // Frees the links. REQUIRES: the entry has been unfiled from every keyword list.
  ~KeywordFileEntry() override;

  HashEntry128* create() override;
  // The number of filled keyword slots.
  int keywordCount() const;

  // Keyword hashes, filled from slot 0; 0 marks the end (a keyword hash is never 0).
  uint32_t keywords[kMaxKeywords] = {};
  // Owned array, one link per filled slot (same order); null while the entry has no keywords.
  KeywordLink* links = nullptr;
};
