// The file index's table from a file digest to the slot of its entry: open addressing with linear
// probing over a power-of-two array of (hash, slot) cells, the hash keyed (KeyedHash) over the
// whole 16-byte digest. It doubles when three quarters full, so that a starting size (the
// `tableSize` setting) only saves the first few doublings; removal shifts the cells that follow
// back, so that no tombstones slow later probes.
// The table does not hold digests: the caller's keyAt(slot) gives the digest of a filed slot.
// No lock: used under the file index's table lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "index/KeyedHash.h"

class DigestTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit DigestTable(const KeyedHash& hash) : hash_(hash) {}

  // Sizes the table for about startSize digests before its first doubling.
  void init(uint32_t startSize);

  // The hash under which digest is filed (or would be): the calls below take it, so that a caller
  // may work it out before it takes the lock that guards the table (with the static form; hash:
  // the table's).
  static uint32_t hashOf(const KeyedHash& hash, const uint8_t* digest) {
    return static_cast<uint32_t>(hash(digest, 16));
  }
  uint32_t hashOf(const uint8_t* digest) const { return hashOf(hash_, digest); }

  // The slot filed under digest, or kNone. keyAt(slot) returns a filed slot's 16-byte digest.
  template <class KeyAt>
  uint32_t find(const uint8_t* digest, KeyAt keyAt) const {
    return find(digest, hashOf(digest), keyAt);
  }
  // The same with digest's hashOf.
  template <class KeyAt>
  uint32_t find(const uint8_t* digest, uint32_t h, KeyAt keyAt) const {
    if (cells_.empty()) return kNone;
    for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
      const Cell& cell = cells_[i];
      if (cell.slot == kNone) return kNone;
      if (cell.hash == h && memcmp(keyAt(cell.slot), digest, 16) == 0) return cell.slot;
    }
  }

  // Files slot under digest. REQUIRES: digest is not filed.
  void insert(const uint8_t* digest, uint32_t slot) { insert(hashOf(digest), slot); }
  // The same with digest's hashOf.
  void insert(uint32_t hash, uint32_t slot);
  // Asks the memory system for the cell where a search for hash starts: a run of filings or of
  // removals (a client's files) asks a few files ahead, so that each does not wait for its own
  // cell.
  void prefetch(uint32_t hash) const {
    if (!cells_.empty()) __builtin_prefetch(&cells_[hash & mask_]);
  }

  // Unfiles digest; nothing when it is not filed.
  template <class KeyAt>
  void erase(const uint8_t* digest, KeyAt keyAt) {
    erase(digest, hashOf(digest), keyAt);
  }
  // The same with digest's hashOf.
  template <class KeyAt>
  void erase(const uint8_t* digest, uint32_t h, KeyAt keyAt) {
    if (cells_.empty()) return;
    for (uint32_t i = h & mask_;; i = (i + 1) & mask_) {
      const Cell& cell = cells_[i];
      if (cell.slot == kNone) return;
      if (cell.hash == h && memcmp(keyAt(cell.slot), digest, 16) == 0) {
        eraseAt(i);
        return;
      }
    }
  }

  uint32_t size() const { return count_; }
  // Bytes held by the cells.
  size_t memoryBytes() const { return cells_.capacity() * sizeof(Cell); }

 private:
  struct Cell {
    uint32_t hash;  // the low 32 bits of the digest's keyed hash
    uint32_t slot;  // kNone: empty
  };

  // Places a cell in the first empty cell of its probe run. REQUIRES: room.
  void place(const Cell& cell);
  void grow();
  // Empties cell i and moves the cells after it back where their probe runs allow.
  void eraseAt(uint32_t i);

  const KeyedHash& hash_;  // borrowed from the owning index
  std::vector<Cell> cells_;
  uint32_t mask_ = 0;   // cells_.size() - 1
  uint32_t count_ = 0;  // filed digests
};
