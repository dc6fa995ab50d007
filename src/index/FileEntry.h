// The index's entry for one file: its digest (the key), its sources in order of arrival, the
// stored block of the first offer's record (StoredRecord.h), whose "Availability" value is kept
// equal to the number of sources, and the filing number of the keyword index.
// Layout: 48 bytes, held by value in the index's slot pages (no allocation of its own); the
// letter pairs of its record live beside the pages (GramSlices.h), so that the full scan does not
// read entries to test them. One source sits in the entry; more live in one array that doubles
// as it fills (most files have one source). An entry whose block is null is a free slot.
// No lock: used under the file index's table lock.
#pragma once

#include <cstdint>

#include "index/Source.h"
#include "index/StoredRecord.h"

class ClientMeta;

// What the searches know of an entry's record without reading it (FileEntry::traits).
enum EntryTrait : uint8_t {
  // The file is 4 GiB or more (its `Size` and tag 0x3A): shown only to clients granted large
  // files.
  kTraitLargeFile = 0x01,
  // A string tag's text folds beyond its ASCII letters (CaseFold.h: "É", the Kelvin sign): its
  // bytes may match a search word that they do not hold in any ASCII case, so the full scan's
  // byte test (FullScanFilter) must let it through.
  kTraitFoldsWide = 0x02,
  // One of the sources has a high ID (kept by addSource and removeSources): only such files are
  // shown to low-ID clients.
  kTraitHighSource = 0x04,
  // The block leaves out the record's closing "Availability" (storeRecord): the entry shows it
  // from sourceCount.
  kTraitAvailabilityLeftOut = 0x08,
};

class FileEntry {
 public:
  FileEntry() = default;
  // Frees the sources and the block.
  ~FileEntry() { release(); }
  FileEntry(const FileEntry&) = delete;
  FileEntry& operator=(const FileEntry&) = delete;

  // The longest stored block an entry holds (its length shares a word with the traits).
  static constexpr uint32_t kMaxBlockLength = (1u << 24) - 1;

  // Takes a stored block (owned from now on) for a free entry, with its traits (EntryTrait
  // bits). The block's "Availability" is the first tag of that name, an integer of value 1, as
  // storeRecord and storeOffered make it for the first source (added next).
  // REQUIRES: free(), length <= kMaxBlockLength.
  void hold(uint8_t* block, uint32_t length, uint8_t traits);
  // Frees sources and block: the entry is free again.
  void release();
  // Hands the block over to the caller (who deletes it with delete[]); release() follows.
  uint8_t* takeBlock() {
    uint8_t* block = block_;
    block_ = nullptr;
    return block;
  }
  bool free() const { return block_ == nullptr; }

  // Adds a source at the end and sets the record's "Availability".
  void addSource(uint32_t clientId, uint16_t port);
  // Removes every source of clientId (keeping the others' order) and returns how many there were.
  int removeSources(uint32_t clientId);
  // Whether clientId with port is one of the sources.
  bool hasSource(uint32_t clientId, uint16_t port) const;
  // The sources, sourceCount of them, in order of arrival.
  const Source* sources() const { return sourceCount > 1 ? many_ : &one_; }
  // The bytes of the source array beside the entry (0 for a file with one source or none).
  size_t sourceArrayBytes() const;

  // The stored tags (after the client ID and port), with a left-out "Availability".
  RecordView view() const {
    return availabilityLeftOut() ? RecordView(block_ + kStoredHeader, blockLength() - kStoredHeader, sourceCount)
                                 : RecordView(block_ + kStoredHeader, blockLength() - kStoredHeader);
  }
  // Writes what a result carries after the block (the left-out "Availability") at out, which has
  // room for kAvailabilityTagBytes, and returns its length (0: nothing).
  uint32_t resultTail(uint8_t* out) const {
    if (!availabilityLeftOut()) return 0;
    writeAvailabilityTag(out, sourceCount);
    return kAvailabilityTagBytes;
  }
  const uint8_t* block() const { return block_; }
  uint32_t blockLength() const { return lengthAndTraits_ & kMaxBlockLength; }
  // EntryTrait bits.
  uint8_t traits() const { return static_cast<uint8_t>(lengthAndTraits_ >> 24); }
  // Whether a source has a high ID.
  bool hasHighSource() const { return (traits() & kTraitHighSource) != 0; }
  bool availabilityLeftOut() const { return (traits() & kTraitAvailabilityLeftOut) != 0; }

  uint8_t key[16] = {};  // the file's digest
  uint64_t filed = 0;    // the keyword index's filing number; 0 while not filed
  uint32_t sourceCount = 0;

 private:
  // Writes sourceCount into the block's "Availability" (found by name: an offset of its own
  // would not fit in the entry's 48 bytes), unless the block leaves it out.
  void setAvailability();
  void setTrait(uint8_t trait, bool on) {
    lengthAndTraits_ = on ? (lengthAndTraits_ | (uint32_t(trait) << 24)) : (lengthAndTraits_ & ~(uint32_t(trait) << 24));
  }

  // The block's length (low 24 bits) and the traits (high 8 bits): one word, beside sourceCount,
  // so that the entry stays 48 bytes.
  uint32_t lengthAndTraits_ = 0;
  uint8_t* block_ = nullptr;  // owned (new[]); null for a free entry
  union {
    Source one_;    // sourceCount <= 1
    Source* many_;  // sourceCount > 1: owned (new[]), room for the power of two >= sourceCount
  };
};
