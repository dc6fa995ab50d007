// The file index: every file that connected clients publish, keyed by its MD4 digest, with the
// clients (sources) that offer it. The server makes one at start-up and hands it to what uses it;
// its kind (full scan, keyword, white list) comes from the `type` setting.
//
// Locking: tableLock, a reader-writer lock, guards the tables, the entries and their records
// (GUARDED_BY and REQUIRES/REQUIRES_SHARED below and in the kinds; clang's thread-safety analysis
// checks them). Readers hold it shared (Hold) around search, findSources and forEachFile, so that
// searches and source requests run side by side on every core; a long search lets the lock go
// between bounded steps of its walk (see ScanIndex.h), and what it returns is a copy;
// addFiles, removeClient and the white list's changes take it exclusively themselves (it is not
// re-entrant: a thread that holds lock() must not call them). countLock guards changes of the
// file count, and is only ever taken after tableLock has been left. fileCount() and counters()
// may be read by any thread without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "index/FullIndexWarning.h"
#include "index/IndexCounters.h"
#include "index/OfferLimits.h"
#include "index/SearchLimits.h"
#include "index/TableLock.h"

#include "records/HashList.h"
#include "records/MD4Hash.h"
#include "tzmin/HashTable.h"
#include "tzmin/threads/tz_critical_section.h"

class ClientActivity;
class FileFilter;
class MetaList;
class ResultPage;
class Search;
struct Source;
class tz_log_sink;

class FileIndex : public HashSink {
 public:
  typedef std::function<void(const MD4Hash& digest, const char* name, int32_t sources)> FileVisitor;

  FileIndex() = default;
  // offers bound what clients may file; search bounds the expressions read for this index.
  FileIndex(const OfferLimits& offers, const SearchLimits& search) : offerLimits_(offers), searchLimits_(search) {}
  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;
  ~FileIndex() override = default;

  // Removes every source that clientId offered; files left without a source leave the index.
  virtual void removeClient(uint32_t clientId) EXCLUDES(tableLock) = 0;
  // Files an offer read straight from its network bytes (a record count, then the records), each
  // file under clientId and port, as addFiles would file the records read from them; compact: the
  // client was granted compact tags (ClientTag.h). Bytes that end after a whole record before the
  // count is reached are an offer of the records they hold: *shortfall receives how many were
  // counted but not sent (else 0). False when this index takes offers only as records, or when
  // the bytes are not an offer: nothing is filed or counted then, and the caller reads and files
  // them with addFiles.
  virtual bool addOffer(const uint8_t* /*bytes*/, size_t /*length*/, uint32_t /*clientId*/, uint16_t /*port*/,
                        bool /*compact*/ = false, uint32_t* /*shortfall*/ = nullptr) EXCLUDES(tableLock) {
    return false;
  }
  // Files an offer. list is a ClientMetaList (each record a ClientMeta: digest, client ID, port,
  // tags). Its records pass to the index, which keeps or deletes each; the list is left empty and
  // the caller frees only the list itself.
  virtual void addFiles(MetaList* list) EXCLUDES(tableLock) = 0;
  // Appends up to a page of records that match search to results (copies in their network form,
  // with the Availability each has now) and sets the search's resume fields (resumeIndex -1: no
  // more). False when this index answers no file searches. The walk may let tableLock go and take
  // it again between its steps, so the caller keeps nothing else of the index across the call;
  // the caller holds it shared once (the lock is not re-entrant).
  virtual bool search(Search* search, ResultPage* results, int maximum, uint32_t clientId)
      REQUIRES_SHARED(tableLock) = 0;
  // Sizes the tables (at least 1 bucket). Called once at start-up before clients connect.
  virtual void init(uint32_t tableSize) EXCLUDES(tableLock) = 0;
  // Copies up to maximum of the file's sources, in order of arrival, into out and returns how
  // many it copied: 0 for a file the index does not know.
  virtual int findSources(const MD4Hash& digest, Source* out, int maximum) REQUIRES_SHARED(tableLock) = 0;
  // Adds a filter that refuses the offered records it matches. The index owns the filter from
  // now on (a kind that does not filter deletes it at once). Called at start-up only, before the
  // index is shared between threads (the filters are read without a lock afterwards).
  virtual void addFilter(FileFilter* filter);
  // Lists a digest (white list only; nothing in the other kinds).
  void addHash(const MD4Hash& digest) EXCLUDES(tableLock) override;
  // Unlists a digest (white list only; nothing in the other kinds).
  virtual void removeHash(const MD4Hash& digest) EXCLUDES(tableLock);
  // Calls visit for published files (ones that some client offers), in table order, with the
  // digest, the name ("" when the index keeps no description) and the number of sources:
  // starting at position from (0: the first file), until about maximum files were visited.
  // Returns the position to go on from, or -1 once the last file was visited. The console's
  // listing visits a page at a time and lets the lock go between pages, so that offers never
  // wait for a whole listing; a file that joins or leaves between pages moves no other, so every
  // file that stays is visited once. Nothing here.
  virtual int64_t forEachFile(const FileVisitor& visit, int64_t from = 0, int64_t maximum = INT64_MAX)
      REQUIRES_SHARED(tableLock);

