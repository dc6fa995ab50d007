// A stream over a memory buffer: fixed, or grown by whole growth steps with
// tz_realloc. Bytes gained by growth are zeroed, so a seek past the end and a
// read never see stale memory.
#include "tzmin/file/tz_memory_file.h"

#include <cstring>

#include "tzmin/memory/tz_malloc.h"

// A null buffer forces capacity 0 whatever capacity says. The valid size starts at that capacity.
tz_memory_file::tz_memory_file(void* buffer, uint32_t capacity, uint32_t growStep)
    : buffer_(static_cast<uint8_t*>(buffer)),
      capacity_(buffer ? capacity : 0),
      growStep_(growStep),
      size_(capacity_) {}

tz_memory_file::~tz_memory_file() {}

// Callers call grow only when need exceeds capacity. For example, capacity 100, step 64 and need
// 250 give (150 + 63) / 64 = 3 steps, so the new capacity is 292. Growth is clamped to 4 GiB - 1,
// and the new bytes are zeroed.
void tz_memory_file::grow(uint64_t need) {
  uint64_t steps = (need - capacity_ + growStep_ - 1) / growStep_;
  if (steps == 0) steps = 1;
  uint64_t newCapacity = capacity_ + steps * growStep_;
  if (newCapacity > UINT32_MAX) newCapacity = UINT32_MAX;  // positions are 32-bit
  buffer_ = static_cast<uint8_t*>(tz_realloc(buffer_, newCapacity));
  memset(buffer_ + capacity_, 0, newCapacity - capacity_);
  capacity_ = static_cast<uint32_t>(newCapacity);
}

int tz_memory_file::read(void* buffer, int count) {
  // Reads stop at size_, not capacity, so bytes beyond the valid data are never returned.
  if (count <= 0 || position_ >= size_) return 0;
  uint32_t n = size_ - position_;
  if (static_cast<uint32_t>(count) < n) n = static_cast<uint32_t>(count);
  memcpy(buffer, buffer_ + position_, n);
  position_ += n;
  return static_cast<int>(n);
}

int tz_memory_file::write(const void* data, int count) {
  if (count <= 0) return 0;
  // The end is computed in 64 bits. Without a growth step the write is cut to the room left, and a
  // full buffer gives 0.
  uint64_t end = static_cast<uint64_t>(position_) + static_cast<uint32_t>(count);
  if (end > capacity_ && growStep_ != 0) grow(end);
  uint32_t room = capacity_ > position_ ? capacity_ - position_ : 0;
  uint32_t n = static_cast<uint32_t>(count);
  if (n > room) n = room;
  if (n == 0) return 0;
  memcpy(buffer_ + position_, data, n);
  position_ += n;
  if (size_ < position_) size_ = position_;
  return static_cast<int>(n);
}

uint32_t tz_memory_file::seek(uint32_t position) {
  // A seek past capacity grows the buffer, or clamps to capacity when the buffer is fixed. Seeking
  // forward raises size_, so the skipped bytes count as valid data.
  if (position > capacity_) {
    if (growStep_ != 0) grow(position);
    if (position > capacity_) position = capacity_;
  }
  position_ = position;
  if (size_ < position_) size_ = position_;
  return position_;
}

uint32_t tz_memory_file::size() { return size_; }

uint32_t tz_memory_file::tell() { return position_; }

// count is ignored, and an offset equal to capacity gives the end pointer. The pointer stays valid
// only until the next growth moves the buffer.
void* tz_memory_file::map(uint32_t offset, uint32_t, int) {
  if (buffer_ == nullptr || offset > capacity_) return nullptr;
  return buffer_ + offset;
}

// A memory view needs no release.
bool tz_memory_file::unmap(void*, uint32_t) { return true; }

int64_t tz_memory_file::remaining() {
  return position_ < size_ ? static_cast<int64_t>(size_ - position_) : 0;
}

// The constructor sets size_ to capacity, so the valid size and position are copied after it.
tz_memory_file* tz_memory_file::clone() {
  tz_memory_file* copy = new tz_memory_file(buffer_, capacity_, growStep_);
  copy->size_ = size_;
  copy->position_ = position_;
  return copy;
}
