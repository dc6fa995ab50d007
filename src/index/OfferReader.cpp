// Offers read from their network bytes.
#include "index/OfferReader.h"

#include <cstring>

#include <algorithm>

#include "index/StoredRecord.h"
#include "records/ClientTag.h"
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

// The smallest compact tag: type, one-byte name, a one-byte value.
constexpr uint64_t kSmallestCompactTag = 3;

// Appends a 32-bit integer tag with a one-byte name: the plain form of the compact integers.
void appendIntTag(std::vector<uint8_t>* out, uint8_t nameByte, uint32_t value) {
  const size_t at = out->size();
  out->resize(at + 8);
  (*out)[at] = kTagInt;
  put16(&(*out)[at + 1], 1);
  (*out)[at + 3] = nameByte;
  put32(&(*out)[at + 4], value);
}

}  // namespace

int OfferReader::copyTag(const uint8_t*& p, const uint8_t* end, Record* record, uint32_t place, uint32_t maxTagLength,
                         bool compact) {
  if (end - p < 2) return -1;
  uint8_t type = p[0];
  bool oneByteName = false;
  if (compact) {
    oneByteName = (type & kCompactNameBit) != 0;
    type &= static_cast<uint8_t>(~kCompactNameBit);
    if (!(type >= kTagHash && type <= kTagBlob) && !isCompactValueType(type)) return -1;
  } else if (type < kTagHash || type > kTagBlob) {
    return -1;
  }
  const uint8_t* name;
  uint32_t nameLength;
  if (oneByteName) {
    name = p + 1;
    nameLength = 1;
    p += 2;
  } else {
    if (end - p < 3) return -1;
    nameLength = read16(p + 1);
    if (nameLength == 0xFFFF || static_cast<size_t>(end - p - 3) < nameLength) return -1;
    name = p + 3;
    p = name + nameLength;
  }
  // A name ends at its first NUL.
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(name, 0, nameLength));
  const uint32_t kept = nul != nullptr ? static_cast<uint32_t>(nul - name) : nameLength;
  const size_t start = tags_.size();
  const uint8_t plainType =
      isCompactValueType(type) ? static_cast<uint8_t>(type >= kTagShortString1 ? kTagString : kTagInt) : type;
  tags_.push_back(plainType);
  tags_.resize(start + 3 + kept);
  put16(&tags_[start + 1], kept);
  memcpy(&tags_[start + 3], name, kept);
  const size_t left = static_cast<size_t>(end - p);
  int written = 1;
  switch (type) {
    case kTagHash:
      if (left < 16) return -1;
      tags_.insert(tags_.end(), p, p + 16);
      p += 16;
      break;
    case kTagString: {
      if (left < 2) return -1;
      const uint32_t length = read16(p);
      if (length == 0xFFFF || left - 2 < length) return -1;
      copyText(p + 2, length);
      p += 2 + length;
      break;
    }
    case kTagInt:
    case kTagFloat:
      if (left < 4) return -1;
      tags_.insert(tags_.end(), p, p + 4);
      p += 4;
      break;
    case kTagBool:
      if (left < 1) return -1;
      tags_.push_back(*p != 0 ? 1 : 0);
      p += 1;
      break;
    case kTagBoolArray: {
      if (left < 2) return -1;
      const uint32_t bits = read16(p);
      const uint32_t bytes = bits != 0 ? bits / 8 + 1 : 0;
      if (left - 2 < bytes) return -1;
      tags_.insert(tags_.end(), p, p + 2 + bytes);
      p += 2 + bytes;
      break;
    }
    case kTagBlob: {
      if (left < 4) return -1;
      const uint32_t length = read32(p);
      if (left - 4 < length) return -1;
      tags_.insert(tags_.end(), p, p + 4 + size_t(length));
      p += 4 + size_t(length);
      break;
    }
    case kTagU16:
      if (left < 2) return -1;
      tags_.resize(tags_.size() + 4);
      put32(&tags_[tags_.size() - 4], read16(p));
      p += 2;
      break;
    case kTagU8:
      if (left < 1) return -1;
      tags_.resize(tags_.size() + 4);
      put32(&tags_[tags_.size() - 4], *p);
      p += 1;
      break;
    case kTagU64: {
      if (left < 8) return -1;
      const uint32_t low = read32(p);
      const uint32_t high = read32(p + 4);
      p += 8;
      tags_.resize(tags_.size() + 4);
      put32(&tags_[tags_.size() - 4], low);
      if (high == 0) break;
      // Beyond 32 bits: a file size keeps its high bits in tag 0x3A; no plain form holds any
      // other such number, and it is left out.
      if (kept == 1 && name[0] == kTagIdSize) {
        appendIntTag(&tags_, static_cast<uint8_t>(kTagIdSizeHigh), high);
        written = 2;
      } else {
        tags_.resize(start);
        return 0;
      }
      break;
    }
    default: {  // a short string
      const uint32_t length = type - kTagShortString1 + 1u;
      if (left < length) return -1;
      copyText(p, length);
      p += length;
      break;
    }
  }
  const uint32_t size = static_cast<uint32_t>(tags_.size() - start);
  if (size > maxTagLength && record->firstLongTag == UINT32_MAX) record->firstLongTag = place;
  if (record->availabilityAt == 0 && kept == 1 && name[0] == kTagIdAvailability) {
    record->availabilityAt = static_cast<uint32_t>(start);
    record->availabilityLength = written == 1 ? size : 8;
    record->availabilityIsInt = plainType == kTagInt;
  }
  return written;
}

