// The file index that answers a search by walking every file (type "substring"), and the base of
// the keyword index.
//
// Layout: each file's entry (FileEntry, 40 bytes) has a fixed slot in pages of 4,096 entries held
// by value (a freed slot is reused by a later file); the entry holds the file's record as one
// stored block (StoredRecord.h) and its sources. The record's letter pairs are kept beside the
// pages as bit slices, one bit per slot and pair (GramSlices.h, 16.125 bytes per slot: 64 bytes
// per slot in all). A DigestTable maps digests to slots with a keyed hash and grows as files
// arrive. A client's files are found through a per-client list of slots,
// so a client that leaves costs a walk over its own files only.
// Filing: an offer's records are turned into stored blocks (straight from the offer's bytes with
// addOffer, OfferReader.h), their letter pairs and the keyword index's keywords worked out, before
// the table lock is taken; under it, filing a record is a digest lookup and a few stores. Offers
// are filed in steps of 256 records; a departure takes one hold (a client has at most
// maxFilesPerClient files), the freed blocks deleted after it.
// Full scan: the walk goes up the slots and a page that ends records the next slot to look at
// (resumeIndex). A file that joins or leaves between pages moves no other file, so the pages show
// every file that stays exactly once, lowest slot first. The slices give, 64 slots at a time, the
// slots in use whose letter pairs pass the search's FullScanFilter (all of them when it needs no
// pairs); only their entries are looked at: visibility, then the filter's texts sought in the
// record's bytes, cheaply, and the match of the records where one is found.
// The walk lets the table lock go and takes it again once it has looked at 256 entries, or read
// slices for as long as that takes at most (kScanStep), so that no search keeps offers and
// departures waiting for longer than a step.
// Locking: see FileIndex.h.
#pragma once

#include <memory>
#include <vector>

#include "index/ClientEntries.h"
#include "index/DigestTable.h"
#include "index/FileEntry.h"
#include "index/FileIndex.h"
#include "index/FullScanFilter.h"
#include "index/GramSlices.h"
#include "index/IndexMemory.h"
#include "index/KeyedHash.h"
#include "tzmin/LinkedList.h"

class ClientMeta;

class ScanIndex : public FileIndex {
 public:
  explicit ScanIndex(const OfferLimits& offers = OfferLimits(), const SearchLimits& search = SearchLimits());
  // Deletes the entries (with their sources and records) and the filters.
  ~ScanIndex() override;

  void removeClient(uint32_t clientId) EXCLUDES(tableLock) override;
  // Records refused by the offer limits or matched by a filter are deleted (before the table lock
  // is taken); the others are filed. Every record is deleted: the index keeps its stored form.
  // Counts one offer and the sources added.
  void addFiles(MetaList* list) EXCLUDES(tableLock) override;
  // The quick way of filing: no record objects, one block per file made from the bytes.
  bool addOffer(const uint8_t* bytes, size_t length, uint32_t clientId, uint16_t port, bool compact = false,
                uint32_t* shortfall = nullptr) EXCLUDES(tableLock) override;
  // The full walk; at most maximum results per page.
  bool search(Search* search, ResultPage* results, int maximum, uint32_t clientId)
      REQUIRES_SHARED(tableLock) override;
  void init(uint32_t tableSize) EXCLUDES(tableLock) override;
  int findSources(const MD4Hash& digest, Source* out, int maximum) REQUIRES_SHARED(tableLock) override;
  void addFilter(FileFilter* filter) override;
  int64_t forEachFile(const FileVisitor& visit, int64_t from, int64_t maximum) REQUIRES_SHARED(tableLock) override;

  // The record that a result shows for digest now (client ID and port of the first offer, the
  // tags with the current Availability), for the console and the tests; false for an unknown
  // file.
  bool findRecord(const MD4Hash& digest, ClientMeta* record) const REQUIRES_SHARED(tableLock);
  // The file's entry, or null; valid for as long as the caller keeps holding tableLock.
  const FileEntry* findEntry(const MD4Hash& digest) const REQUIRES_SHARED(tableLock);
  // Adds what the index's parts take to *use (a walk over every slot: for the benchmarks).
  virtual void memoryUse(IndexMemory* use) const REQUIRES_SHARED(tableLock);

  // Entries per slot page.
  static constexpr uint32_t kPageSlots = 4096;
  // Records filed under one hold of the table lock (some tens of microseconds of work).
  static constexpr size_t kFilesPerStep = 256;

