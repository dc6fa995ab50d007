// The white-list file index (type "white"): accepts sources only for the digests listed in the
// hash list file, keeps no descriptions and answers no file searches. Every listed digest has an
// entry from start-up on whose first source is the placeholder {0, 0}; real sources follow in
// order of arrival.
// Locking: see FileIndex.h.
#pragma once

#include <vector>

#include "index/ClientEntries.h"
#include "index/FileIndex.h"
#include "tzmin/HashTable.h"

class WhiteListIndex : public FileIndex {
 public:
  explicit WhiteListIndex(const OfferLimits& offers = OfferLimits(), const SearchLimits& search = SearchLimits())
      : FileIndex(offers, search) {}
  // Frees every entry's sources.
  ~WhiteListIndex() override;

  // Removes the client's sources (ID 0, the placeholders' ID, is ignored); entries stay.
  void removeClient(uint32_t clientId) EXCLUDES(tableLock) override;
  // Adds a source for each record whose digest is listed (once per client ID and port, and up to
  // the client's limit of files); every record is deleted and the list emptied. Does not count an
  // offer.
  void addFiles(MetaList* list) EXCLUDES(tableLock) override;
  // Answers no file search: false, nothing filled.
  bool search(Search* search, ResultPage* results, int maximum, uint32_t clientId)
      REQUIRES_SHARED(tableLock) override;
  // Sizes the table, then lists the digests that addHash received before.
  void init(uint32_t tableSize) EXCLUDES(tableLock) override;
  // The listed digest's sources, placeholders included.
  int findSources(const MD4Hash& digest, Source* out, int maximum) REQUIRES_SHARED(tableLock) override;
  // Lists a digest with a new placeholder source (a digest listed twice gets two). Before init
  // (the hash list file is read while the configuration is, before the tables are sized) the
  // digest waits and is listed by init.
  void addHash(const MD4Hash& digest) EXCLUDES(tableLock) override;
  // Frees the digest's sources and drops its entry.
  void removeHash(const MD4Hash& digest) EXCLUDES(tableLock) override;
  // The listed digests that have real sources; no names (none are kept).
  int64_t forEachFile(const FileVisitor& visit, int64_t from, int64_t maximum) REQUIRES_SHARED(tableLock) override;

 private:
  HashTable128 files GUARDED_BY(tableLock);  // plain HashEntry128 of Source*
  ClientEntries<HashEntry128*> clients_ GUARDED_BY(tableLock);
  std::vector<MD4Hash> waiting_ GUARDED_BY(tableLock);  // digests added before init
};
