// The keyword index.
#include "index/KeywordIndex.h"

#include <algorithm>
#include <limits>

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
// How many places ahead it asks for the block of a file whose pairs pass (its entry asked for
// kWalkAhead places ahead has come by then).
constexpr size_t kBlockAhead = 4;
// A place of a keyword walk costs about as much as this many words of a slice scan (each word of
// 64 slots is read from the slots in use and from the needed pairs' slices until none is left:
// a place costs as much as one to three words).
constexpr size_t kWordsPerPlace = 1;
// A slot that passes the slices costs about as much as this many places of a walk (its entry and
// record read from memory and matched): a scan that finds more of them than the rest of the walk
// would cost is given up, and the walk goes on over the slices.
constexpr size_t kPlacesPerCandidate = 16;
// Slice words a scan reads under one shared hold.
constexpr uint32_t kScanWords = 1 << 14;
// A walk that tests the bits of a scan crosses up to this many places under one shared hold, or
// looks at up to kPassingStep files that passed (a read of the list and of a bit a place, a match
// of a record a file). It looks for kPassingBatch of them at a time, and asks for their entries,
// then their blocks, all at once, so that the waits overlap.
constexpr size_t kSkipStep = 1 << 14;
constexpr size_t kPassingStep = 64;
constexpr size_t kPassingBatch = 8;

// Ends a full page at the file with filing number filed, at place of the list: the next page
// starts after that file, wherever it is then.
void endPage(Search* search, size_t place, uint64_t filed) {
  search->resumeIndex = static_cast<int32_t>(std::min<size_t>(place, std::numeric_limits<int32_t>::max()));
  search->resumeAfter = filed;
}

// Asks for the lines of entry's block that hold its first kBlockBytesAhead bytes (a free entry has
// none): a match reads the block whole, and most blocks are shorter. The length is not read: it
// is in the block itself.
constexpr uintptr_t kBlockBytesAhead = 128;
void prefetchBlock(const FileEntry* entry) {
  if (entry->free()) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(entry->block());
  for (uintptr_t line = start & ~uintptr_t(63); line < start + kBlockBytesAhead; line += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
}

}  // namespace

int recordKeywords(const RecordView& record, uint32_t* out) {
  int n = 0;
  uint32_t at = 0;
  StoredTag tag;
  while (n < KeywordIndex::kMaxKeywords && record.next(&at, &tag)) {
    if (tag.type != kTagString) continue;
    // The words straight from the stored bytes: filing cuts every text offered.
    addKeywordHashes(reinterpret_cast<const char*>(tag.value), tag.valueLength, out, &n, KeywordIndex::kMaxKeywords);
  }
  if (n < KeywordIndex::kMaxKeywords) out[n] = 0;
  return n;
}

KeywordIndex::KeywordIndex(const OfferLimits& offers, const SearchLimits& search)
    : ScanIndex(offers, search), keywordTable_(keyedHash_) {}

void KeywordIndex::init(uint32_t tableSize) {
  ScanIndex::init(tableSize);
  TableWriteHold hold(tableLock);
  keywordTable_.reserve(tableSize);
}

void KeywordIndex::prepareKeywords(Prepared* prepared) const {
  // Keywords come only from the first record of a file; worked out for every record, outside the
  // lock, and used when the record turns out to be the first.
  const int n =
      recordKeywords(RecordView(prepared->block + kStoredHeader, prepared->length - kStoredHeader), prepared->keywords);
  // The lists' places in the table too, so that filing, under the lock, neither hashes them nor
  // waits for their cells from memory (prefetchKeywordCells).
  for (int i = 0; i < n; i++) prepared->keywordPlaces[i] = KeywordTable::placeOf(keyedHash_, prepared->keywords[i]);
}

void KeywordIndex::prefetchKeywordCells(const Prepared& prepared) const {
  for (int i = 0; i < kMaxKeywords && prepared.keywords[i] != 0; i++) keywordTable_.prefetch(prepared.keywordPlaces[i]);
}

void KeywordIndex::prefetchKeywordLists(const Prepared& prepared) const {
  for (int i = 0; i < kMaxKeywords && prepared.keywords[i] != 0; i++) {
    auto found = keywordTable_.find(prepared.keywords[i], prepared.keywordPlaces[i]);
    if (found == keywordTable_.end()) continue;
    const std::vector<uint32_t>& slots = found->second.slots;
    if (slots.size() < slots.capacity()) __builtin_prefetch(slots.data() + slots.size(), 1);
  }
}

