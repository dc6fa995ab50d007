// The common part of the file index kinds.
#include "index/FileIndex.h"

#include "index/FileFilter.h"

FileIndex* fileIndex = nullptr;

void FileIndex::addFilter(FileFilter* filter) { delete filter; }

void FileIndex::addHash(const MD4Hash& /*digest*/) {}

void FileIndex::removeHash(const MD4Hash& /*digest*/) {}

void FileIndex::forEachFile(const FileVisitor& /*visit*/) {}

void FileIndex::changeFileCount(int32_t delta) {
  if (delta == 0) return;
  tz_lock_guard hold(countLock);
  fileCount_.fetch_add(delta, std::memory_order_relaxed);
}
