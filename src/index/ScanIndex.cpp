// The full-scan file index.
#include "index/ScanIndex.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "index/CaseFold.h"
#include "index/ClientActivity.h"
#include "index/FileFilter.h"
#include "index/FullScanFilter.h"
#include "index/GramMask.h"
#include "index/OfferReader.h"
#include "index/ResultPage.h"
#include "index/Search.h"
#include "index/Source.h"
#include "records/ClientMeta.h"
#include "records/ClientTag.h"
#include "records/MetaList.h"
#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"
#include "tzmin/memory/tz_memory_release.h"

namespace {
// How many files ahead filing asks for the table cells a file reads (and half as many for what
// those cells point to).
constexpr size_t kFilingAhead = 4;
// Entries the full scan looks at under one shared hold: some tens of microseconds for ordinary
// expressions, about a quarter of a millisecond for the worst one the limits allow.
constexpr uint32_t kScanStep = 256;
// What the walk counts for an entry it looks at, against the slice words it reads (one each):
// an entry costs a cache miss or two and a test of the record, a slice word a fraction of a
// nanosecond in a stream, so that a hold of kScanStep * kEntryWork is no longer than one of
// kScanStep entries whatever mix of the two it holds.
constexpr uint32_t kEntryWork = 64;

static_assert(GramSlices::kPageSlots == ScanIndex::kPageSlots, "a slice page per entry page");

// Whether one of the filters refuses the record (a parsed one, or one's bytes as offered).
template <class Record>
bool anyFilterMatches(const LinkedList& filters, const Record& record) {
  tz_link* cursor = nullptr;
  while (FileFilter* filter = static_cast<FileFilter*>(filters.next(cursor))) {
    if (filter->matches(record)) return true;
  }
  return false;
}
}  // namespace

ScanIndex::ScanIndex(const OfferLimits& offers, const SearchLimits& search)
    : FileIndex(offers, search), digests_(keyedHash_) {}

ScanIndex::~ScanIndex() {
  tz_link* cursor = nullptr;
  while (FileFilter* filter = static_cast<FileFilter*>(filters.next(cursor))) delete filter;
}

void ScanIndex::init(uint32_t tableSize) {
  TableWriteHold hold(tableLock);
  tableSize_ = tableSize;
  digests_.init(tableSize);
}

bool ScanIndex::releaseIfEmpty() {
  if (slotCount_ == 0 || freeSlots_.size() != slotCount_) return false;
  SlotPages().swap(pages_);
  grams_.clear();
  std::vector<uint32_t>().swap(freeSlots_);
  slotCount_ = 0;
  digests_.init(tableSize_);
  clients_ = ClientEntries<uint32_t>();
  return true;
}

void ScanIndex::addFilter(FileFilter* filter) { filters.append(filter); }

void ScanIndex::dropFiltered(MetaList* list) {
  if (filters.first() == nullptr) return;
  tz_link* cursor = nullptr;  // the link before the one looked at
  for (;;) {
    tz_link* at = cursor;
    Meta* record = static_cast<Meta*>(list->metas.next(at));
    if (record == nullptr) break;
    if (anyFilterMatches(filters, record)) {
      list->metas.removeAfter(cursor);
      delete record;
    } else {
      cursor = at;
    }
  }
}

void ScanIndex::addFiles(MetaList* list) {
  // Limits and filters are constant and the records are not shared yet: no need to hold the table
  // meanwhile. Each record becomes its stored block here, outside the lock.
  dropOversized(list);
  dropFiltered(list);
  std::vector<Prepared> prepared;
  {
    tz_link* cursor = nullptr;
    while (ClientMeta* record = static_cast<ClientMeta*>(list->metas.next(cursor))) {
      Prepared file;
      memcpy(file.digest, record->hash.bytes, sizeof file.digest);
      file.clientId = record->clientId;
      file.port = static_cast<uint16_t>(record->port);
      file.block = storeRecord(record, 1, &file.length, &file.availabilityLeftOut);
      delete record;
      if (file.block == nullptr) continue;  // cannot happen: the record was measured and written
      if (file.length > FileEntry::kMaxBlockLength) {  // see addOffer
        countRefusal(counters_.recordsWithLongTag);
        deleteStoredBlock(file.block);
        continue;
      }
      prepare(&file);
      prepared.push_back(file);
    }
    list->metas.clear();  // the records are deleted
  }
  fileAll(&prepared);
}

