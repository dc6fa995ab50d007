// The keyword table's probes, growth and removal.
#include "index/KeywordTable.h"

#include <cassert>

namespace {
// The fewest cells; grow starts here and doubles, so the size stays a power of two and mask_ works
// as size - 1.
constexpr size_t kSmallest = 16;
}  // namespace

// For 100 lists the cells go 16, 32, 64, 128 (room for 96), then 256.
void KeywordTable::reserve(size_t lists) {
  // Room for lists at three quarters full.
  while (cells_.size() < kSmallest || cells_.size() / 4 * 3 < lists) grow();
}

size_t KeywordTable::indexOf(uint32_t keyword, uint32_t place) const {
  if (cells_.empty() || keyword == 0) return cells_.size();
  // The probe always ends: the table is never over three quarters full, so an empty cell is met.
  for (uint32_t i = place & mask_;; i = (i + 1) & mask_) {
    if (cells_[i].first == keyword) return i;
    if (cells_[i].first == 0) return cells_.size();
  }
}

KeywordList& KeywordTable::findOrAdd(uint32_t keyword, uint32_t place) {
  assert(keyword != 0);
  const size_t found = indexOf(keyword, place);
  if (found != cells_.size()) return cells_[found].second;
  // At 16 cells the thirteenth list doubles the table first (13 * 4 > 48); the probe below then
  // uses the new mask.
  if ((count_ + 1) * 4 > cells_.size() * 3) grow();
  uint32_t i = place & mask_;
  while (cells_[i].first != 0) i = (i + 1) & mask_;
  cells_[i].first = keyword;
  count_++;
  return cells_[i].second;
}

void KeywordTable::grow() {
  std::vector<value_type> old;
  old.swap(cells_);
  const size_t size = old.empty() ? kSmallest : old.size() * 2;
  cells_.resize(size);
  mask_ = static_cast<uint32_t>(size - 1);
  for (value_type& cell : old) {
    if (cell.first == 0) continue;
    // Places depend on the mask, so every list is probed anew.
    uint32_t i = placeOf(cell.first) & mask_;
    while (cells_[i].first != 0) i = (i + 1) & mask_;
    cells_[i] = std::move(cell);
  }
}

void KeywordTable::erase(iterator found) {
  assert(found.at_ >= cells_.data() && found.at_ < cells_.data() + cells_.size());
  count_--;
  uint32_t hole = static_cast<uint32_t>(found.at_ - cells_.data());
  for (uint32_t j = (hole + 1) & mask_; cells_[j].first != 0; j = (j + 1) & mask_) {
    // A cell may fill the hole when its home lies cyclically outside (hole, j].
    const uint32_t home = placeOf(cells_[j].first) & mask_;
    // With mask 15, hole 14 and j 1, a home of 13 (distance 4 against 3) moves; a home of 15
    // stays.
    if (((j - home) & mask_) >= ((j - hole) & mask_)) {
      cells_[hole] = std::move(cells_[j]);
      hole = j;
    }
  }
  cells_[hole] = value_type();
}
