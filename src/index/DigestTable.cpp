// The digest table's growth, insertion and removal.
#include "index/DigestTable.h"

namespace {
// Sizes stay powers of two between these bounds, so mask_ = size - 1 replaces a modulo when a hash
// is reduced to a cell index.
constexpr uint32_t kSmallest = 16;
constexpr uint32_t kLargest = 1u << 31;
}  // namespace

void DigestTable::init(uint32_t startSize) {
  // Room for startSize at three quarters full.
  uint64_t wanted = uint64_t(startSize) * 4 / 3 + 1;
  // For startSize 100, wanted is 134, so size doubles 16, 32, 64, 128, 256.
  uint32_t size = kSmallest;
  while (size < wanted && size < kLargest) size *= 2;
  // Cells already filed are placed again under the new mask, so init also works on a table in use.
  std::vector<Cell> old;
  old.swap(cells_);
  cells_.assign(size, Cell{0, kNone});
  mask_ = size - 1;
  for (const Cell& cell : old) {
    if (cell.slot != kNone) place(cell);
  }
}

void DigestTable::insert(uint32_t hash, uint32_t slot) {
  // The table grows once the new count would pass three quarters of the cells: with 16 cells, the
  // 13th insert (13*4 = 52 > 48) doubles it to 32. An empty table gets 16 cells.
  if (cells_.empty() || uint64_t(count_ + 1) * 4 > uint64_t(cells_.size()) * 3) grow();
  place(Cell{hash, slot});
  count_++;
}

void DigestTable::place(const Cell& cell) {
  uint32_t i = cell.hash & mask_;
  while (cells_[i].slot != kNone) i = (i + 1) & mask_;
  cells_[i] = cell;
}

void DigestTable::grow() {
  if (cells_.empty()) {
    init(0);
    return;
  }
  std::vector<Cell> old;
  old.swap(cells_);
  // At kLargest the size stays the same.
  const uint32_t size = old.size() >= kLargest ? uint32_t(old.size()) : uint32_t(old.size()) * 2;
  cells_.assign(size, Cell{0, kNone});
  mask_ = size - 1;
  for (const Cell& cell : old) {
    if (cell.slot != kNone) place(cell);
  }
}

void DigestTable::eraseAt(uint32_t i) {
  count_--;
  uint32_t hole = i;
  for (uint32_t j = (i + 1) & mask_; cells_[j].slot != kNone; j = (j + 1) & mask_) {
    // A cell may fill the hole when its home lies cyclically outside (hole, j].
    const uint32_t home = cells_[j].hash & mask_;
    // With mask 15, hole 14 and j 1, a home of 13 gives 4 >= 3, so the cell moves; a home of 15
    // gives 2 < 3, so it stays.
    const bool homeAfterHole = ((j - home) & mask_) >= ((j - hole) & mask_);
    if (homeAfterHole) {
      cells_[hole] = cells_[j];
      hole = j;
    }
  }
  cells_[hole] = Cell{0, kNone};
}