bool ScanIndex::addOffer(const uint8_t* bytes, size_t length, uint32_t clientId, uint16_t port, bool compact,
                         uint32_t* shortfall) {
  OfferReader offer;
  if (!offer.read(bytes, length, offerLimits().maxTagLength, compact)) return false;
  if (shortfall != nullptr) *shortfall = offer.shortfall();
  // Prepared and filed a step at a time: the prepared records are still in the cache when they
  // are filed, and no room is made for a whole offer of them.
  std::vector<Prepared> prepared;
  prepared.reserve(std::min(offer.records().size(), kFilesPerStep));
  int32_t added = 0;
  for (const OfferReader::Record& record : offer.records()) {
    // The limits as dropOversized applies them, tag by tag: the first tag past either limit
    // decides which refusal is counted.
    if (record.firstLongTag < offerLimits().maxTagsPerRecord) {
      countRefusal(counters_.recordsWithLongTag);
      continue;
    }
    if (record.tagCount > offerLimits().maxTagsPerRecord) {
      countRefusal(counters_.recordsWithTooManyTags);
      continue;
    }
    // The plain forms of compact tags take more room: a block past what an entry holds is a
    // record of over-long tags (no limit the settings allow comes near).
    if (record.tagsLength + 64 > FileEntry::kMaxBlockLength) {
      countRefusal(counters_.recordsWithLongTag);
      continue;
    }
    // Filters see the record as offered, before the index gives it its Availability.
    if (filters.first() != nullptr && anyFilterMatches(filters, RecordView(offer.tags(record), record.tagsLength)))
      continue;
    prepared.emplace_back();
    Prepared& file = prepared.back();
    memcpy(file.digest, record.digest, sizeof file.digest);
    file.clientId = clientId;
    file.port = port;
    file.block = storeOffered(offer, record, clientId, port, &file.length, &file.availabilityLeftOut);
    prepare(&file);
    if (prepared.size() == kFilesPerStep) {
      added += fileStep(prepared.data(), prepared.size());
      prepared.clear();
    }
  }
  added += fileStep(prepared.data(), prepared.size());
  offerFiled(added);
  return true;
}

void ScanIndex::prepare(Prepared* file) const {
  const RecordView record(file->block + kStoredHeader, file->length - kStoredHeader);
  GramMask grams;
  uint8_t traits = 0;
  uint32_t at = 0;
  StoredTag tag;
  bool sawSizeHigh = false;
  const char sizeHighName = static_cast<char>(kTagIdSizeHigh);
  // One walk over the tags: the pairs and traits of the texts, and the size's high half (the
  // first integer tag 0x3A, as RecordView::sizeHigh reads it).
  while (record.next(&at, &tag)) {
    if (tag.type == kTagString) {
      const char* text = reinterpret_cast<const char*>(tag.value);
      if (grams.addText(text, tag.valueLength) && foldsBeyondAscii(text, tag.valueLength)) traits |= kTraitFoldsWide;
    } else if (!sawSizeHigh && tag.type == kTagInt && tag.named(&sizeHighName, 1)) {
      sawSizeHigh = true;
      if ((tag.value[0] | tag.value[1] | tag.value[2] | tag.value[3]) != 0) traits |= kTraitLargeFile;
    }
  }
  file->grams = grams.folded128();
  if (file->availabilityLeftOut) traits |= kTraitAvailabilityLeftOut;
  file->traits = traits;
  file->digestHash = DigestTable::hashOf(keyedHash_, file->digest);
  file->keywords[0] = 0;
  prepareKeywords(file);
}

