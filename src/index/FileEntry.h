// The index's entry for one file: its digest (the key), its sources (Source*, owned) in order of
// arrival, and the record of the first offer (owned), whose "Availability" tag always equals the
// number of sources.
// No lock: used under the file index's table lock.
#pragma once

#include <cstdint>

#include "index/GramMask.h"
#include "tzmin/HashTable.h"

class ClientMeta;

class FileEntry : public HashEntry128 {
 public:
  FileEntry() = default;
  // Frees the sources and deletes the record.
  ~FileEntry() override;

  // Called by the table with an offered record (a ClientMeta, owned from now on): adds a source
  // from its client ID and port; the first record is kept, later ones are deleted.
  void append(void* item) override;
  HashEntry128* create() override;
  // Frees every source of clientId and sets *removed to their number. False when the entry has no
  // source left (the caller then deletes it).
  virtual bool removeSource(uint32_t clientId, int* removed);

  // Whether clientId with port is one of the sources.
  bool hasSource(uint32_t clientId, uint32_t port) const;

  int32_t highSourceCount = 0;  // sources with a high ID
  int32_t sourceCount = 0;      // length of the list
  ClientMeta* record = nullptr; // owned; the first offer's record
  uint32_t slot = 0;            // the entry's place in its index's slot array (fixed)
  GramMask grams;               // the letter pairs of the record's string tags (setGrams)

  // Fills grams from the record. REQUIRES: record set; called once the entry holds it.
  void setGrams();

 private:
  // Sets the record's "Availability" tag to sourceCount.
  void setAvailability();
};
