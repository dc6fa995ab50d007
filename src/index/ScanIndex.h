// The file index that answers a search by walking every file (type "substring"), and the base of
// the keyword index.
//
// Layout: each file's entry has a fixed slot in an array of entries (a freed slot is reused by a
// later file); a DigestTable maps digests to slots with a keyed hash and grows as files arrive.
// A client's files are found through a per-client list, so a client that leaves costs a walk
// over its own files only.
// Paging: the full scan walks the slots upward and a page that ends records the next slot to look
// at (resumeIndex). A file that joins or leaves between pages moves no other file, so the pages
// show every file that stays exactly once.
// Locking: see FileIndex.h.
#pragma once

#include <memory>
#include <vector>

#include "index/ClientEntries.h"
#include "index/DigestTable.h"
#include "index/FileIndex.h"
#include "index/GramMask.h"
#include "index/KeyedHash.h"
#include "tzmin/LinkedList.h"

class ClientMeta;
class FileEntry;

class ScanIndex : public FileIndex {
 public:
  explicit ScanIndex(const OfferLimits& offers = OfferLimits(), const SearchLimits& search = SearchLimits());
  // Deletes the entries (with their sources and records) and the filters.
  ~ScanIndex() override;

  void removeClient(uint32_t clientId) override;
  // Records refused by the offer limits or matched by a filter are deleted (before the table lock
  // is taken); the others are filed with addFile. Counts one offer and the sources added.
  void addFiles(MetaList* list) override;
  // The full walk; at most maximum results per page.
  bool search(Search* search, MetaList* results, int maximum, uint32_t clientId) override;
  void init(uint32_t tableSize) override;
  HashEntry128* findFile(const MD4Hash& digest) override;
  void addFilter(FileFilter* filter) override;
  void forEachFile(const FileVisitor& visit) override;

  // Files one record (owned by the index from now on) and returns its entry; null when the record
  // was not filed (deleted: its client already offers the file, or offers as many files as it
  // may; counted). REQUIRES: tableLock held exclusively.
  virtual FileEntry* addFile(ClientMeta* record);

 protected:
  // For derived indexes: entries are made with prototype's create (a FileEntry of the derived
  // kind; owned).
  ScanIndex(FileEntry* prototype, const OfferLimits& offers, const SearchLimits& search);
  // Called just before an entry that lost its last source is deleted. REQUIRES: tableLock held
  // exclusively.
  virtual void entryRemoved(FileEntry* /*entry*/) {}
  // Whether a page may show entry to a client (highClient: it has a high ID): a low-ID client
  // sees only files that a high-ID client offers.
  static bool visibleTo(const FileEntry* entry, bool highClient);
  // The letter pairs that every file search can match holds; false when the walk must match
  // every file (see SearchNode::requiredGrams).
  static bool requiredGrams(const Search& search, GramMask* need);
  // The entry in slot, or null for a free slot. REQUIRES: tableLock held.
  FileEntry* entryAt(uint32_t slot) const { return slots_[slot]; }

  const KeyedHash keyedHash_;  // the index's random hash key, for its tables
  // Constant after start-up: FileFilter*, owned, in order of addition.
  LinkedList filters;

 private:
  // Deletes the records of list that a filter matches and takes them out of the list.
  void dropFiltered(MetaList* list);
  // The slot of digest, or DigestTable::kNone. REQUIRES: tableLock held.
  uint32_t slotOf(const uint8_t* digest) const;

  std::unique_ptr<FileEntry> prototype_;  // owned; makes the entries
  // Guarded by tableLock: the entries (owned) by slot; null marks a free slot.
  std::vector<FileEntry*> slots_;
  std::vector<uint32_t> freeSlots_;  // guarded by tableLock; free slots of slots_
  DigestTable digests_;              // guarded by tableLock; digest -> slot
  ClientEntries clients_;            // guarded by tableLock
};