void ScanIndex::fileAll(std::vector<Prepared>* prepared) {
  int32_t added = 0;
  // Filed in steps, letting waiting searches in between, so that a large offer never keeps them
  // waiting for more than one step.
  for (size_t first = 0; first < prepared->size(); first += kFilesPerStep) {
    added += fileStep(prepared->data() + first, std::min(kFilesPerStep, prepared->size() - first));
  }
  offerFiled(added);
}

int32_t ScanIndex::fileStep(Prepared* prepared, size_t count) {
  if (count == 0) return 0;
  int32_t added = 0;
  {
    TableWriteHold hold(tableLock);
    for (size_t i = 0; i < count; i++) {
      // The table cells that a file some places ahead will read are asked for from memory now,
      // so that their waits overlap the filing of the files before it.
      if (i + kFilingAhead < count) {
        digests_.prefetch(prepared[i + kFilingAhead].digestHash);
        prefetchKeywordCells(prepared[i + kFilingAhead]);
      }
      if (i + kFilingAhead / 2 < count) prefetchKeywordLists(prepared[i + kFilingAhead / 2]);
      if (fileOne(&prepared[i])) added++;
    }
  }
  for (size_t i = 0; i < count; i++) deleteStoredBlock(prepared[i].block);  // the blocks no new entry took
  return added;
}

void ScanIndex::offerFiled(int32_t added) {
  if (activity_ != nullptr) activity_->countOffer();
  changeFileCount(added);
  warnIfFull();
}

uint32_t ScanIndex::slotOf(const uint8_t* digest, uint32_t hash) const {
  // The probe calls back within this hold, but the analysis checks a lambda as a function of its
  // own: the pages go to it as a pointer read under the hold.
  const SlotPages* pages = &pages_;
  return digests_.find(digest, hash, [pages](uint32_t slot) { return entryIn(*pages, slot)->key; });
}

ScanIndex::EntryPage ScanIndex::newEntryPage() {
  FileEntry* page = static_cast<FileEntry*>(::operator new(kPageSlots * sizeof(FileEntry)));
  std::uninitialized_default_construct_n(page, kPageSlots);
  return EntryPage(page);
}

void ScanIndex::EntryPageDelete::operator()(FileEntry* page) const {
  std::destroy_n(page, kPageSlots);
  ::operator delete(page);
}

uint32_t ScanIndex::takeSlot() {
  if (!freeSlots_.empty()) {
    const uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
  }
  if (slotCount_ % kPageSlots == 0) {
    pages_.push_back(newEntryPage());
    grams_.addPage();
  }
  return slotCount_++;
}

bool ScanIndex::fileOne(Prepared* file) {
  const uint32_t clientId = file->clientId;
  uint32_t slot = slotOf(file->digest, file->digestHash);
  FileEntry* entry = slot == DigestTable::kNone ? nullptr : entryAt(slot);
  if (entry != nullptr && entry->hasSource(clientId, file->port)) {
    countRefusal(counters_.repeatedSources);
    return false;
  }
  if (clients_.countOf(clientId) >= offerLimits().maxFilesPerClient) {
    countRefusal(counters_.filesOverClientLimit);
    return false;
  }
  if (!roomForFile()) return false;
  heldFiles_++;
  if (entry == nullptr) {
    slot = takeSlot();
    entry = entryAt(slot);
    memcpy(entry->key, file->digest, sizeof entry->key);
    entry->hold(file->block, file->traits);
    grams_.set(slot, file->grams);
    file->block = nullptr;  // the entry's now
    digests_.insert(file->digestHash, slot);
    entry->addSource(clientId, file->port);
    entryAdded(entry, slot, *file);
  } else {
    entry->addSource(clientId, file->port);
  }
  clients_.add(clientId, slot);
  return true;
}