void OfferReader::copyText(const uint8_t* text, uint32_t length) {
  // A text ends at its first NUL.
  const uint8_t* stop = static_cast<const uint8_t*>(memchr(text, 0, length));
  const uint32_t kept = stop != nullptr ? static_cast<uint32_t>(stop - text) : length;
  const size_t at = tags_.size();
  tags_.resize(at + 2 + kept);
  put16(&tags_[at], kept);
  memcpy(&tags_[at + 2], text, kept);
}

bool OfferReader::read(const uint8_t* bytes, size_t length, uint32_t maxTagLength, bool compact) {
  tags_.clear();
  records_.clear();
  shortfall_ = 0;
  if (readRecords(bytes, length, maxTagLength, compact)) return true;
  tags_.clear();
  records_.clear();
  shortfall_ = 0;
  return false;
}

bool OfferReader::readRecords(const uint8_t* bytes, size_t length, uint32_t maxTagLength, bool compact) {
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + length;
  if (end - p < 4) return false;
  const uint32_t count = read32(p);
  p += 4;
  // Room for what the bytes can hold, whatever the count says.
  records_.reserve(std::min<uint64_t>(count, static_cast<uint64_t>(end - p) / kSmallestRecord));
  // The plain tags take fewer bytes than the records on the wire; compact tags grow (a one-byte
  // integer to eight), most offers' to less than twice: room made once instead of step by step.
  tags_.reserve(compact ? 2 * length : length);
  const uint64_t smallestTag = compact ? kSmallestCompactTag : kSmallestTag;
  for (uint32_t n = 0; n < count; n++) {
    if (p == end && n > 0) {
      // The bytes end after a whole record: a client that counts files it leaves out. An offer
      // of no record at all that counts some is refused, as it always was.
      shortfall_ = count - n;
      return true;
    }
    if (uint64_t(end - p) < kSmallestRecord) return false;
    Record record{};
    record.firstLongTag = UINT32_MAX;
    memcpy(record.digest, p, 16);
    p += 22;  // digest, client ID and port: the server puts its own
    const uint32_t tags = read32(p);
    p += 4;
    if (uint64_t(tags) * smallestTag > static_cast<uint64_t>(end - p)) return false;
    record.tagsAt = static_cast<uint32_t>(tags_.size());
    tags_.resize(tags_.size() + 4);
    uint32_t kept = 0;
    for (uint32_t t = 0; t < tags; t++) {
      const int written = copyTag(p, end, &record, kept, maxTagLength, compact);
      if (written < 0) return false;
      kept += static_cast<uint32_t>(written);
    }
    put32(&tags_[record.tagsAt], kept);
    record.tagCount = kept;
    record.tagsLength = static_cast<uint32_t>(tags_.size() - record.tagsAt);
    if (record.availabilityAt != 0) record.availabilityAt -= record.tagsAt;
    records_.push_back(record);
  }
  return true;
}

uint8_t* storeOffered(const OfferReader& offer, const OfferReader::Record& record, uint32_t clientId, uint16_t port,
                      uint32_t* length, bool* availabilityLeftOut) {
  const uint8_t* tags = offer.tags(record);
  const bool present = record.availabilityAt != 0;
  // The setter changes an integer tag's value, puts an integer tag in the place of one of another
  // type, and appends one when there is none. When that tag closes the record, the block leaves
  // it out.
  const uint32_t removed = present ? record.availabilityLength : 0;
  const uint32_t before = present ? record.availabilityAt : record.tagsLength;
  const bool leftOut = before + removed == record.tagsLength;
  const uint32_t total = 6 + record.tagsLength - removed + (leftOut ? 0 : kAvailabilityTagBytes);
  uint8_t* block = newStoredBlock(total);
  put32(block, clientId);
  put16(block + 4, port);
  uint8_t* out = block + 6;
  memcpy(out, tags, before);
  if (!present) put32(out, record.tagCount + 1);
  if (!leftOut) {
    writeAvailabilityTag(out + before, 1);
    memcpy(out + before + kAvailabilityTagBytes, tags + before + removed, record.tagsLength - before - removed);
  }
  *length = total;
  *availabilityLeftOut = leftOut;
  return block;
}
