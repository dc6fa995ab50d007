// The file index that answers a search by walking the whole table (type "substring"), and the
// base of the keyword index. Files are entries of a hash table keyed by digest; a client's files
// are found through a per-client list, so a client that leaves costs a walk over its own files
// only.
//
// Paging: a search stops when it has `maximum` results and records where it stopped (bucket in
// resumeIndex, position after the last result in resumePosition); asking again goes on from
// there. A bucket that has shrunk meanwhile is taken up again at the next bucket.
// Locking: see FileIndex.h.
#pragma once

#include "index/ClientEntries.h"
#include "index/FileIndex.h"
#include "tzmin/LinkedList.h"

class ClientMeta;
class FileEntry;

class ScanIndex : public FileIndex {
 public:
  ScanIndex();
  // Deletes the entries (with their sources and records) and the filters.
  ~ScanIndex() override;

  void removeClient(uint32_t clientId) override;
  // Records that match a filter are deleted (before the table lock is taken); the others are
  // filed with addFile. Counts one offer and the files added.
  void addFiles(MetaList* list) override;
  // The full walk; at most maximum results per page.
  bool search(Search* search, MetaList* results, int maximum, uint32_t clientId) override;
  void init(uint32_t tableSize) override;
  HashEntry128* findFile(const MD4Hash& digest) override;
  void addFilter(FileFilter* filter) override;
  void forEachFile(const FileVisitor& visit) override;

  // Files one record (owned by the index from now on). REQUIRES: tableLock held.
  virtual FileEntry* addFile(ClientMeta* record);

 protected:
  // For derived indexes: the table makes its entries with prototype's create (a FileEntry of the
  // derived kind, owned by the table).
  explicit ScanIndex(FileEntry* prototype);
  // Called just before an entry that lost its last source is deleted. REQUIRES: tableLock held.
  virtual void entryRemoved(FileEntry* /*entry*/) {}
  // Whether a page may show entry to a client (highClient: it has a high ID): a low-ID client
  // sees only files that a high-ID client offers.
  static bool visibleTo(const FileEntry* entry, bool highClient);

  HashTable128 files;  // guarded by tableLock; one FileEntry per digest
  // Constant after start-up: FileFilter*, owned, in order of addition.
  LinkedList filters;

 private:
  // Deletes the records of list that a filter matches and takes them out of the list.
  void dropFiltered(MetaList* list);

  ClientEntries clients_;  // guarded by tableLock
};