void ScanIndex::removeClient(uint32_t clientId) {
  int32_t total = 0;
  std::vector<uint8_t*> freed;  // blocks of the entries that left, deleted after the hold
  std::vector<uint32_t> emptiedSlots;  // their slots, in ascending order
  bool emptied = false;
  {
    TableWriteHold hold(tableLock);
    const std::vector<uint32_t> slots = clients_.take(clientId);  // ascending
    // Each file's digest cell is a miss of its own in a large table: the cells of the files a
    // few places ahead are asked for while this one is taken out (their hashes kept meanwhile).
    constexpr size_t kAhead = 8;
    uint32_t hashes[kAhead];
    const auto ask = [&](size_t i) REQUIRES(tableLock) {
      hashes[i % kAhead] = digests_.hashOf(entryAt(slots[i])->key);
      digests_.prefetch(hashes[i % kAhead]);
    };
    for (size_t i = 0; i < kAhead && i < slots.size(); i++) ask(i);
    for (size_t i = 0; i < slots.size(); i++) {
      const uint32_t slot = slots[i];
      const uint32_t hash = hashes[i % kAhead];
      if (i + kAhead < slots.size()) ask(i + kAhead);
      FileEntry* entry = entryAt(slot);
      total += entry->removeSources(clientId);
      if (entry->sourceCount() != 0) continue;
      const SlotPages* pages = &pages_;  // as in slotOf
      digests_.erase(entry->key, hash, [pages](uint32_t at) { return entryIn(*pages, at)->key; });
      freed.push_back(entry->takeBlock());
      const uint64_t filed = entry->filed();
      entry->release();
      emptiedSlots.push_back(slot);
      entry->setFiled(filed);  // a held slot keeps its place in the keyword lists' order
      if (!holdsSlot(*entry, slot)) {
        entry->setFiled(0);
        freeSlots_.push_back(slot);
      }
    }
    grams_.reset(emptiedSlots);
    heldFiles_ -= static_cast<uint32_t>(total);
    emptied = releaseIfEmpty();
  }
  for (uint8_t* block : freed) deleteStoredBlock(block);
  changeFileCount(-total);
  if (emptied) tz_release_free_memory();
}

const FileEntry* ScanIndex::findEntry(const MD4Hash& digest) const {
  const uint32_t slot = slotOf(digest.bytes);
  return slot == DigestTable::kNone ? nullptr : entryAt(slot);
}

void ScanIndex::memoryUse(IndexMemory* use) const {
  use->files += digests_.size();
  use->slots += slotCount_;
  use->entries += pages_.size() * kPageSlots * sizeof(FileEntry);
  use->slices += grams_.bytes();
  use->digestTable += digests_.memoryBytes();
  use->freeSlots += freeSlots_.capacity() * sizeof(uint32_t);
  for (uint32_t slot = 0; slot < slotCount_; slot++) {
    const FileEntry* entry = entryAt(slot);
    if (entry->free()) continue;
    use->blocks += entry->blockLength();
    use->sourceArrays += entry->sourceArrayBytes();
  }
  clients_.addMemory(&use->clientLists, &use->clientListsUsed, &use->clientTable);
}

int ScanIndex::findSources(const MD4Hash& digest, Source* out, int maximum) {
  const FileEntry* entry = findEntry(digest);
  if (entry == nullptr) return 0;
  const int count = static_cast<int>(entry->sourceCount()) < maximum ? static_cast<int>(entry->sourceCount()) : maximum;
  if (count <= 0) return 0;
  memcpy(out, entry->sources(), sizeof(Source) * static_cast<size_t>(count));
  return count;
}

bool ScanIndex::findRecord(const MD4Hash& digest, ClientMeta* record) const {
  const FileEntry* entry = findEntry(digest);
  if (entry == nullptr) return false;
  record->hash = digest;
  uint8_t tail[kAvailabilityTagBytes];
  const uint32_t tailLength = entry->resultTail(tail);
  return loadRecord(entry->block(), entry->blockLength(), record, tail, tailLength);
}

void ScanIndex::addResult(const FileEntry* entry, ResultPage* results) {
  uint8_t tail[kAvailabilityTagBytes];
  const uint32_t tailLength = entry->resultTail(tail);
  results->add(entry->key, entry->block(), entry->blockLength(), tail, tailLength);
}

