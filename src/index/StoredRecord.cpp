// Stored records: the block made at filing, and the view that the searches read.
#include "index/StoredRecord.h"

#include <cstring>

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

bool RecordView::next(uint32_t* at, StoredTag* tag) const {
  // *at: 0 before the first tag, then the offset of the next one. The block holds exactly the
  // counted tags, so its end is the end of the walk.
  if (length_ < 4) return false;
  uint32_t position = *at == 0 ? 4 : *at;
  if (position >= length_) return false;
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

uint8_t* storeRecord(ClientMeta* record, uint32_t sources, uint32_t* length, uint32_t* availabilityAt) {
  // The record's own setter gives the same tag, in the same place, that a result has always shown.
  record->setById(kTagIdAvailability, &sources);
  const char* availabilityName = specialTag(kTagIdAvailability)->name;
  uint32_t at = kStoredHeader + 4;
  bool found = false;
  tz_link* cursor = nullptr;
  while (MetaTag* tag = static_cast<MetaTag*>(record->tags.next(cursor))) {
    const uint32_t size = tag->byteSize();
    if (!found && tag->name.text() != nullptr && strcmp(tag->name.text(), availabilityName) == 0) {
      found = true;
      *availabilityAt = at + size - 4;  // an integer tag: its value closes it
    }
    at += size;
  }
  uint8_t* block = new uint8_t[at];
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
    delete[] block;
    return nullptr;
  }
  *length = at;
  return block;
}

bool loadRecord(const uint8_t* block, uint32_t length, ClientMeta* record) {
  record->clear();
  if (length < kStoredHeader + 4) return false;
  record->clientId = read32(block);
  record->port = read16(block + 4);
  tz_memory_file in(const_cast<uint8_t*>(block + kStoredHeader), length - kStoredHeader, 0);
  return record->Meta::fromNetwork(&in);
}
