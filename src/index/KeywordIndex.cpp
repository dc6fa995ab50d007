// The keyword index.
#include "index/KeywordIndex.h"

#include <algorithm>
#include <limits>

#include "index/Search.h"
#include "index/Source.h"
#include "records/ClientMeta.h"
#include "records/MetaList.h"
#include "records/MetaTagString.h"

namespace {
// Lists shorter than this are not swept: their marks cost little.
constexpr size_t kSweepFloor = 16;
}  // namespace

KeywordIndex::KeywordIndex(const OfferLimits& offers, const SearchLimits& search)
    : ScanIndex(new KeywordFileEntry(), offers, search), keywordTable_(0, KeywordBucket{&keyedHash_}) {}

void KeywordIndex::init(uint32_t tableSize) {
  ScanIndex::init(tableSize);
  std::unique_lock<TableLock> hold(tableLock);
  keywordTable_.reserve(tableSize);
}

FileEntry* KeywordIndex::addFile(ClientMeta* record) {
  FileEntry* entry = ScanIndex::addFile(record);
  // Keywords come only from the first record of a file.
  if (entry != nullptr && entry->sourceCount == 1) fileKeywords(static_cast<KeywordFileEntry*>(entry));
  return entry;
}

void KeywordIndex::fileKeywords(KeywordFileEntry* entry) {
  int n = 0;
  tz_link* cursor = nullptr;
  while (n < KeywordFileEntry::kMaxKeywords) {
    const MetaTag* tag = static_cast<const MetaTag*>(entry->record->tags.next(cursor));
    if (tag == nullptr) break;
    if (tag->type != kTagString) continue;
    KeywordWords words(static_cast<const MetaTagString*>(tag)->value.text());
    while (n < KeywordFileEntry::kMaxKeywords && words.next()) {
      uint32_t hash = keywordHash(words.word());
      bool known = false;
      for (int i = 0; i < n && !known; i++) known = entry->keywords[i] == hash;
      if (!known) entry->keywords[n++] = hash;
    }
  }
  if (n == 0) return;
  entry->filed = nextFiling_++;
  for (int i = 0; i < n; i++) keywordTable_[entry->keywords[i]].files.push_back(Filed{entry->filed, entry->slot});
}

void KeywordIndex::entryRemoved(FileEntry* removed) {
  KeywordFileEntry* entry = static_cast<KeywordFileEntry*>(removed);
  const int n = entry->keywordCount();
  for (int i = 0; i < n; i++) {
    auto found = keywordTable_.find(entry->keywords[i]);
    if (found == keywordTable_.end()) continue;  // cannot happen: every filled slot is filed
    KeywordList& list = found->second;
    auto place = std::lower_bound(list.files.begin(), list.files.end(), entry->filed,
                                  [](const Filed& filed, uint64_t number) { return filed.number < number; });
    if (place == list.files.end() || place->number != entry->filed || place->slot == kUnfiled) continue;
    place->slot = kUnfiled;
    list.unfiled++;
    if (list.unfiled == list.files.size()) {
      keywordTable_.erase(found);
    } else if (list.files.size() >= kSweepFloor && list.unfiled * 2 > list.files.size()) {
      list.files.erase(std::remove_if(list.files.begin(), list.files.end(),
                                      [](const Filed& filed) { return filed.slot == kUnfiled; }),
                       list.files.end());
      list.unfiled = 0;
      list.files.shrink_to_fit();
    }
  }
}

std::vector<const KeywordFileEntry*> KeywordIndex::filedUnder(uint32_t hash) const {
  std::vector<const KeywordFileEntry*> entries;
  auto found = keywordTable_.find(hash);
  if (found == keywordTable_.end()) return entries;
  for (const Filed& filed : found->second.files) {
    if (filed.slot != kUnfiled) entries.push_back(static_cast<const KeywordFileEntry*>(entryAt(filed.slot)));
  }
  return entries;
}

bool KeywordIndex::search(Search* search, MetaList* results, int maximum, uint32_t clientId) {
  const tz_string& word = search->keyword();
  if (word.empty()) return ScanIndex::search(search, results, maximum, clientId);
  const bool resuming = search->resumeIndex >= 0;
  search->resumeIndex = -1;
  auto found = keywordTable_.find(keywordHash(word.c_str()));
  if (found == keywordTable_.end()) return true;
  const std::vector<Filed>& files = found->second.files;
  auto place = files.begin();
  if (resuming) {
    place = std::upper_bound(files.begin(), files.end(), search->resumeAfter,
                             [](uint64_t number, const Filed& filed) { return number < filed.number; });
  }
  const bool highClient = isHighId(clientId);
  GramMask need;
  const bool filter = requiredGrams(*search, &need);
  int count = 0;
  for (; place != files.end(); ++place) {
    if (place->slot == kUnfiled) continue;
    const FileEntry* entry = entryAt(place->slot);
    if (!visibleTo(entry, highClient)) continue;
    if (filter && !entry->grams.covers(need)) continue;  // cannot match
    if (!search->matches(entry->record)) continue;
    results->metas.append(entry->record);
    if (++count > maximum) {
      const size_t position = static_cast<size_t>(place - files.begin());
      search->resumeIndex = static_cast<int32_t>(std::min<size_t>(position, std::numeric_limits<int32_t>::max()));
      search->resumeAfter = place->number;
      return true;
    }
  }
  return true;
}
