// File entries of the scanning and keyword indexes.
#include "index/FileEntry.h"

#include <cassert>
#include <cstring>

#include "records/SpecialTagTable.h"

// With the letter-pair slices of its slot (GramSlices.h, 16.125 bytes) a file's entry takes 64
// bytes.
static_assert(sizeof(FileEntry) == 48, "an entry's size shows in every file's memory");

namespace {

// The room of a source array that holds count (> 1) sources: the power of two >= count.
uint32_t roomFor(uint32_t count) {
  uint32_t room = 2;
  while (room < count) room *= 2;
  return room;
}

}  // namespace

void FileEntry::hold(uint8_t* block, uint32_t length, uint8_t traits) {
  assert(length <= kMaxBlockLength);
  block_ = block;
  lengthAndTraits_ = (length & kMaxBlockLength) | (uint32_t(traits & ~kTraitHighSource) << 24);
}

void FileEntry::release() {
  if (sourceCount > 1) delete[] many_;
  sourceCount = 0;
  filed = 0;
  delete[] block_;
  block_ = nullptr;
  lengthAndTraits_ = 0;
}

void FileEntry::addSource(uint32_t clientId, uint16_t port) {
  const Source source{clientId, port};
  if (sourceCount == 0) {
    one_ = source;
  } else if (sourceCount == 1) {
    Source* array = new Source[2];
    array[0] = one_;
    array[1] = source;
    many_ = array;
  } else {
    if (sourceCount == roomFor(sourceCount)) {
      Source* array = new Source[2 * sourceCount];
      memcpy(array, many_, sourceCount * sizeof(Source));
      delete[] many_;
      many_ = array;
    }
    many_[sourceCount] = source;
  }
  sourceCount++;
  if (isHighId(clientId)) setTrait(kTraitHighSource, true);
  // The block holds 1 for the first source already (see hold).
  if (sourceCount > 1) setAvailability();
}

int FileEntry::removeSources(uint32_t clientId) {
  if (sourceCount == 0) return 0;
  if (sourceCount == 1) {
    if (one_.clientId != clientId) return 0;
    sourceCount = 0;
    setTrait(kTraitHighSource, false);
    return 1;
  }
  uint32_t kept = 0;
  bool highSource = false;
  for (uint32_t i = 0; i < sourceCount; i++) {
    if (many_[i].clientId == clientId) continue;
    highSource = highSource || isHighId(many_[i].clientId);
    many_[kept++] = many_[i];
  }
  const int removed = static_cast<int>(sourceCount - kept);
  if (removed == 0) return 0;
  setTrait(kTraitHighSource, highSource);
  if (kept <= 1) {
    Source* array = many_;
    if (kept == 1) one_ = array[0];
    delete[] array;
  } else if (roomFor(kept) < roomFor(sourceCount)) {
    Source* array = new Source[roomFor(kept)];
    memcpy(array, many_, kept * sizeof(Source));
    delete[] many_;
    many_ = array;
  }
  sourceCount = kept;
  if (sourceCount != 0) setAvailability();
  return removed;
}

size_t FileEntry::sourceArrayBytes() const { return sourceCount > 1 ? roomFor(sourceCount) * sizeof(Source) : 0; }

bool FileEntry::hasSource(uint32_t clientId, uint16_t port) const {
  const Source* list = sources();
  for (uint32_t i = 0; i < sourceCount; i++) {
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
  uint8_t* value = block_ + (tag.value - block_);
  for (int i = 0; i < 4; i++) value[i] = static_cast<uint8_t>(sourceCount >> (8 * i));
}