void KeywordIndex::entryAdded(FileEntry* entry, uint32_t slot, const Prepared& prepared) {
  if (prepared.keywords[0] == 0) return;
  entry->setFiled(nextFiling_++);
  for (int i = 0; i < kMaxKeywords && prepared.keywords[i] != 0; i++) {
    KeywordList& list = keywordTable_.findOrAdd(prepared.keywords[i], prepared.keywordPlaces[i]);
    if (list.generation == 0) list.generation = nextGeneration_++;  // a new list
    appendToList(&list.slots, slot);
  }
}

size_t KeywordIndex::firstPlaceFrom(const std::vector<uint32_t>& slots, uint64_t number) const {
  // The lambda carries the caller's hold, so that the analysis checks the entries it reads.
  return static_cast<size_t>(std::lower_bound(slots.begin(), slots.end(), number,
                                              [this](uint32_t slot, uint64_t wanted) REQUIRES_SHARED(tableLock) {
                                                return entryAt(slot)->filed() < wanted;
                                              }) -
                             slots.begin());
}

bool KeywordIndex::holdsSlot(const FileEntry& entry, uint32_t slot) {
  if (entry.filed() == 0) return false;  // in no list
  held_.push_back(slot);
  if (heldBits_.size() <= slot / 64) heldBits_.resize(slot / 64 + 1, 0);
  heldBits_[slot / 64] |= uint64_t(1) << (slot % 64);
  return true;
}

void KeywordIndex::removeClient(uint32_t clientId) {
  ScanIndex::removeClient(clientId);
  // A departure that finds a sweep under way leaves its held slots to it; the sweeping one looks
  // again once done, so that slots held meanwhile are swept as well when they are many or when
  // the index has emptied (else an index that emptied during a sweep kept its lists and pages,
  // and its memory, until the next departure). The passes end: each one frees every slot held
  // before it began, and slots are held only by departures, so a departure runs another pass
  // only while others leave.
  while (sweepWanted()) sweepHeldSlots();
}

