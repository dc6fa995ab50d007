// The common part of the file index kinds.
#include "index/FileIndex.h"

#include <chrono>

#include "index/FileFilter.h"
#include "records/Meta.h"
#include "records/MetaList.h"
#include "records/MetaTag.h"
#include "tzmin/tz_log_sink.h"


// Kinds that do not filter still own the filter once it is handed over, so it is freed at once.
void FileIndex::addFilter(FileFilter* filter) { delete filter; }

void FileIndex::addHash(const MD4Hash& /*digest*/) {}

void FileIndex::removeHash(const MD4Hash& /*digest*/) {}

// With no files, the listing ends at once: -1 tells listPage's caller there is nothing to go on
// from.
int64_t FileIndex::forEachFile(const FileVisitor& /*visit*/, int64_t /*from*/, int64_t /*maximum*/) { return -1; }

int64_t FileIndex::listPage(int64_t from, int64_t maximum, std::vector<ListedFile>* page) {
  page->clear();
  Hold hold(this);
  // Each name is copied into a std::string while the hold lasts, so the page stays valid after the
  // shared lock is left.
  return forEachFile(
      [page](const MD4Hash& digest, const char* name, int32_t sources) {
        page->push_back(ListedFile{digest, name, sources});
      },
      from, maximum);
}

void FileIndex::changeFileCount(int32_t delta) {
  // A zero change skips taking countLock.
  if (delta == 0) return;
  tz_lock_guard hold(countLock);
  fileCount_.fetch_add(delta, std::memory_order_relaxed);
}

void FileIndex::warnIfFull() {
  const uint64_t refused = counters_.filesOverIndexLimit.load(std::memory_order_relaxed);
  // Nothing was ever refused, so the clock is not read.
  if (refused == 0) return;
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  fullWarning_.poll(refused, offerLimits_.maxFiles, nowMs, log_ != nullptr ? *log_ : tz_default_log());
}

void FileIndex::dropOversized(MetaList* list) {
  tz_link* cursor = nullptr;  // the link before the one looked at
  for (;;) {
    tz_link* at = cursor;
    // at moves on to the record's link, but cursor only follows when the record stays; after a
    // removal the same cursor yields the record that came next.
    Meta* record = static_cast<Meta*>(list->metas.next(at));
    if (record == nullptr) break;
    std::atomic<uint64_t>* refusal = nullptr;
    uint32_t tags = 0;
    tz_link* t = nullptr;
    while (MetaTag* tag = static_cast<MetaTag*>(record->tags.next(t))) {
      // The count is bumped before the test: with maxTagsPerRecord 3, the fourth tag refuses the
      // record.
      if (++tags > offerLimits_.maxTagsPerRecord) {
        refusal = &counters_.recordsWithTooManyTags;
        break;
      }
      if (tag->byteSize() > offerLimits_.maxTagLength) {
        refusal = &counters_.recordsWithLongTag;
        break;
      }
    }
    if (refusal != nullptr) {
      countRefusal(*refusal);
      // The record is unlinked before it is deleted, so the list never points at freed memory.
      list->metas.removeAfter(cursor);
      delete record;
    } else {
      cursor = at;
    }
  }
}
