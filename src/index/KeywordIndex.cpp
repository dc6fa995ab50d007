// The keyword index.
#include "index/KeywordIndex.h"

#include <algorithm>
#include <limits>
#include <string>

#include "index/FullScanFilter.h"
#include "index/ListRoom.h"
#include "index/ResultPage.h"
#include "index/Search.h"
#include "index/Source.h"
#include "records/MetaTag.h"
#include "tzmin/memory/tz_memory_release.h"

namespace {
// Held slots below this number are not swept: they cost little.
constexpr size_t kSweepFloor = 4096;
// List places a sweep looks at under one hold of the table lock (some hundreds of microseconds).
constexpr size_t kSweepWork = 1 << 16;
// Places a keyword walk crosses under one shared hold.
constexpr size_t kWalkStep = 256;
// How many places ahead a keyword walk asks for a file's entry and first letter-pair bit.
constexpr size_t kWalkAhead = 8;
}  // namespace

int recordKeywords(const RecordView& record, uint32_t* out) {
  int n = 0;
  uint32_t at = 0;
  StoredTag tag;
  std::string text;
  while (n < KeywordIndex::kMaxKeywords && record.next(&at, &tag)) {
    if (tag.type != kTagString) continue;
    text.assign(reinterpret_cast<const char*>(tag.value), tag.valueLength);
    KeywordWords words(text.c_str());
    while (n < KeywordIndex::kMaxKeywords && words.next()) {
      const uint32_t hash = keywordHash(words.word());
      bool known = false;
      for (int i = 0; i < n && !known; i++) known = out[i] == hash;
      if (!known) out[n++] = hash;
    }
  }
  if (n < KeywordIndex::kMaxKeywords) out[n] = 0;
  return n;
}

KeywordIndex::KeywordIndex(const OfferLimits& offers, const SearchLimits& search)
    : ScanIndex(offers, search), keywordTable_(0, KeywordBucket{&keyedHash_}) {}

void KeywordIndex::init(uint32_t tableSize) {
  ScanIndex::init(tableSize);
  TableWriteHold hold(tableLock);
  keywordTable_.reserve(tableSize);
}

void KeywordIndex::prepareKeywords(Prepared* prepared) const {
  // Keywords come only from the first record of a file; worked out for every record, outside the
  // lock, and used when the record turns out to be the first.
  recordKeywords(RecordView(prepared->block + kStoredHeader, prepared->length - kStoredHeader), prepared->keywords);
}

void KeywordIndex::entryAdded(FileEntry* entry, uint32_t slot, const Prepared& prepared) {
  if (prepared.keywords[0] == 0) return;
  entry->filed = nextFiling_++;
  for (int i = 0; i < kMaxKeywords && prepared.keywords[i] != 0; i++) {
    KeywordList& list = keywordTable_[prepared.keywords[i]];
    if (list.generation == 0) list.generation = nextGeneration_++;  // a new list
    appendToList(&list.slots, slot);
  }
}

size_t KeywordIndex::firstPlaceFrom(const std::vector<uint32_t>& slots, uint64_t number) const {
  // The lambda carries the caller's hold, so that the analysis checks the entries it reads.
  return static_cast<size_t>(std::lower_bound(slots.begin(), slots.end(), number,
                                              [this](uint32_t slot, uint64_t wanted) REQUIRES_SHARED(tableLock) {
                                                return entryAt(slot)->filed < wanted;
                                              }) -
                             slots.begin());
}

bool KeywordIndex::holdsSlot(const FileEntry& entry, uint32_t slot) {
  if (entry.filed == 0) return false;  // in no list
  held_.push_back(slot);
  if (heldBits_.size() <= slot / 64) heldBits_.resize(slot / 64 + 1, 0);
  heldBits_[slot / 64] |= uint64_t(1) << (slot % 64);
  return true;
}

void KeywordIndex::removeClient(uint32_t clientId) {
  ScanIndex::removeClient(clientId);
  bool many;
  {
    TableWriteHold hold(tableLock);
    // An index left without files is swept whatever it holds back, so that it can let go of
    // its memory.
    many = !sweeping_ && !held_.empty() &&
           ((held_.size() >= kSweepFloor && held_.size() * 4 > fileEntries()) || fileEntries() == 0);
  }
  if (many) sweepHeldSlots();
}

