// File entries of the scanning and keyword indexes.
#include "index/FileEntry.h"

#include <cassert>
#include <cstring>

#include "records/SpecialTagTable.h"

// With the letter-pair slices of its slot (GramSlices.h, 16.125 bytes) a file's entry takes 56
// bytes.
static_assert(sizeof(FileEntry) == 40, "an entry's size shows in every file's memory");

namespace {

// The room of a source array that holds count (> 1) sources: the power of two >= count.
uint32_t roomFor(uint32_t count) {
  // Count 5 gives room 8 and count 2 gives 2, the two-source array that addSource builds first.
  uint32_t room = 2;
  while (room < count) room *= 2;
  return room;
}

// A source array with room for room sources after its count.
Source* newArray(uint32_t room, uint32_t count) {
  // Element 0 carries the count in its clientId, hence room + 1 elements; the caller fills
  // elements 1 to count.
  Source* array = new Source[room + 1];
  array[0] = Source{count, 0};
  return array;
}

}  // namespace

void FileEntry::hold(uint8_t* block, uint8_t traits) {
  assert(free() && sourceCount() == 0 && storedLength(block) <= kMaxBlockLength);
  block_ = block;
  // The high-ID trait starts cleared because no source exists yet; addSource sets it from the
  // clients it adds.
  const uint8_t kept = traits & ~kTraitHighSource;
  // Only the filing number survives from the slot's word: the form goes to 0 and the traits are
  // replaced.
  filedWord_ = (filedWord_ & kMaxFiled) | (uint64_t(kept) << kTraitShift);
}

void FileEntry::release() {
  // The union holds an owned array only in the array form; otherwise it holds one_, which is not
  // deleted.
  if ((filedWord_ >> kFormShift) == kManySources) delete[] many_;
  deleteStoredBlock(block_);
  block_ = nullptr;
  filedWord_ = 0;
  many_ = nullptr;
}

void FileEntry::addSource(uint32_t clientId, uint16_t port) {
  const uint32_t count = sourceCount();
  if (count == 0) {
    one_ = Source{clientId, port};
    setForm(1);
  } else if (count == 1) {
    // The second source moves one_ and the new source into a fresh array with room 2.
    Source* array = newArray(2, 2);
    array[1] = one_;
    array[2] = Source{clientId, port};
    many_ = array;
    setForm(kManySources);
  } else {
    // count equal to its room means the array is full: 4 sources in room 4 move to room 8 before
    // the fifth is written.
    if (count == roomFor(count)) {
      Source* larger = newArray(2 * count, count);
      memcpy(larger + 1, many_ + 1, count * sizeof(Source));
      delete[] many_;
      many_ = larger;
    }
    many_[1 + count] = Source{clientId, port};
    many_[0].clientId = count + 1;
  }
  // This only sets the trait; removeSources recomputes it from the sources that remain.
  if (isHighId(clientId)) setTrait(kTraitHighSource, true);
  // The block holds 1 for the first source already (see hold).
  if (count + 1 > 1) setAvailability();
}

int FileEntry::removeSources(uint32_t clientId) {
  const uint32_t count = sourceCount();
  if (count == 0) return 0;
  if (count == 1) {
    if (one_.clientId != clientId) return 0;
    one_ = Source{0, 0};
    setForm(0);
    setTrait(kTraitHighSource, false);
    return 1;
  }
  Source* array = many_;
  uint32_t kept = 0;
  bool highSource = false;
  // Compacts the array in place, keeping order, and recomputes the high-ID trait from the sources
  // that remain.
  for (uint32_t i = 1; i <= count; i++) {
    if (array[i].clientId == clientId) continue;
    highSource = highSource || isHighId(array[i].clientId);
    array[1 + kept++] = array[i];
  }
  const int removed = static_cast<int>(count - kept);
  if (removed == 0) return 0;
  setTrait(kTraitHighSource, highSource);
  // With at most one source left, the entry returns to the form held in the entry; left is read
  // before the array is freed.
  if (kept <= 1) {
    const Source left = array[1];
    delete[] array;
    one_ = kept == 1 ? left : Source{0, 0};
    setForm(kept);
  } else {
    // The array shrinks only when the kept count needs a smaller power of two: going from 8 to 3
    // sources moves room 8 to room 4, while going to 5 keeps room 8.
    if (roomFor(kept) < roomFor(count)) {
      Source* smaller = newArray(roomFor(kept), kept);
      memcpy(smaller + 1, array + 1, kept * sizeof(Source));
      delete[] array;
      many_ = smaller;
    }
    many_[0].clientId = kept;
  }
  // An entry with no sources left keeps its block's last value; otherwise the count is written
  // again.
  if (kept != 0) setAvailability();
  return removed;
}

size_t FileEntry::sourceArrayBytes() const {
  const uint32_t count = sourceCount();
  // For example, 3 sources occupy (4 + 1) * sizeof(Source) bytes, counting element 0.
  return count > 1 ? (roomFor(count) + 1) * sizeof(Source) : 0;
}

bool FileEntry::hasSource(uint32_t clientId, uint16_t port) const {
  // sources() points at one_ or at many_ + 1, so one loop covers both forms; with a count of 0
  // nothing is compared.
  const Source* list = sources();
  const uint32_t count = sourceCount();
  for (uint32_t i = 0; i < count; i++) {
    if (list[i].clientId == clientId && list[i].port == port) return true;
  }
  return false;
}

void FileEntry::setAvailability() {
  if (availabilityLeftOut()) return;  // shown from sourceCount
  StoredTag tag;
  const bool found = view().find(specialTag(kTagIdAvailability)->name, &tag);
  assert(found && tag.valueLength == 4);
  if (!found || tag.valueLength != 4) return;  // not a block the index stored
  // tag.value points into the block as read-only bytes; the same offset from block_ gives a
  // writable pointer.
  uint8_t* value = block_ + (tag.value - block_);
  const uint32_t count = sourceCount();
  // The count is written low byte first: 3 sources give the bytes 03 00 00 00.
  for (int i = 0; i < 4; i++) value[i] = static_cast<uint8_t>(count >> (8 * i));
}