 protected:
  // An offered record made ready for filing outside the table lock.
  struct Prepared {
    static constexpr int kMaxKeywords = 10;
    uint8_t digest[16];
    uint32_t clientId;
    uint16_t port;
    uint8_t* block;  // owned until filed (then the entry's), null when not needed
    uint32_t length;
    bool availabilityLeftOut;         // the block leaves out its closing "Availability" (storeRecord)
    Grams128 grams;                   // the record's letter pairs (GramMask, folded to 128 bits)
    uint8_t traits;                   // EntryTrait bits
    uint32_t keywords[kMaxKeywords];  // filled from 0; 0 ends them
    uint32_t keywordPlaces[kMaxKeywords];  // where their lists lie in the keyword table's probes
    uint32_t digestHash;                   // DigestTable::hashOf(digest)
  };
  // Fills prepared's keywords (the keyword index); nothing here. Outside the lock.
  virtual void prepareKeywords(Prepared* /*prepared*/) const EXCLUDES(tableLock) {}
  // Ask for what filing prepared under its keywords will read from memory, in two stages (the
  // second reads what the first asked for): nothing here. Filing calls the first some files
  // ahead, the second fewer.
  virtual void prefetchKeywordCells(const Prepared& /*prepared*/) const REQUIRES(tableLock) {}
  virtual void prefetchKeywordLists(const Prepared& /*prepared*/) const REQUIRES(tableLock) {}
  // Called once a new file's entry is filed.
  virtual void entryAdded(FileEntry* /*entry*/, uint32_t /*slot*/, const Prepared& /*prepared*/)
      REQUIRES(tableLock) {}
  // Whether the slot of an entry that just lost its last source (and is free now) stays out of
  // use until the derived index hands it back with freeSlot; false here.
  virtual bool holdsSlot(const FileEntry& /*entry*/, uint32_t /*slot*/) REQUIRES(tableLock) { return false; }
  // Makes a held slot free for later files.
  void freeSlot(uint32_t slot) REQUIRES(tableLock) { freeSlots_.push_back(slot); }
  // Once every slot is free (no file left, none held back by a derived index), lets go of the
  // slot pages and shrinks the tables to their starting size, so that an index that empties gives
  // its memory back; the caller then calls tz_release_free_memory outside the lock. Returns
  // whether it did. Slots are numbered from 0 again: a full scan paged past the end of the new
  // files finds none of them, as for any file that joins behind a page.
  bool releaseIfEmpty() REQUIRES(tableLock);
  // Whether a page may show entry to a client (highClient: it has a high ID; largeFiles: it may
  // be shown files of 4 GiB or more): a low-ID client sees only files that a high-ID client
  // offers, and a client that cannot show a size beyond 32 bits sees no such file.
  static bool visibleTo(const FileEntry* entry, bool highClient, bool largeFiles) {
    return (highClient || entry->hasHighSource()) && (largeFiles || (entry->traits() & kTraitLargeFile) == 0);
  }
  // Copies entry into the page as a result.
  static void addResult(const FileEntry* entry, ResultPage* results);
  // A page of kPageSlots entries, made without the element count that new[] puts in front of
  // an array of objects with a destructor, so that it takes 192 KiB exactly, one of the
  // allocator's sizes (with the count it took the next one, 224 KiB: 8 bytes more per slot).
  struct EntryPageDelete {
    void operator()(FileEntry* page) const;
  };
  typedef std::unique_ptr<FileEntry[], EntryPageDelete> EntryPage;
  // The pages of entries, slot by slot.
  typedef std::vector<EntryPage> SlotPages;
  // The entry in slot (free or not). slot < slotCount().
  FileEntry* entryAt(uint32_t slot) const REQUIRES_SHARED(tableLock) { return entryIn(pages_, slot); }
  uint32_t slotCount() const REQUIRES_SHARED(tableLock) { return slotCount_; }
  // The pair tests of filter as slice operations, for gramsAllow and candidates.
  GramQuery gramQuery(const FullScanFilter& filter) const REQUIRES_SHARED(tableLock) {
    return GramQuery(filter, grams_);
  }
  // Whether the letter pairs of the file in slot pass query (FullScanFilter::gramsAllow), at a
  // read or two for most slots; a free slot passes only a query that needs no pairs.
  // slot < slotCount().
  bool gramsAllow(const GramQuery& query, uint32_t slot) const REQUIRES_SHARED(tableLock) {
    return query.allows(grams_, slot);
  }
  // The letter pairs to give FullScanFilter::mayMatch for the file in slot: those among filter's
  // (gramBits128) read one by one when they are few; beyond kMaxPairReads, all of them, as if
  // the file held every one (mayMatch then seeks each text in the bytes: a record that holds
  // none still cannot match, so the answers after the match are the same). slot < slotCount().
  Grams128 pairsToMatch(uint32_t slot, const FullScanFilter& filter) const REQUIRES_SHARED(tableLock) {
    if (filter.gramBitCount() == 0) return Grams128();
    if (filter.gramBitCount() > kMaxPairReads) return filter.gramBits128();
    return grams_.gramsAt(slot, filter.gramBits128());
  }
  static constexpr int kMaxPairReads = 24;
  // The slots of word (slots word * 64 to word * 64 + 63) whose letter pairs pass query, as bits
  // (GramQuery::candidates; a free slot never passes); adds the slice words read to *reads.
  // word * 64 < slotCount().
  uint64_t candidatesIn(const GramQuery& query, uint32_t word, uint32_t* reads) const REQUIRES_SHARED(tableLock) {
    return query.candidates(grams_, word, reads);
  }
  // The same for count words from word on, on one page, into out; returns the slice words read.
  uint32_t candidatesIn(const GramQuery& query, uint32_t word, uint32_t count, uint64_t* out,
                        bool prefetchNext = false) const REQUIRES_SHARED(tableLock) {
    return query.candidates(grams_, word, count, out, prefetchNext);
  }
  // Asks for the slice words that gramsAllow reads first for slot from memory, and the entry when
  // the query passes every file, some steps ahead of a walk over scattered slots.
  // slot < slotCount().
  void prefetchFile(const GramQuery& query, uint32_t slot) const REQUIRES_SHARED(tableLock) {
    query.prefetch(grams_, slot);
    if (query.passesAll()) __builtin_prefetch(entryAt(slot));
  }
  // The files held (entries with a source).
  uint32_t fileEntries() const REQUIRES_SHARED(tableLock) { return digests_.size(); }
  // Lets the shared hold of the table lock go and takes it again, so that waiting offers and
  // departures go in. The caller holds it shared once, and keeps no pointer into the tables
  // across the call.
  void yieldShared() REQUIRES_SHARED(tableLock);