void KeywordIndex::sweepHeldSlots() {
  std::vector<uint32_t> releasing;
  std::vector<uint32_t> keys;
  {
    TableWriteHold hold(tableLock);
    if (sweeping_ || held_.empty()) return;
    sweeping_ = true;
    releasing.swap(held_);
    keys.reserve(keywordTable_.size());
    for (const auto& list : keywordTable_) keys.push_back(list.first);
  }
  // Slots held meanwhile are taken out of the lists swept after they were held, and stay held
  // for the next sweep; only those held before this one began are freed at its end (no list can
  // name them again: they are not given to new files until then).
  for (size_t at = 0; at < keys.size();) {
    TableWriteHold hold(tableLock);
    for (size_t work = 0; at < keys.size() && work < kSweepWork; at++) {
      auto found = keywordTable_.find(keys[at]);
      if (found == keywordTable_.end()) continue;
      std::vector<uint32_t>& slots = found->second.slots;
      work += slots.size();
      const size_t before = slots.size();
      // The lambda carries this hold, so that the analysis checks its reads of heldBits_.
      slots.erase(std::remove_if(slots.begin(), slots.end(),
                                 [this](uint32_t slot) REQUIRES(tableLock) {
                                   return slot / 64 < heldBits_.size() && (heldBits_[slot / 64] >> (slot % 64)) & 1;
                                 }),
                  slots.end());
      if (slots.empty()) {
        keywordTable_.erase(found);
      } else if (slots.size() != before) {
        trimList(&slots);
        found->second.generation = nextGeneration_++;
      }
    }
  }
  bool emptied;
  {
    TableWriteHold hold(tableLock);
    for (uint32_t slot : releasing) {
      heldBits_[slot / 64] &= ~(uint64_t(1) << (slot % 64));
      entryAt(slot)->filed = 0;
      freeSlot(slot);
    }
    sweeping_ = false;
    emptied = releaseIfEmpty();
    if (emptied) std::vector<uint64_t>().swap(heldBits_);
  }
  if (emptied) tz_release_free_memory();
}

void KeywordIndex::memoryUse(IndexMemory* use) const {
  ScanIndex::memoryUse(use);
  use->keywordLists += keywordTable_.size();
  for (const auto& list : keywordTable_) {
    use->keywordRoom += list.second.slots.capacity() * sizeof(uint32_t);
    use->keywordUsed += list.second.slots.size() * sizeof(uint32_t);
  }
  use->keywordTable += keywordTable_.size() * (sizeof(decltype(keywordTable_)::value_type) + 2 * sizeof(void*)) +
                       keywordTable_.bucket_count() * sizeof(void*);
  use->heldSlots += held_.capacity() * sizeof(uint32_t) + heldBits_.capacity() * sizeof(uint64_t);
}

std::vector<const FileEntry*> KeywordIndex::filedUnder(uint32_t hash) const {
  std::vector<const FileEntry*> entries;
  auto found = keywordTable_.find(hash);
  if (found == keywordTable_.end()) return entries;
  for (uint32_t slot : found->second.slots) {
    if (!entryAt(slot)->free()) entries.push_back(entryAt(slot));
  }
  return entries;
}

std::vector<uint32_t> KeywordIndex::keywordsOf(const MD4Hash& digest) const {
  const FileEntry* entry = findEntry(digest);
  if (entry == nullptr) return {};
  uint32_t keywords[kMaxKeywords];
  const int n = recordKeywords(entry->view(), keywords);
  return std::vector<uint32_t>(keywords, keywords + n);
}

bool KeywordIndex::search(Search* search, ResultPage* results, int maximum, uint32_t clientId) {
  const tz_string& word = search->keyword();
  if (word.empty()) return ScanIndex::search(search, results, maximum, clientId);
  const bool resuming = search->resumeIndex >= 0;
  search->resumeIndex = -1;
  const uint32_t hash = keywordHash(word.c_str());
  auto found = keywordTable_.find(hash);
  if (found == keywordTable_.end()) return true;
  const bool highClient = isHighId(clientId);
  const FullScanFilter filter(*search);
  const GramQuery query = gramQuery(filter);
  // The filing number after which the walk goes on (0: from the start).
  uint64_t after = resuming ? search->resumeAfter : 0;
  size_t place = resuming ? firstPlaceFrom(found->second.slots, after + 1) : 0;
  size_t stepEnd = place + kWalkStep;
  int count = 0;
  for (;;) {
    const std::vector<uint32_t>* slots = &found->second.slots;
    if (place >= slots->size()) return true;
    if (place == stepEnd) {
      // The list may be swept or gone meanwhile: then its place is found again by filing number,
      // after that of the last file looked at (a held slot keeps its number).
      after = entryAt((*slots)[place - 1])->filed;
      const uint64_t generation = found->second.generation;
      yieldShared();
      found = keywordTable_.find(hash);
      if (found == keywordTable_.end()) return true;
      if (found->second.generation != generation) place = firstPlaceFrom(found->second.slots, after + 1);
      stepEnd = place + kWalkStep;
      continue;
    }
    if (place + kWalkAhead < slots->size()) prefetchFile(query, (*slots)[place + kWalkAhead]);
    const uint32_t slot = (*slots)[place];
    // The slices first: in a long list, most files that cannot match are passed over without
    // reading their entries (a held slot has no pairs there; its entry is free).
    if (gramsAllow(query, slot)) {
      const FileEntry* entry = entryAt(slot);
      // A free entry has no block to view.
      if (!entry->free() && visibleTo(entry, highClient, search->largeFiles) &&
          filter.mayMatch(entry->view(), pairsToMatch(slot, filter), entry->traits()) &&
          search->matches(entry->view())) {
        addResult(entry, results);
        if (++count > maximum) {
          search->resumeIndex = static_cast<int32_t>(std::min<size_t>(place, std::numeric_limits<int32_t>::max()));
          search->resumeAfter = entry->filed;
          return true;
        }
      }
    }
    place++;
  }
}
