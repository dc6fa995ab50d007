// Offers read from their network bytes.
#include "index/OfferReader.h"

#include <cstring>

#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"

namespace {

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t read32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// The smallest tag on the wire, as the records layer bounds tag counts, and the smallest record
// (digest, client ID, port, tag count): a record count beyond what the bytes could hold is
// refused before room is made for it.
constexpr uint64_t kSmallestTag = 4;
constexpr uint64_t kSmallestRecord = 26;

// An Availability integer tag: type, name length 1, the id as name, the value.
constexpr uint32_t kAvailabilityTag = 8;

}  // namespace

bool OfferReader::copyTag(const uint8_t*& p, const uint8_t* end, Record* record, uint32_t place,
                          uint32_t maxTagLength) {
  if (end - p < 3) return false;
  const uint8_t type = p[0];
  if (type < kTagHash || type > kTagBlob) return false;
  const uint32_t nameLength = read16(p + 1);
  if (nameLength == 0xFFFF || static_cast<size_t>(end - p - 3) < nameLength) return false;
  const uint8_t* name = p + 3;
  // A name ends at its first NUL.
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(name, 0, nameLength));
  const uint32_t kept = nul != nullptr ? static_cast<uint32_t>(nul - name) : nameLength;
  p = name + nameLength;
  const size_t start = tags_.size();
  tags_.push_back(type);
  tags_.resize(start + 3 + kept);
  put16(&tags_[start + 1], kept);
  memcpy(&tags_[start + 3], name, kept);
  const size_t left = static_cast<size_t>(end - p);
  switch (type) {
    case kTagHash:
      if (left < 16) return false;
      tags_.insert(tags_.end(), p, p + 16);
      p += 16;
      break;
    case kTagString: {
      if (left < 2) return false;
      const uint32_t length = read16(p);
      if (length == 0xFFFF || left - 2 < length) return false;
      const uint8_t* text = p + 2;
      const uint8_t* stop = static_cast<const uint8_t*>(memchr(text, 0, length));
      const uint32_t textKept = stop != nullptr ? static_cast<uint32_t>(stop - text) : length;
      const size_t at = tags_.size();
      tags_.resize(at + 2 + textKept);
      put16(&tags_[at], textKept);
      memcpy(&tags_[at + 2], text, textKept);
      p = text + length;
      break;
    }
    case kTagInt:
    case kTagFloat:
      if (left < 4) return false;
      tags_.insert(tags_.end(), p, p + 4);
      p += 4;
      break;
    case kTagBool:
      if (left < 1) return false;
      tags_.push_back(*p != 0 ? 1 : 0);
      p += 1;
      break;
    case kTagBoolArray: {
      if (left < 2) return false;
      const uint32_t bits = read16(p);
      const uint32_t bytes = bits != 0 ? bits / 8 + 1 : 0;
      if (left - 2 < bytes) return false;
      tags_.insert(tags_.end(), p, p + 2 + bytes);
      p += 2 + bytes;
      break;
    }
    default: {  // kTagBlob
      if (left < 4) return false;
      const uint32_t length = read32(p);
      if (left - 4 < length) return false;
      tags_.insert(tags_.end(), p, p + 4 + size_t(length));
      p += 4 + size_t(length);
      break;
    }
  }
  const uint32_t size = static_cast<uint32_t>(tags_.size() - start);
  if (size > maxTagLength && record->firstLongTag == UINT32_MAX) record->firstLongTag = place;
  if (record->availabilityAt == 0 && kept == 1 && name[0] == kTagIdAvailability) {
    record->availabilityAt = static_cast<uint32_t>(start);
    record->availabilityLength = size;
    record->availabilityIsInt = type == kTagInt;
  }
  return true;
}

bool OfferReader::read(const uint8_t* bytes, size_t length, uint32_t maxTagLength) {
  tags_.clear();
  records_.clear();
  if (readRecords(bytes, length, maxTagLength)) return true;
  tags_.clear();
  records_.clear();
  return false;
}

bool OfferReader::readRecords(const uint8_t* bytes, size_t length, uint32_t maxTagLength) {
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + length;
  if (end - p < 4) return false;
  const uint32_t count = read32(p);
  p += 4;
  if (uint64_t(count) * kSmallestRecord > static_cast<uint64_t>(end - p)) return false;
  records_.reserve(count);
  for (uint32_t n = 0; n < count; n++) {
    if (uint64_t(end - p) < kSmallestRecord) return false;
    Record record{};
    record.firstLongTag = UINT32_MAX;
    memcpy(record.digest, p, 16);
    p += 22;  // digest, client ID and port: the server puts its own
    const uint32_t tags = read32(p);
    p += 4;
    if (uint64_t(tags) * kSmallestTag > static_cast<uint64_t>(end - p)) return false;
    record.tagsAt = static_cast<uint32_t>(tags_.size());
    tags_.resize(tags_.size() + 4);
    put32(&tags_[record.tagsAt], tags);
    for (uint32_t t = 0; t < tags; t++) {
      if (!copyTag(p, end, &record, t, maxTagLength)) return false;
    }
    record.tagCount = tags;
    record.tagsLength = static_cast<uint32_t>(tags_.size() - record.tagsAt);
    if (record.availabilityAt != 0) record.availabilityAt -= record.tagsAt;
    records_.push_back(record);
  }
  return true;
}

uint8_t* storeOffered(const OfferReader& offer, const OfferReader::Record& record, uint32_t clientId, uint16_t port,
                      uint32_t* length, uint32_t* availabilityAt) {
  const uint8_t* tags = offer.tags(record);
  const bool present = record.availabilityAt != 0;
  // The setter changes an integer tag's value, puts an integer tag in the place of one of another
  // type, and appends one when there is none.
  const uint32_t removed = present ? record.availabilityLength : 0;
  const uint32_t total = 6 + record.tagsLength - removed + kAvailabilityTag;
  uint8_t* block = new uint8_t[total];
  put32(block, clientId);
  put16(block + 4, port);
  uint8_t* out = block + 6;
  const uint32_t before = present ? record.availabilityAt : record.tagsLength;
  memcpy(out, tags, before);
  if (!present) put32(out, record.tagCount + 1);
  uint8_t* tag = out + before;
  if (present && record.availabilityIsInt) {
    memcpy(tag, tags + before, kAvailabilityTag);
  } else {
    tag[0] = kTagInt;
    put16(tag + 1, 1);
    tag[3] = static_cast<uint8_t>(kTagIdAvailability);
  }
  put32(tag + 4, 1);
  if (present) {
    memcpy(tag + kAvailabilityTag, tags + before + removed, record.tagsLength - before - removed);
  }
  *availabilityAt = 6 + before + 4;
  *length = total;
  return block;
}
