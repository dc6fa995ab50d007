// Lists of records and list files.
#include "records/MetaList.h"

#include "records/FileReplacement.h"
#include "records/WireFields.h"
#include "tzmin/file/tz_disk_file.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/threads/tz_critical_section.h"

namespace {

// The smallest record on the wire: its tag count.
const uint32_t kSmallestRecord = 4;

}  // namespace

bool MetaList::toNetwork(tz_file* stream) {
  try {
    // The network form has no format byte; only toDisk writes kFormatByte in front of the count.
    return saveList(stream, &metas, ListForm::kNetwork);
  } catch (const tz_err&) {
    return false;
  }
}

bool MetaList::toDisk(tz_file* stream) {
  try {
    // The format byte comes first so that fromDisk can refuse a stream of another kind before it
    // reads a count.
    write8(stream, kFormatByte);
    return saveList(stream, &metas, ListForm::kDisk);
  } catch (const tz_err&) {
    return false;
  }
}

bool MetaList::readRecords(tz_file* stream, bool disk) {
  uint32_t count = stream->read_32();
  // Each record is at least its 4-byte tag count, so a count of 1,000,000 needs 4,000,000
  // remaining bytes.
  if (exceedsRemaining(stream, uint64_t(count) * kSmallestRecord)) return false;
  for (uint32_t i = 0; i < count; i++) {
    // newElement lets a derived list read records of its own class.
    Meta* record = newElement();
    bool ok;
    try {
      ok = disk ? record->fromDisk(stream) : record->fromNetwork(stream);
    } catch (...) {
      // The record is not in the list yet, so it is deleted here before any exception goes on to
      // the catch in fromNetwork or fromDisk.
      delete record;
      throw;
    }
    if (ok) {
      add(record);
      continue;
    }
    // The log gives the record count and the index of the record that failed.
    tz_default_log().printVerbose("meta #:%d, n=%d\n", int(count), int(i));
    if (disk) {
      tz_default_log().print("ERROR: MetaList::fromDisk()\n");
    } else {
      tz_default_log().printVerbose("ERROR: MetaList::fromNetwork()\n");
    }
    delete record;
    return false;
  }
  return true;
}

bool MetaList::fromNetwork(tz_file* stream) {
  try {
    return readRecords(stream, false);
  } catch (const tz_err&) {
    return false;
  }
}

bool MetaList::fromDisk(tz_file* stream) {
  try {
    // A wrong first byte returns false before anything is read or logged.
    if (stream->read_8() != kFormatByte) return false;
    return readRecords(stream, true);
  } catch (const tz_err&) {
    return false;
  }
}

uint32_t MetaList::byteSize() { return listSize(&metas); }

Meta* MetaList::newElement() { return new Meta(); }

bool MetaList::loadFile(const char* fileName) {
  tz_disk_file* file = tz_open_file(tz_string(fileName), 1);
  if (file == nullptr) return false;
  // The file is read whole and parsed from memory: one system call instead of one per field.
  uint32_t size = file->size();
  uint8_t* bytes = nullptr;
  bool ok = false;
  try {
    // The size is rounded up to 1 so that an empty file still gets a buffer to pass to read.
    bytes = static_cast<uint8_t*>(tz_malloc(size != 0 ? size : 1));
    int got = file->read(bytes, int(size));
    // The memory stream covers only the bytes actually read; a failed read gives an empty stream,
    // which fromDisk rejects.
    tz_memory_file memory(bytes, uint32_t(got > 0 ? got : 0), 0);
    ok = fromDisk(&memory);
  } catch (const tz_err&) {
    ok = false;
  }
  // The buffer and the file are released on every path, because tz_err is caught above.
  tz_free(bytes);
  delete file;
  return ok;
}

bool MetaList::saveFile(const char* fileName) {
  FileReplacement replacement(fileName);
  tz_file* stream = replacement.stream();
  // commit runs only after a whole toDisk has succeeded; otherwise the replacement's destructor
  // removes the temporary file and the old file stays.
  return stream != nullptr && toDisk(stream) && replacement.commit();
}

void MetaList::copyFrom(MetaList* other) {
  if (other == nullptr || other == this) return;
  // This list's lock is taken first, then other's.
  tz_lock_guard mine(metas.lock);
  tz_lock_guard theirs(other->metas.lock);
  // This drops the links only; the records are not deleted here.
  metas.clear();
  tz_link* cursor = nullptr;
  while (Meta* source = static_cast<Meta*>(other->metas.next(cursor))) {
    // Each copy comes from newElement, so the virtual copyFrom of a derived record also copies its
    // own fields.
    Meta* copy = newElement();
    copy->copyFrom(source);
    add(copy);
  }
}

void MetaList::appendAll(MetaList* other) {
  if (other == nullptr || other == this) return;
  tz_lock_guard theirs(other->metas.lock);
  // Only the pointers move; the records are then held by both lists.
  metas.appendAll(&other->metas);
}

void MetaList::add(Meta* record) { metas.append(record); }

void MetaList::clear() {
  tz_lock_guard lock(metas.lock);
  tz_link* cursor = nullptr;
  while (Meta* record = static_cast<Meta*>(metas.next(cursor))) delete record;
  // The records are deleted first because the list owns them; clear then frees the links.
  metas.clear();
}

void MetaList::dump() {
  tz_lock_guard lock(metas.lock);
  int index = 0;
  tz_link* cursor = nullptr;
  while (Meta* record = static_cast<Meta*>(metas.next(cursor))) {
    // Indexes count from 0 in list order.
    tz_default_log().printLine("\nMeta (%d)", index++);
    record->dump();
  }
}