  const KeyedHash keyedHash_;  // the index's random hash key, for its tables
  // Constant after start-up: FileFilter*, owned, in order of addition.
  LinkedList filters;

 private:
  // Deletes the records of list that a filter matches and takes them out of the list.
  void dropFiltered(MetaList* list);
  // The slot of digest, or DigestTable::kNone.
  uint32_t slotOf(const uint8_t* digest) const REQUIRES_SHARED(tableLock) {
    return slotOf(digest, digests_.hashOf(digest));
  }
  // The same with the digest's DigestTable::hashOf.
  uint32_t slotOf(const uint8_t* digest, uint32_t hash) const REQUIRES_SHARED(tableLock);
  // Fills the parts of prepared that come from its block: letter pairs and keywords.
  void prepare(Prepared* prepared) const EXCLUDES(tableLock);
  // Files the prepared records in steps (the blocks that no new entry took are deleted), counts
  // the offer and the sources added.
  void fileAll(std::vector<Prepared>* prepared) EXCLUDES(tableLock);
  // Files count prepared records (a step: at most kFilesPerStep) under one hold of the table lock,
  // then deletes the blocks that no new entry took. Returns the sources added.
  int32_t fileStep(Prepared* prepared, size_t count) EXCLUDES(tableLock);
  // Counts an offer filed and the sources it added.
  void offerFiled(int32_t added) EXCLUDES(tableLock);
  // Files one prepared record; true when it added a source (its block then belongs to the entry
  // when the file was new).
  bool fileOne(Prepared* prepared) REQUIRES(tableLock);
  // A free slot (a new page when none is left).
  uint32_t takeSlot() REQUIRES(tableLock);
  // A page of free entries.
  static EntryPage newEntryPage();
  // entryAt for the digest table's probes, which call back within the caller's hold but apart
  // from it: given the pages that the caller read under its hold.
  static FileEntry* entryIn(const SlotPages& pages, uint32_t slot) {
    return &pages[slot / kPageSlots][slot % kPageSlots];
  }

  // Pages of kPageSlots entries (owned); slots below slotCount_ are in use or listed in
  // freeSlots_.
  SlotPages pages_ GUARDED_BY(tableLock);
  uint32_t slotCount_ GUARDED_BY(tableLock) = 0;
  std::vector<uint32_t> freeSlots_ GUARDED_BY(tableLock);  // free slots below slotCount_
  GramSlices grams_ GUARDED_BY(tableLock);                 // the files' letter pairs, a page per page
  DigestTable digests_ GUARDED_BY(tableLock);              // digest -> slot
  uint32_t tableSize_ GUARDED_BY(tableLock) = 0;           // the starting size of digests_
  ClientEntries<uint32_t> clients_ GUARDED_BY(tableLock);  // client ID -> slots
};
