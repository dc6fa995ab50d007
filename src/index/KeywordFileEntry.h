// A file entry of the keyword index: a FileEntry that also knows the keywords it is filed under
// (up to ten, fixed when the entry is made) and its filing number, its place in the order of
// every keyword list it is in.
// No lock: used under the file index's table lock.
#pragma once

#include <cstdint>

#include "index/FileEntry.h"

class KeywordFileEntry : public FileEntry {
 public:
  static constexpr int kMaxKeywords = 10;

  KeywordFileEntry() = default;

  HashEntry128* create() override;
  // The number of filled keyword slots.
  int keywordCount() const;

  // Keyword hashes, filled from slot 0; 0 marks the end (a keyword hash is never 0).
  uint32_t keywords[kMaxKeywords] = {};
  // When the entry was filed under its keywords: numbers grow with each filing, so that each
  // keyword list, in filing order, is sorted by them. 0 while the entry has no keywords.
  uint64_t filed = 0;
};
