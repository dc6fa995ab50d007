// The full-scan file index.
#include "index/ScanIndex.h"


#include <cstring>

#include "index/ClientActivity.h"
#include "index/FileEntry.h"
#include "index/FileFilter.h"
#include "index/Search.h"
#include "index/Source.h"
#include "records/ClientMeta.h"
#include "records/MetaList.h"
#include "records/SpecialTagTable.h"

ScanIndex::ScanIndex() : files(new FileEntry()) {}

ScanIndex::ScanIndex(FileEntry* prototype) : files(prototype) {}

ScanIndex::~ScanIndex() {
  tz_link* cursor = nullptr;
  while (FileFilter* filter = static_cast<FileFilter*>(filters.next(cursor))) delete filter;
}

void ScanIndex::init(uint32_t tableSize) { files.init(tableSize); }

void ScanIndex::addFilter(FileFilter* filter) { filters.append(filter); }

void ScanIndex::dropFiltered(MetaList* list) {
  if (filters.first() == nullptr) return;
  tz_link* cursor = nullptr;  // the link before the one looked at
  for (;;) {
    tz_link* at = cursor;
    Meta* record = static_cast<Meta*>(list->metas.next(at));
    if (record == nullptr) break;
    bool refused = false;
    tz_link* f = nullptr;
    while (FileFilter* filter = static_cast<FileFilter*>(filters.next(f))) {
      if (filter->matches(record)) {
        refused = true;
        break;
      }
    }
    if (refused) {
      list->metas.removeAfter(cursor);
      delete record;
    } else {
      cursor = at;
    }
  }
}

void ScanIndex::addFiles(MetaList* list) {
  // Filters are constant and the records are not shared yet: no need to hold the table meanwhile.
  dropFiltered(list);
  int32_t added = 0;
  {
    tz_lock_guard hold(tableLock);
    tz_link* cursor = nullptr;
    while (ClientMeta* record = static_cast<ClientMeta*>(list->metas.next(cursor))) {
      addFile(record);
      added++;
    }
  }
  list->metas.clear();  // the records are the index's now
  if (activity_ != nullptr) activity_->countOffer();
  changeFileCount(added);
}

FileEntry* ScanIndex::addFile(ClientMeta* record) {
  const uint32_t clientId = record->clientId;
  FileEntry* entry = static_cast<FileEntry*>(files.add(&record->hash, record));
  clients_.add(clientId, entry);
  return entry;
}

void ScanIndex::removeClient(uint32_t clientId) {
  int32_t total = 0;
  {
    tz_lock_guard hold(tableLock);
    for (HashEntry128* listed : clients_.take(clientId)) {
      FileEntry* entry = static_cast<FileEntry*>(listed);
      int removed = 0;
      bool keep = entry->removeSource(clientId, &removed);
      total += removed;
      if (!keep) {
        entryRemoved(entry);
        uint8_t key[16];
        memcpy(key, entry->key, sizeof key);
        files.removeKey(key);  // deletes the entry with its record
      }
    }
  }
  changeFileCount(-total);
}

HashEntry128* ScanIndex::findFile(const MD4Hash& digest) { return files.find(digest.bytes); }

bool ScanIndex::visibleTo(const FileEntry* entry, bool highClient) {
  return highClient || entry->highSourceCount != 0;
}

void ScanIndex::forEachFile(const FileVisitor& visit) {
  for (uint32_t bucket = 0; bucket < files.bucketCount; bucket++) {
    tz_link* cursor = nullptr;
    while (FileEntry* entry = static_cast<FileEntry*>(files.buckets[bucket].next(cursor))) {
      MD4Hash digest;
      memcpy(digest.bytes, entry->key, sizeof digest.bytes);
      const char* name = entry->record ? static_cast<const char*>(entry->record->valueById(kTagIdName)) : nullptr;
      visit(digest, name ? name : "", entry->sourceCount);
    }
  }
}

bool ScanIndex::search(Search* search, MetaList* results, int maximum, uint32_t clientId) {
  const bool highClient = isHighId(clientId);
  uint32_t bucket = 0;
  int32_t skip = 0;
  if (search->resumeIndex >= 0) {
    bucket = static_cast<uint32_t>(search->resumeIndex);
    skip = search->resumePosition;
  }
  int count = 0;
  for (; bucket < files.bucketCount; bucket++, skip = 0) {
    int32_t position = 0;
    tz_link* cursor = nullptr;
    while (FileEntry* entry = static_cast<FileEntry*>(files.buckets[bucket].next(cursor))) {
      if (position++ < skip) continue;
      if (!visibleTo(entry, highClient) || !search->matches(entry->record)) continue;
      results->metas.append(entry->record);
      if (++count >= maximum) {
        search->resumeIndex = static_cast<int32_t>(bucket);
        search->resumePosition = position;
        return true;
      }
    }
  }
  search->resumeIndex = -1;
  search->resumePosition = 0;
  return true;
}
