// The keyword index.
#include "index/KeywordIndex.h"

#include "index/Search.h"
#include "index/Source.h"
#include "records/ClientMeta.h"
#include "records/MetaList.h"
#include "records/MetaTagString.h"

KeywordIndex::KeywordIndex() : ScanIndex(new KeywordFileEntry()) {}

void KeywordIndex::init(uint32_t tableSize) {
  ScanIndex::init(tableSize);
  keywordTable_.reserve(tableSize);
}

FileEntry* KeywordIndex::addFile(ClientMeta* record) {
  FileEntry* entry = ScanIndex::addFile(record);
  // Keywords come only from the first record of a file.
  if (entry->sourceCount == 1) fileKeywords(static_cast<KeywordFileEntry*>(entry));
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
  entry->links = new KeywordLink[n];
  for (int i = 0; i < n; i++) {
    KeywordLink* link = &entry->links[i];
    KeywordList& list = keywordTable_[entry->keywords[i]];
    link->entry = entry;
    link->next = nullptr;
    link->previous = list.last;
    if (list.last != nullptr) {
      list.last->next = link;
    } else {
      list.first = link;
    }
    list.last = link;
  }
}

void KeywordIndex::entryRemoved(FileEntry* removed) {
  KeywordFileEntry* entry = static_cast<KeywordFileEntry*>(removed);
  const int n = entry->keywordCount();
  for (int i = 0; i < n; i++) {
    KeywordLink* link = &entry->links[i];
    auto found = keywordTable_.find(entry->keywords[i]);
    if (found == keywordTable_.end()) continue;  // cannot happen: every filled slot is linked
    KeywordList& list = found->second;
    (link->previous ? link->previous->next : list.first) = link->next;
    (link->next ? link->next->previous : list.last) = link->previous;
    if (list.first == nullptr) keywordTable_.erase(found);
  }
}

const KeywordLink* KeywordIndex::firstFiledUnder(uint32_t hash) const {
  auto found = keywordTable_.find(hash);
  return found == keywordTable_.end() ? nullptr : found->second.first;
}

bool KeywordIndex::search(Search* search, MetaList* results, int maximum, uint32_t clientId) {
  const tz_string& word = search->keyword();
  if (word.empty()) return ScanIndex::search(search, results, maximum, clientId);
  const int32_t start = search->resumeIndex;
  search->resumeIndex = -1;
  const bool highClient = isHighId(clientId);
  int count = 0;
  int32_t position = 0;
  for (const KeywordLink* link = firstFiledUnder(keywordHash(word.c_str())); link != nullptr;
       link = link->next, position++) {
    if (position <= start) continue;
    const KeywordFileEntry* entry = link->entry;
    if (!visibleTo(entry, highClient) || !search->matches(entry->record)) continue;
    results->metas.append(entry->record);
    if (++count > maximum) {
      search->resumeIndex = position;
      return true;
    }
  }
  return true;
}
