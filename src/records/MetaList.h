// A list of records, with its network form (a 32-bit count, then each record in its network form)
// and its disk form (the format byte 0x0E, a 32-bit count, then each record in its disk form),
// and the loading and saving of list files. Derived lists make their own record class through
// newElement.
// Operations that walk or change metas hold its lock (re-entrant); the record objects themselves
// are guarded by whoever owns the list.
#pragma once

#include <cstdint>

#include "records/Meta.h"
#include "records/Serializable.h"
#include "tzmin/LockedList.h"

class MetaList : public Serializable {
 public:
  // The first byte of the disk form.
  static const uint8_t kFormatByte = 0x0E;

  MetaList() = default;
  MetaList(const MetaList&) = delete;
  MetaList& operator=(const MetaList&) = delete;

  // Reads add the records read to those present; a record that
  // cannot be read is deleted and ends the read with false (the records before it stay). A
  // record count that the stream cannot hold fails at once. Reads and writes never raise.
  bool toNetwork(tz_file* stream) override;
  bool fromNetwork(tz_file* stream) override;
  bool toDisk(tz_file* stream) override;
  // A first byte other than 0x0E gives false at once, without a message.
  bool fromDisk(tz_file* stream) override;
  // The size of the network form.
  uint32_t byteSize() override;
  // A new empty record of the element class (owned by the caller).
  virtual Meta* newElement();
  // Frees the links only: a list that owns its records calls clear first (lists of search results
  // hold records that belong to others).
  ~MetaList() override = default;
  // Adds the records of a list file (disk form). False when it cannot be opened or read.
  virtual bool loadFile(const char* fileName);
  // Writes the list file (disk form) through a temporary file renamed over the old one; false, with
  // any old file untouched, when a record or the file cannot be written.
  virtual bool saveFile(const char* fileName);
  // Forgets this list's records (without deleting them: the caller deletes them first when it owns
  // them) and adds a copy of each of other's. Nothing for null or for the list itself.
  // Takes this list's lock, then other's.
  virtual void copyFrom(MetaList* other);
  // Appends other's record pointers under other's lock; both lists then hold the records and the
  // caller empties other without deleting them.
  virtual void appendAll(MetaList* other);

  // Appends record; the list takes ownership.
  void add(Meta* record);
  // Deletes every record and empties the list.
  void clear();
  // For each record: printLine "\nMeta (%d)" with its index, then the record's dump.
  void dump();

  LockedList metas;  // Meta* (or the derived class newElement makes), owned

 private:
  bool readRecords(tz_file* stream, bool disk);
};