void ScanIndex::yieldShared() {
  tableLock.unlock_shared();
  tableLock.lock_shared();
}

// Positions are slots, which never move.
int64_t ScanIndex::forEachFile(const FileVisitor& visit, int64_t from, int64_t maximum) {
  const char* nameTag = specialTag(kTagIdName)->name;
  std::string name;
  int64_t visited = 0;
  for (int64_t slot = from < 0 ? 0 : from; slot < static_cast<int64_t>(slotCount_); slot++) {
    if (visited >= maximum) return slot;
    const FileEntry* entry = entryAt(static_cast<uint32_t>(slot));
    if (entry->free()) continue;
    MD4Hash digest;
    memcpy(digest.bytes, entry->key, sizeof digest.bytes);
    if (!entry->view().text(nameTag, &name)) name.clear();
    visit(digest, name.c_str(), static_cast<int32_t>(entry->sourceCount()));
    visited++;
  }
  return -1;
}

bool ScanIndex::search(Search* search, ResultPage* results, int maximum, uint32_t clientId) {
  const bool highClient = isHighId(clientId);
  const bool largeFiles = search->largeFiles;
  uint32_t slot = search->resumeIndex >= 0 ? static_cast<uint32_t>(search->resumeIndex) : 0;
  const FullScanFilter filter(*search);
  const GramQuery query(filter, grams_);
  constexpr uint32_t kHoldWork = kScanStep * kEntryWork;
  int count = 0;
  uint32_t work = 0;  // under this hold, in slice words read, an entry counting kEntryWork
  // The candidates found under this hold, lowest slot first (at most kScanStep: each counts
  // kEntryWork): their entries, then their blocks, are asked for from memory all at once, so
  // that the walk does not wait for memory at each of them.
  uint32_t batch[kScanStep];
  while (slot < slotCount_) {
    if (work + kEntryWork > kHoldWork) {
      // Slots never move: the walk goes on where it was, whatever joined or left meanwhile.
      yieldShared();
      work = 0;
      continue;
    }
    uint32_t found = 0;
    do {
      const uint32_t base = slot & ~63u;
      uint64_t candidates = query.candidates(grams_, slot / 64, &work) & (~uint64_t(0) << (slot % 64));
      slot = base + 64;
      for (; candidates != 0; candidates &= candidates - 1) {
        const uint32_t at = base + static_cast<uint32_t>(__builtin_ctzll(candidates));
        // One candidate at least per hold, so that the walk goes on whatever a word costs.
        if (found != 0 && work + (found + 1) * kEntryWork > kHoldWork) {
          slot = at;  // looked at under the next hold
          break;
        }
        assert(found < kScanStep);
        batch[found++] = at;
      }
    } while (slot < slotCount_ && work + (found + 1) * kEntryWork <= kHoldWork);
    work += found * kEntryWork;
    // The entries are asked for all at once, then their blocks, so that the waits overlap.
    for (uint32_t i = 0; i < found; i++) __builtin_prefetch(entryAt(batch[i]));
    for (uint32_t i = 0; i < found; i++) {
      const uint8_t* block = entryAt(batch[i])->block();
      __builtin_prefetch(block);
      __builtin_prefetch(block + 64);
    }
    for (uint32_t i = 0; i < found; i++) {
      const FileEntry* entry = entryAt(batch[i]);
      // A candidate is in use (the slices say so), so never free; visibility as for any entry.
      if (entry->free() || !visibleTo(entry, highClient, largeFiles)) continue;
      const RecordView record = entry->view();
      if (!filter.mayMatch(record, pairsToMatch(batch[i], filter), entry->traits())) continue;  // cannot match
      if (!search->matches(record)) continue;
      addResult(entry, results);
      if (++count >= maximum) {
        search->resumeIndex = static_cast<int32_t>(batch[i] + 1);
        search->resumePosition = 0;
        return true;
      }
    }
  }
  search->resumeIndex = -1;
  search->resumePosition = 0;
  return true;
}
