// Stored records: the block made at filing, and the view that the searches read.
#include "index/StoredRecord.h"

#include <cstring>
#include <vector>

#include "records/ClientMeta.h"
#include "records/ClientTag.h"
#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"
#include "records/WireFields.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/tz_err.h"

namespace {

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t read32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The bytes of a value of type at p (up to end), or false when it does not fit.
bool valueSize(uint8_t type, const uint8_t* p, const uint8_t* end, uint32_t* size, uint32_t* skip) {
  const size_t left = static_cast<size_t>(end - p);
  switch (type) {
    case kTagHash:
      *skip = 0, *size = 16;
      break;
    case kTagString:
      if (left < 2) return false;
      *skip = 2, *size = read16(p);
      break;
    case kTagInt:
    case kTagFloat:
      *skip = 0, *size = 4;
      break;
    case kTagBool:
      *skip = 0, *size = 1;
      break;
    case kTagBoolArray: {
      if (left < 2) return false;
      const uint32_t bits = read16(p);
      *skip = 2, *size = bits != 0 ? bits / 8 + 1 : 0;
      break;
    }
    case kTagBlob:
      if (left < 4) return false;
      *skip = 4, *size = read32(p);
      break;
    default:
      return false;
  }
  return *skip + uint64_t(*size) <= left;
}

}  // namespace

bool StoredTag::named(const char* wanted, size_t wantedLength) const {
  return name != nullptr && nameLength == wantedLength && memcmp(name, wanted, wantedLength) == 0;
}

namespace {

// The bytes in front of a block of length bytes.
uint32_t prefixFor(uint32_t length) {
  uint32_t bytes = 1;
  while (bytes < 4 && (length >> (7 * bytes)) != 0) bytes++;
  return bytes;
}

}  // namespace

uint8_t* newStoredBlock(uint32_t length) {
  // Lengths of 2^28 and more do not occur: an entry holds at most 2^24 - 1 bytes.
  const uint32_t prefix = prefixFor(length);
  uint8_t* start = new uint8_t[prefix + length];
  uint8_t* block = start + prefix;
  for (uint32_t i = 1; i <= prefix; i++) {
    block[-int(i)] = static_cast<uint8_t>(((length >> (7 * (i - 1))) & 0x7F) | (i < prefix ? 0x80 : 0));
  }
  return block;
}

const uint8_t* storedAllocation(const uint8_t* block) { return block - prefixFor(storedLength(block)); }

void deleteStoredBlock(uint8_t* block) {
  if (block == nullptr) return;
  delete[] const_cast<uint8_t*>(storedAllocation(block));
}

void writeAvailabilityTag(uint8_t* out, uint32_t sources) {
  out[0] = kTagInt;
  out[1] = 1;
  out[2] = 0;
  out[3] = static_cast<uint8_t>(kTagIdAvailability);
  for (int i = 0; i < 4; i++) out[4 + i] = static_cast<uint8_t>(sources >> (8 * i));
}

bool RecordView::nextLeftOut(uint32_t position, uint32_t* at, StoredTag* tag) const {
  if (!availabilityLeftOut_ || position != length_) return false;
  writeAvailabilityTag(availability_, sources_);
  tag->type = kTagInt;
  tag->name = reinterpret_cast<const char*>(availability_ + 3);
  tag->nameLength = 1;
  tag->value = availability_ + 4;
  tag->valueLength = 4;
  *at = length_ + kAvailabilityTagBytes;
  return true;
}

bool RecordView::next(uint32_t* at, StoredTag* tag) const {
  // *at: 0 before the first tag, then the offset of the next one. The block holds exactly the
  // counted tags (but a left-out last one), so its end is the end of the walk.
  if (length_ < 4) return false;
  uint32_t position = *at == 0 ? 4 : *at;
  if (position >= length_) return nextLeftOut(position, at, tag);
  const uint8_t* p = tags_ + position;
  const uint8_t* end = tags_ + length_;
  if (end - p < 3) return false;
  tag->type = p[0];
  const uint32_t nameLength = read16(p + 1);
  p += 3;
  if (static_cast<size_t>(end - p) < nameLength) return false;
  if (nameLength == 1 && p[0] == 'n') {
    tag->name = nullptr;  // the name written for a tag without one
    tag->nameLength = 0;
  } else {
    tag->name = reinterpret_cast<const char*>(p);
    tag->nameLength = nameLength;
  }
  p += nameLength;
  uint32_t size = 0;
  uint32_t skip = 0;
  if (!valueSize(tag->type, p, end, &size, &skip)) return false;
  tag->value = p + skip;
  tag->valueLength = size;
  *at = static_cast<uint32_t>(p + skip + size - tags_);
  return true;
}

