// The keyword index's table from a keyword hash to its list of files: open addressing with linear
// probing over a power-of-two array of cells that hold the lists themselves, so that filing a
// file under a keyword reads one cell where a node-based map read a bucket and then a node. A
// cell's place comes from the index's keyed hash (KeyedHash) of the keyword hash, which filing
// works out before it takes the table lock (placeOf) and which lets it ask for the cells from
// memory a few files ahead (prefetch). The table doubles when three quarters full; removal moves
// the cells that follow back (no tombstones). Insertion and removal may move any cell: an
// iterator or reference is good until the next one.
// The interface is that of a map with the keyword hash as key (keyword hashes are never 0; 0
// marks an empty cell).
// No lock: used under the file index's table lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "index/KeyedHash.h"

// The files filed under one keyword hash.
struct KeywordList {
  std::vector<uint32_t> slots;  // in filing order; held slots stay until a sweep
  // Changes whenever places move (the list is made or swept): a walk that let the lock go
  // keeps its place while this stays the same, and finds it again by filing number otherwise.
  uint64_t generation = 0;
};

class KeywordTable {
 public:
  typedef std::pair<uint32_t, KeywordList> value_type;  // keyword hash (0: empty cell), list

  // Walks the cells in use, in no particular order.
  template <class Value>
  class Iterator {
   public:
    Iterator(Value* at, Value* end) : at_(at), end_(end) { skipEmpty(); }
    Value& operator*() const { return *at_; }
    Value* operator->() const { return at_; }
    Iterator& operator++() {
      ++at_;
      skipEmpty();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    friend class KeywordTable;
    void skipEmpty() {
      while (at_ != end_ && at_->first == 0) ++at_;
    }
    Value* at_;
    Value* end_;
  };
  typedef Iterator<value_type> iterator;
  typedef Iterator<const value_type> const_iterator;

  explicit KeywordTable(const KeyedHash& hash) : hash_(hash) {}

  // Where keyword's probe starts, before the table's mask: give it to the calls below to spare
  // them the hash. The static form serves callers that do not hold the table's lock (hash: the
  // table's).
  static uint32_t placeOf(const KeyedHash& hash, uint32_t keyword) { return static_cast<uint32_t>(hash.of32(keyword)); }
  uint32_t placeOf(uint32_t keyword) const { return placeOf(hash_, keyword); }

  // Room for lists before the first doubling.
  void reserve(size_t lists);

  iterator find(uint32_t keyword) { return find(keyword, placeOf(keyword)); }
  const_iterator find(uint32_t keyword) const { return find(keyword, placeOf(keyword)); }
  // The same with keyword's placeOf.
  iterator find(uint32_t keyword, uint32_t place) {
    return iterator(cells_.data() + indexOf(keyword, place), cells_.data() + cells_.size());
  }
  const_iterator find(uint32_t keyword, uint32_t place) const {
    return const_iterator(cells_.data() + indexOf(keyword, place), cells_.data() + cells_.size());
  }
  // The list of keyword (placeOf gives place), a new empty one (generation 0) when there is none.
  // REQUIRES: keyword != 0.
  KeywordList& findOrAdd(uint32_t keyword, uint32_t place);
  // Asks for the cell where keyword's probe starts from memory.
  void prefetch(uint32_t place) const {
    if (cells_.empty()) return;
    const char* cell = reinterpret_cast<const char*>(&cells_[place & mask_]);
    __builtin_prefetch(cell, 1);
    __builtin_prefetch(cell + sizeof(value_type) - 1, 1);  // a cell may end on the next line
  }
  // Removes the list at found, moving the cells after it back where their probes allow.
  void erase(iterator found);

  iterator begin() { return iterator(cells_.data(), cells_.data() + cells_.size()); }
  iterator end() { return iterator(cells_.data() + cells_.size(), cells_.data() + cells_.size()); }
  const_iterator begin() const { return const_iterator(cells_.data(), cells_.data() + cells_.size()); }
  const_iterator end() const {
    return const_iterator(cells_.data() + cells_.size(), cells_.data() + cells_.size());
  }

  size_t size() const { return count_; }
  // The cells' bytes.
  size_t memoryBytes() const { return cells_.capacity() * sizeof(value_type); }

 private:
  // The cell of keyword (placeOf gives place), or cells_.size() when it has none.
  size_t indexOf(uint32_t keyword, uint32_t place) const;
  // Doubles the cells (to the smallest size when there are none).
  void grow();

  const KeyedHash& hash_;  // borrowed from the owning index
  std::vector<value_type> cells_;
  uint32_t mask_ = 0;   // cells_.size() - 1
  size_t count_ = 0;    // lists
};
