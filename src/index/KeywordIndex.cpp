// The keyword index.
#include "index/KeywordIndex.h"

#include <algorithm>
#include <limits>
#include <string>

#include "index/FullScanFilter.h"
#include "index/ResultPage.h"
#include "index/Search.h"
#include "index/Source.h"
#include "records/MetaTag.h"

namespace {
// Lists shorter than this are not swept: their marks cost little.
constexpr size_t kSweepFloor = 16;
// Places a keyword walk crosses under one shared hold.
constexpr size_t kWalkStep = 256;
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
  std::unique_lock<TableLock> hold(tableLock);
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
    list.slots.push_back(slot);
  }
}

size_t KeywordIndex::firstPlaceFrom(const std::vector<uint32_t>& slots, uint64_t number) const {
  // Every file before lo has a smaller number, every file from hi on a number >= number.
  size_t lo = 0;
  size_t hi = slots.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    size_t live = mid;
    while (live < hi && slots[live] == kUnfiled) live++;
    if (live == hi || entryAt(slots[live])->filed >= number) {
      hi = mid;  // mid .. live-1 are marked
    } else {
      lo = live + 1;
    }
  }
  return lo;
}

void KeywordIndex::entryRemoved(FileEntry* entry, uint32_t slot) {
  if (entry->filed == 0) return;
  uint32_t keywords[kMaxKeywords];
  const int n = recordKeywords(entry->view(), keywords);
  for (int i = 0; i < n; i++) {
    auto found = keywordTable_.find(keywords[i]);
    if (found == keywordTable_.end()) continue;  // cannot happen: every keyword is filed
    KeywordList& list = found->second;
    size_t place = firstPlaceFrom(list.slots, entry->filed);
    while (place < list.slots.size() && list.slots[place] == kUnfiled) place++;
    if (place == list.slots.size() || list.slots[place] != slot) continue;  // cannot happen either
    list.slots[place] = kUnfiled;
    list.unfiled++;
    if (list.unfiled == list.slots.size()) {
      keywordTable_.erase(found);
    } else if (list.slots.size() >= kSweepFloor && list.unfiled * 2 > list.slots.size()) {
      list.slots.erase(std::remove(list.slots.begin(), list.slots.end(), kUnfiled), list.slots.end());
      list.unfiled = 0;
      list.slots.shrink_to_fit();
      list.generation = nextGeneration_++;
    }
  }
}

std::vector<const FileEntry*> KeywordIndex::filedUnder(uint32_t hash) const {
  std::vector<const FileEntry*> entries;
  auto found = keywordTable_.find(hash);
  if (found == keywordTable_.end()) return entries;
  for (uint32_t slot : found->second.slots) {
    if (slot != kUnfiled) entries.push_back(entryAt(slot));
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
  // The filing number after which the walk goes on (0: from the start).
  uint64_t after = resuming ? search->resumeAfter : 0;
  size_t place = resuming ? firstPlaceFrom(found->second.slots, after + 1) : 0;
  size_t stepEnd = place + kWalkStep;
  int count = 0;
  for (;;) {
    const std::vector<uint32_t>* slots = &found->second.slots;
    if (place >= slots->size()) return true;
    if (place == stepEnd) {
      // The list may be swept or gone meanwhile: then its place is found again by filing number
      // (marked places hold no number, so only an unswept list lets the walk keep its place).
      const uint64_t generation = found->second.generation;
      yieldShared();
      found = keywordTable_.find(hash);
      if (found == keywordTable_.end()) return true;
      if (found->second.generation != generation) place = firstPlaceFrom(found->second.slots, after + 1);
      stepEnd = place + kWalkStep;
      continue;
    }
    const uint32_t slot = (*slots)[place];
    if (slot == kUnfiled) {
      place++;
      continue;
    }
    const FileEntry* entry = entryAt(slot);
    after = entry->filed;
    if (visibleTo(entry, highClient) && filter.gramsAllow(entry->grams)) {
      const RecordView record = entry->view();
      if (filter.mayMatch(record) && search->matches(record)) {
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