  // One file of a listing page: copies, valid after the lock is left.
  struct ListedFile {
    MD4Hash digest;
    std::string name;
    int32_t sources;
  };
  // Copies the files of forEachFile from position from on, up to about maximum, into page
  // (cleared first), holding tableLock shared for that time only. Returns the position to go on
  // from, or -1 after the last file.
  int64_t listPage(int64_t from, int64_t maximum, std::vector<ListedFile>* page) EXCLUDES(tableLock);

  // Shared hold of the table lock for reading (search, findSources, forEachFile).
  void lock() ACQUIRE_SHARED(tableLock) { tableLock.lock_shared(); }
  void unlock() RELEASE_SHARED(tableLock) { tableLock.unlock_shared(); }

  // Holds the index's table lock, shared, for its lifetime.
  class SCOPED_CAPABILITY Hold {
   public:
    explicit Hold(FileIndex* index) ACQUIRE_SHARED(index->tableLock) : index_(index) { index_->lock(); }
    ~Hold() RELEASE() { index_->unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    FileIndex* index_;  // borrowed; outlives the hold
  };

  // The bounds on expressions read for this index (refusals counted in counters()).
  SearchLimits searchLimits() {
    SearchLimits limits = searchLimits_;
    limits.refusals = &counters_.searches;
    return limits;
  }
  const OfferLimits& offerLimits() const { return offerLimits_; }
  // What the index refused, by kind.
  const IndexCounters& counters() const { return counters_; }
  // Counts an offer whose record count was larger than the records it held by missing records.
  void countShortOffer(uint32_t missing) {
    countRefusal(counters_.shortOffers);
    counters_.recordsShortOfCount.fetch_add(missing, std::memory_order_relaxed);
  }

  // The number of sources held (one per file and client): the statistics' "files".
  int32_t fileCount() const { return fileCount_.load(std::memory_order_relaxed); }

  // The counters in which a scanning index counts each offer it files (null: none). Set at
  // start-up, before the index is shared between threads; activity must outlive the index.
  void countOffersIn(ClientActivity* activity) { activity_ = activity; }
  // Where the index warns the operator that it is full (null: the default log). Set at start-up,
  // before the index is shared between threads; log must outlive the index.
  void warnIn(tz_log_sink* log) { log_ = log; }

 protected:
  // Adds delta to the file count under countLock.
  void changeFileCount(int32_t delta) EXCLUDES(tableLock);

  // Deletes the records that offerLimits() refuse (too many tags, a tag too long) and takes
  // them out of list; counted. The records must not be shared yet.
  void dropOversized(MetaList* list);

  // Whether the index may take one more file (source): fewer than maxFiles are held. Counts the
  // refusal otherwise. The caller adds each file it takes to heldFiles_ and takes away each it
  // removes.
  bool roomForFile() REQUIRES(tableLock) {
    if (heldFiles_ < offerLimits_.maxFiles) return true;
    countRefusal(counters_.filesOverIndexLimit);
    return false;
  }
  // Tells the operator, at most once a minute, that offered files were ignored because the index
  // is full. Cheap when none were. Call after filing.
  void warnIfFull() EXCLUDES(tableLock);

  TableLock tableLock;            // guards the tables, entries and records
  tz_critical_section countLock;  // guards changes of fileCount_
  IndexCounters counters_;        // atomics; any thread
  ClientActivity* activity_ = nullptr;  // borrowed; constant once the index is shared
  // The files (sources) filed, which roomForFile holds to maxFiles; the file count follows it
  // once the lock is left.
  uint32_t heldFiles_ GUARDED_BY(tableLock) = 0;

 private:
  std::atomic<int32_t> fileCount_{0};  // changed under countLock, read anywhere
  const OfferLimits offerLimits_{};
  const SearchLimits searchLimits_{};
  tz_log_sink* log_ = nullptr;  // borrowed; constant once the index is shared; null: the default log
  FullIndexWarning fullWarning_;
};