bool RecordView::find(const char* wanted, StoredTag* tag) const {
  if (wanted == nullptr) return false;
  const size_t wantedLength = strlen(wanted);
  uint32_t at = 0;
  while (next(&at, tag)) {
    if (tag->named(wanted, wantedLength)) return true;
  }
  return false;
}

uint32_t RecordView::sizeHigh() const {
  const char highName = static_cast<char>(kTagIdSizeHigh);
  uint32_t at = 0;
  StoredTag tag;
  while (next(&at, &tag)) {
    if (tag.type == kTagInt && tag.named(&highName, 1)) return read32(tag.value);
  }
  return 0;
}

bool RecordView::text(const char* wanted, std::string* out) const {
  StoredTag tag;
  if (!find(wanted, &tag) || tag.type != kTagString) return false;
  out->assign(reinterpret_cast<const char*>(tag.value), tag.valueLength);
  return true;
}

uint8_t* storeRecord(ClientMeta* record, uint32_t sources, uint32_t* length, bool* availabilityLeftOut) {
  // The record's own setter gives the same tag, in the same place, that a result has always shown.
  record->setById(kTagIdAvailability, &sources);
  const char* availabilityName = specialTag(kTagIdAvailability)->name;
  uint32_t at = kStoredHeader + 4;
  bool found = false;
  uint32_t availabilityEnd = 0;
  tz_link* cursor = nullptr;
  while (MetaTag* tag = static_cast<MetaTag*>(record->tags.next(cursor))) {
    const uint32_t size = tag->byteSize();
    if (!found && tag->name.text() != nullptr && strcmp(tag->name.text(), availabilityName) == 0) {
      found = true;
      availabilityEnd = at + size;
    }
    at += size;
  }
  // The tag the index keeps is the first of its name; it can be left out when it closes the
  // record in the form that writeAvailabilityTag writes.
  const bool leftOut = found && availabilityEnd == at && availabilityEnd - kStoredHeader >= 4 + kAvailabilityTagBytes;
  uint8_t* block = newStoredBlock(at);
  tz_memory_file out(block, at, 0);
  bool written = false;
  try {
    write32(&out, record->clientId);
    write16(&out, static_cast<uint16_t>(record->port));
    written = record->Meta::toNetwork(&out) && out.tell() == at;
  } catch (const tz_err&) {
    written = false;
  }
  // Only a write that runs out of room could fail here; the size was measured from the same tags.
  if (!written || !found) {
    deleteStoredBlock(block);
    return nullptr;
  }
  uint8_t expected[kAvailabilityTagBytes];
  writeAvailabilityTag(expected, sources);
  if (leftOut && memcmp(block + at - kAvailabilityTagBytes, expected, kAvailabilityTagBytes) == 0) {
    uint8_t* shorter = newStoredBlock(at - kAvailabilityTagBytes);
    memcpy(shorter, block, at - kAvailabilityTagBytes);
    deleteStoredBlock(block);
    *length = at - kAvailabilityTagBytes;
    *availabilityLeftOut = true;
    return shorter;
  }
  *length = at;
  *availabilityLeftOut = false;
  return block;
}

bool loadRecord(const uint8_t* block, uint32_t length, ClientMeta* record, const uint8_t* tail, uint32_t tailLength) {
  record->clear();
  if (length < kStoredHeader + 4) return false;
  record->clientId = read32(block);
  record->port = read16(block + 4);
  std::vector<uint8_t> whole;
  const uint8_t* tags = block + kStoredHeader;
  uint32_t tagsLength = length - kStoredHeader;
  if (tailLength != 0) {
    whole.assign(tags, tags + tagsLength);
    whole.insert(whole.end(), tail, tail + tailLength);
    tags = whole.data();
    tagsLength += tailLength;
  }
  tz_memory_file in(const_cast<uint8_t*>(tags), tagsLength, 0);
  return record->Meta::fromNetwork(&in);
}
