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

namespace {
// Records filed under one hold of the table lock (a few hundred microseconds of work).
constexpr int kFilesPerStep = 256;
}  // namespace

ScanIndex::ScanIndex(const OfferLimits& offers, const SearchLimits& search)
    : ScanIndex(new FileEntry(), offers, search) {}

ScanIndex::ScanIndex(FileEntry* prototype, const OfferLimits& offers, const SearchLimits& search)
    : FileIndex(offers, search), prototype_(prototype), digests_(keyedHash_) {}

ScanIndex::~ScanIndex() {
  for (FileEntry* entry : slots_) delete entry;
  tz_link* cursor = nullptr;
  while (FileFilter* filter = static_cast<FileFilter*>(filters.next(cursor))) delete filter;
}

void ScanIndex::init(uint32_t tableSize) {
  std::unique_lock<TableLock> hold(tableLock);
  digests_.init(tableSize);
}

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
  // Limits and filters are constant and the records are not shared yet: no need to hold the table
  // meanwhile.
  dropOversized(list);
  dropFiltered(list);
  int32_t added = 0;
  {
    // Filed in steps, letting waiting searches in between, so that a large offer never keeps
    // them waiting for more than one step.
    std::unique_lock<TableLock> hold(tableLock);
    tz_link* cursor = nullptr;
    int inStep = 0;
    while (ClientMeta* record = static_cast<ClientMeta*>(list->metas.next(cursor))) {
      if (addFile(record) != nullptr) added++;
      if (++inStep == kFilesPerStep) {
        inStep = 0;
        hold.unlock();
        hold.lock();
      }
    }
  }
  list->metas.clear();  // the records are the index's now
  if (activity_ != nullptr) activity_->countOffer();
  changeFileCount(added);
}

uint32_t ScanIndex::slotOf(const uint8_t* digest) const {
  return digests_.find(digest, [this](uint32_t slot) { return slots_[slot]->key; });
}

FileEntry* ScanIndex::addFile(ClientMeta* record) {
  const uint32_t clientId = record->clientId;
  const uint32_t slot = slotOf(record->hash.bytes);
  FileEntry* entry = slot == DigestTable::kNone ? nullptr : slots_[slot];
  if (entry != nullptr && entry->hasSource(clientId, record->port)) {
    countRefusal(counters_.repeatedSources);
    delete record;
    return nullptr;
  }
  if (clients_.countOf(clientId) >= offerLimits().maxFilesPerClient) {
    countRefusal(counters_.filesOverClientLimit);
    delete record;
    return nullptr;
  }
  if (entry == nullptr) {
    entry = static_cast<FileEntry*>(prototype_->create());
    memcpy(entry->key, record->hash.bytes, sizeof entry->key);
    if (freeSlots_.empty()) {
      entry->slot = static_cast<uint32_t>(slots_.size());
      slots_.push_back(entry);
    } else {
      entry->slot = freeSlots_.back();
      freeSlots_.pop_back();
      slots_[entry->slot] = entry;
    }
    digests_.insert(entry->key, entry->slot);
  }
  const bool fresh = entry->record == nullptr;
  entry->append(record);
  if (fresh) entry->setGrams();
  clients_.add(clientId, entry);
  return entry;
}

void ScanIndex::removeClient(uint32_t clientId) {
  int32_t total = 0;
  {
    std::unique_lock<TableLock> hold(tableLock);
    for (HashEntry128* listed : clients_.take(clientId)) {
      FileEntry* entry = static_cast<FileEntry*>(listed);
      int removed = 0;
      bool keep = entry->removeSource(clientId, &removed);
      total += removed;
      if (!keep) {
        entryRemoved(entry);
        digests_.erase(entry->key, [this](uint32_t slot) { return slots_[slot]->key; });
        slots_[entry->slot] = nullptr;
        freeSlots_.push_back(entry->slot);
        delete entry;  // with its record
      }
    }
  }
  changeFileCount(-total);
}

HashEntry128* ScanIndex::findFile(const MD4Hash& digest) {
  const uint32_t slot = slotOf(digest.bytes);
  return slot == DigestTable::kNone ? nullptr : slots_[slot];
}

bool ScanIndex::visibleTo(const FileEntry* entry, bool highClient) {
  return highClient || entry->highSourceCount != 0;
}

bool ScanIndex::requiredGrams(const Search& search, GramMask* need) {
  return search.root != nullptr && search.root->requiredGrams(need);
}

void ScanIndex::forEachFile(const FileVisitor& visit) {
  for (FileEntry* entry : slots_) {
    if (entry == nullptr) continue;
    MD4Hash digest;
    memcpy(digest.bytes, entry->key, sizeof digest.bytes);
    const char* name = entry->record ? entry->record->textById(kTagIdName) : nullptr;
    visit(digest, name ? name : "", entry->sourceCount);
  }
}

bool ScanIndex::search(Search* search, MetaList* results, int maximum, uint32_t clientId) {
  const bool highClient = isHighId(clientId);
  size_t slot = search->resumeIndex >= 0 ? static_cast<size_t>(search->resumeIndex) : 0;
  GramMask need;
  const bool filter = requiredGrams(*search, &need);
  int count = 0;
  for (; slot < slots_.size(); slot++) {
    const FileEntry* entry = slots_[slot];
    if (entry == nullptr || !visibleTo(entry, highClient)) continue;
    if (filter && !entry->grams.covers(need)) continue;  // cannot match
    if (!search->matches(entry->record)) continue;
    results->metas.append(entry->record);
    if (++count >= maximum) {
      search->resumeIndex = static_cast<int32_t>(slot + 1);
      search->resumePosition = 0;
      return true;
    }
  }
  search->resumeIndex = -1;
  search->resumePosition = 0;
  return true;
}