bool KeywordIndex::sweepWanted() {
  TableWriteHold hold(tableLock);
  // An index left without files is swept whatever it holds back, so that it can let go of its
  // memory.
  return !sweeping_ && !held_.empty() &&
         ((held_.size() >= kSweepFloor && held_.size() * 4 > fileEntries()) || fileEntries() == 0);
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
      entryAt(slot)->setFiled(0);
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
  use->keywordTable += keywordTable_.memoryBytes();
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

// A search whose list is long and whose letter pairs few files hold walks most of the list to find
// few results, at some nanoseconds a place (its slot, then slice bits of a scattered slot, a
// cache line each). The slices hold the same answer in a stream: 64 slots a word, read a page of
// slots at a time. So the walk goes first, for as many places as there are slice words; when the
// page is not full by then and, at the rate the walk found results, would not be soon, the slices
// are read as a whole into a bit per slot (passingSlots; unless more slots pass them than the rest
// of the walk would cost to look at), and the walk goes on testing that bit instead: a place then costs a read of the list and of a bit, and only the files under the
// keyword whose pairs pass have their entries and records read, in filing order, until the page
// is full. Short lists and searches that fill their page early are walked as before (at ten
// million files a list of three million places against 156,000 slice words).
struct KeywordIndex::Walk {
  Search* search;
  ResultPage* results;
  int maximum;
  bool highClient;
  uint32_t hash;
  const FullScanFilter* filter;
  const GramQuery* query;
  int count = 0;        // results on the page
  uint64_t after = 0;   // the filing number of the last file looked at (0: none)
  size_t place = 0;     // the next place of the list
  uint64_t generation = 0;  // the list's when place was found
  // The slots that passed the slices (passingSlots), when they were read as a whole: the walk
  // then tests a bit instead of reading the slices slot by slot. Exact for files filed before
  // limit; those filed after are behind the page.
  const std::vector<uint64_t>* passing = nullptr;
  uint64_t limit = 0;
};

bool KeywordIndex::search(Search* search, ResultPage* results, int maximum, uint32_t clientId) {
  const tz_string& word = search->keyword();
  if (word.empty()) return ScanIndex::search(search, results, maximum, clientId);
  const bool resuming = search->resumeIndex >= 0;
  search->resumeIndex = -1;
  const uint32_t hash = keywordHash(word.c_str());
  auto found = keywordTable_.find(hash);
  if (found == keywordTable_.end()) return true;
  const FullScanFilter filter(*search);
  const GramQuery query = gramQuery(filter);
  Walk walk{search, results, maximum, isHighId(clientId), hash, &filter, &query};
  walk.after = resuming ? search->resumeAfter : 0;
  walk.place = resuming ? firstPlaceFrom(found->second.slots, walk.after + 1) : 0;
  walk.generation = found->second.generation;
  const size_t listed = found->second.slots.size() - walk.place;
  // What reading the slices costs, in places of a walk.
  const size_t sliceCost = (static_cast<size_t>(slotCount()) + 63) / 64 / kWordsPerPlace;
  if (query.passesAll() || listed <= 2 * sliceCost) return walkList(&walk, std::numeric_limits<size_t>::max());
  if (walkList(&walk, sliceCost)) return true;
  found = keywordTable_.find(hash);
  if (found == keywordTable_.end()) return true;
  // The places still to look at until the page is full, at the rate the walk found results.
  const size_t rest = found->second.slots.size() - std::min(walk.place, found->second.slots.size());
  const size_t toFill = static_cast<size_t>(maximum + 1 - walk.count) * sliceCost / static_cast<size_t>(walk.count + 1);
  const size_t expected = std::min(rest, toFill);
  std::vector<uint64_t> passing;
  // Files filed from now on may take slots that the scan has passed already.
  walk.limit = nextFiling_;
  if (expected > 2 * sliceCost && passingSlots(query, expected / kPlacesPerCandidate, &passing)) {
    walk.passing = &passing;
    return walkPassing(&walk);
  }
  return walkList(&walk, std::numeric_limits<size_t>::max());
}

bool KeywordIndex::walkList(Walk* walk, size_t budget) {
  Search* search = walk->search;
  const GramQuery& query = *walk->query;
  auto found = keywordTable_.find(walk->hash);
  if (found == keywordTable_.end()) return true;
  if (found->second.generation != walk->generation) walk->place = firstPlaceFrom(found->second.slots, walk->after + 1);
  size_t from = walk->place;  // where the walk was placed last: the places before it are done
  size_t stepEnd = from + kWalkStep;
  for (size_t looked = 0;;) {
    const std::vector<uint32_t>* slots = &found->second.slots;
    if (walk->place >= slots->size()) return true;
    if (looked == budget || walk->place == stepEnd) {
      // The list may be swept or gone meanwhile: then its place is found again by filing number,
      // after that of the last file looked at (a held slot keeps its number).
      if (walk->place > from) walk->after = entryAt((*slots)[walk->place - 1])->filed();
      walk->generation = found->second.generation;
      if (looked == budget) return false;
      yieldShared();
      found = keywordTable_.find(walk->hash);
      if (found == keywordTable_.end()) return true;
      if (found->second.generation != walk->generation) {
        walk->place = firstPlaceFrom(found->second.slots, walk->after + 1);
      }
      from = walk->place;
      stepEnd = from + kWalkStep;
      continue;
    }
    const size_t place = walk->place++;
    looked++;
    if (place + kWalkAhead < slots->size()) prefetchFile(query, (*slots)[place + kWalkAhead]);
    // A file that passes the slices has its block read first for the block's length, in front
    // of it: asked for a few places ahead, from the entry asked for before.
    if (place + kBlockAhead < slots->size()) {
      const uint32_t ahead = (*slots)[place + kBlockAhead];
      if (gramsAllow(query, ahead)) {
        const FileEntry* entry = entryAt(ahead);
        if (!entry->free()) __builtin_prefetch(entry->block() - 1);
      }
    }
    const uint32_t slot = (*slots)[place];
    // The slices first: in a long list, most files that cannot match are passed over without
    // reading their entries (a held slot has no pairs there; its entry is free).
    if (!gramsAllow(query, slot)) continue;
    const FileEntry* entry = entryAt(slot);
    // A free entry has no block to view.
    if (!entry->free() && visibleTo(entry, walk->highClient, search->largeFiles) &&
        walk->filter->mayMatch(entry->view(), pairsToMatch(slot, *walk->filter), entry->traits()) &&
        search->matches(entry->view())) {
      addResult(entry, walk->results);
      if (++walk->count > walk->maximum) {
        endPage(search, place, entry->filed());
        return true;
      }
    }
  }
}

bool KeywordIndex::walkPassing(Walk* walk) {
  Search* search = walk->search;
  const std::vector<uint64_t>& passing = *walk->passing;
  auto passes = [&passing](uint32_t slot) {
    return slot / 64 < passing.size() && ((passing[slot / 64] >> (slot % 64)) & 1) != 0;
  };
  auto found = keywordTable_.find(walk->hash);
  if (found == keywordTable_.end()) return true;
  if (found->second.generation != walk->generation) walk->place = firstPlaceFrom(found->second.slots, walk->after + 1);
  for (;;) {
    const std::vector<uint32_t>& slots = found->second.slots;
    const size_t end = std::min(slots.size(), walk->place + kSkipStep);
    if (walk->place >= end) return true;
    for (size_t looked = 0; walk->place < end && looked < kPassingStep;) {
      // The next files that passed, their entries and blocks asked for ahead of the match.
      size_t batch[kPassingBatch];
      size_t n = 0;
      size_t place = walk->place;
      for (; place < end && n < kPassingBatch; place++) {
        if (passes(slots[place])) batch[n++] = place;
      }
      for (size_t i = 0; i < n; i++) __builtin_prefetch(entryAt(slots[batch[i]]));
      for (size_t i = 0; i < n; i++) prefetchBlock(entryAt(slots[batch[i]]));
      for (size_t i = 0; i < n; i++) {
        const FileEntry* entry = entryAt(slots[batch[i]]);
        // A free entry has no block to view. Files filed since the slices were read are behind
        // the page (their slots may have been read before they came).
        if (!entry->free() && entry->filed() < walk->limit && visibleTo(entry, walk->highClient, search->largeFiles) &&
            walk->filter->mayMatch(entry->view(), walk->filter->gramBits128(), entry->traits()) &&
            search->matches(entry->view())) {
          addResult(entry, walk->results);
          if (++walk->count > walk->maximum) {
            endPage(search, batch[i], entry->filed());
            return true;
          }
        }
      }
      walk->place = place;
      looked += n;
    }
    if (walk->place >= slots.size()) return true;
    // The list may be swept or gone meanwhile: then its place is found again by filing number,
    // after that of the last file looked at (a held slot keeps its number).
    walk->after = entryAt(slots[walk->place - 1])->filed();
    walk->generation = found->second.generation;
    yieldShared();
    found = keywordTable_.find(walk->hash);
    if (found == keywordTable_.end()) return true;
    if (found->second.generation != walk->generation) walk->place = firstPlaceFrom(found->second.slots, walk->after + 1);
  }
}

bool KeywordIndex::passingSlots(const GramQuery& query, size_t cap, std::vector<uint64_t>* out) {
  std::vector<uint64_t>& passing = *out;
  passing.assign((static_cast<size_t>(slotCount()) + 63) / 64, 0);
  uint32_t reads = 0;
  size_t passed = 0;
  // The index may empty while the lock is let go (its pages go): the scan ends there.
  for (uint32_t word = 0; word < passing.size() && static_cast<uint64_t>(word) * 64 < slotCount();) {
    if (reads >= kScanWords) {
      yieldShared();  // slots never move: the scan goes on where it was
      reads = 0;
      continue;
    }
    // The rest of the page (slots past slotCount are not in use).
    const uint32_t count = std::min<uint32_t>(GramSlices::kWordsPerSlice - word % GramSlices::kWordsPerSlice,
                                              static_cast<uint32_t>(passing.size()) - word);
    reads += candidatesIn(query, word, count, passing.data() + word, true);
    for (uint32_t i = 0; i < count; i++) passed += static_cast<size_t>(__builtin_popcountll(passing[word + i]));
    if (passed > cap) return false;
    word += count;
  }
  sliceScans_.fetch_add(1, std::memory_order_relaxed);
  return true;
}
