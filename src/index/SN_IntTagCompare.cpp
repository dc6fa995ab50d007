// Integer tag comparisons.
#include "index/SN_IntTagCompare.h"

#include <cstdio>
#include <cstring>

#include "index/StoredRecord.h"
#include "records/Meta.h"
#include "records/ClientTag.h"
#include "records/MetaTagInt.h"
#include "records/SpecialTagTable.h"
#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/string/tz_wire_string.h"
#include "tzmin/tz_log_sink.h"

namespace {
// The text of each operator, by op.
const char* const kOpTexts[] = {"=", ">", "<", ">=", "<=", "!="};

// The high 32 bits of the file size that a record of objects holds: its first integer tag 0x3A,
// else 0 (a file below 4 GiB).
uint64_t sizeHighOf(const Meta* record) {
  // The name is the one id byte and a NUL, so strcmp takes only a tag named exactly that byte.
  const char highName[2] = {static_cast<char>(kTagIdSizeHigh), '\0'};
  tz_link* cursor = nullptr;
  // The first integer tag of that name decides; a tag of another type with the same name is passed
  // over.
  while (const MetaTag* tag = static_cast<const MetaTag*>(record->tags.next(cursor))) {
    if (tag->type == kTagInt && tag->name.text() != nullptr && strcmp(tag->name.text(), highName) == 0) {
      return static_cast<const MetaTagInt*>(tag)->value;
    }
  }
  return 0;
}

}  // namespace

SearchNode* SN_IntTagCompare::clone() const {
  // The constructor chosen keeps the kind; the clone's unknown-op report starts unprinted.
  if (kind == kNodeInt64TagCompare) return new SN_IntTagCompare(tagName.c_str(), op, value64);
  return new SN_IntTagCompare(tagName.c_str(), op, value);
}

bool SN_IntTagCompare::onSize() const {
  const char* name = tagName.c_str();
  // A longer name that merely starts with the Size id byte does not count.
  return name[0] == static_cast<char>(kTagIdSize) && name[1] == '\0';
}

bool SN_IntTagCompare::matches(const Meta* record) const {
  // Every `Size` tag is the low half of a size whose high half is the record's.
  const uint64_t high = onSize() ? sizeHighOf(record) << 32 : 0;
  const char* name = tagName.c_str();
  tz_link* cursor = nullptr;
  while (const MetaTag* tag = static_cast<const MetaTag*>(record->tags.next(cursor))) {
    if (tag->type != kTagInt || tag->name.text() == nullptr || strcmp(tag->name.text(), name) != 0) continue;
    // One satisfying tag is enough; a record with no integer tag of the name gives false.
    if (satisfiedBy(high | static_cast<const MetaTagInt*>(tag)->value)) return true;
  }
  return false;
}

bool SN_IntTagCompare::matches(const RecordView& record) const {
  const uint64_t high = onSize() ? uint64_t(record.sizeHigh()) << 32 : 0;
  const char* name = tagName.c_str();
  const size_t nameLength = strlen(name);
  uint32_t at = 0;
  StoredTag tag;
  while (record.next(&at, &tag)) {
    if (tag.type != kTagInt || !tag.named(name, nameLength)) continue;
    // The value's four bytes are little-endian.
    const uint32_t have = uint32_t(tag.value[0]) | (uint32_t(tag.value[1]) << 8) | (uint32_t(tag.value[2]) << 16) |
                          (uint32_t(tag.value[3]) << 24);
    // For a 5 GiB file, sizeHigh 1 and Size 1073741824 give 4294967296 | 1073741824 = 5368709120.
    if (satisfiedBy(high | have)) return true;
  }
  return false;
}

bool SN_IntTagCompare::satisfiedBy(uint64_t have) const {
  // The 32-bit number widens as unsigned: a value of -1 compares as 4294967295.
  const uint64_t wanted = limit();
  switch (op) {
    case kCompareEqual:
      return have == wanted;
    case kCompareGreater:
      return have > wanted;
    case kCompareLess:
      return have < wanted;
    case kCompareGreaterOrEqual:
      return have >= wanted;
    case kCompareLessOrEqual:
      return have <= wanted;
    case kCompareNotEqual:
      return have != wanted;
    default:
      // exchange tells whether the flag was already set, so only the first matching thread prints.
      if (!reported_.exchange(true, std::memory_order_relaxed)) {
        tz_default_log().print("Unknown Operation in SN_IntTagCompare");
      }
      return false;
  }
}

SearchNode* SN_IntTagCompare::extractKeyword(tz_string& /*keyword*/) { return this; }

bool SN_IntTagCompare::toNetwork(tz_file* stream) const {
  write8(stream, kind);
  if (kind == kNodeInt64TagCompare) {
    // Low word first, as fromNetwork reads it back.
    write32(stream, static_cast<uint32_t>(value64));
    write32(stream, static_cast<uint32_t>(value64 >> 32));
  } else {
    write32(stream, static_cast<uint32_t>(value));
  }
  write8(stream, static_cast<uint8_t>(op));
  writeString(stream, tagName.c_str());
  return true;
}

bool SN_IntTagCompare::fromNetwork(tz_file* stream, SearchParse& /*parse*/) {
  if (kind == kNodeInt64TagCompare) {
    // The low word is read in a statement of its own: in one expression the two reads could happen
    // in either order.
    const uint64_t low = stream->read_32();
    value64 = low | uint64_t(stream->read_32()) << 32;
  } else {
    value = static_cast<int32_t>(stream->read_32());
  }
  // Kept as read even when no operator has that value; the node then matches nothing.
  op = stream->read_8();
  readWireString(stream, &tagName);
  return true;
}

uint32_t SN_IntTagCompare::byteSize() const {
  // Matches toNetwork: kind byte, 4- or 8-byte number, op byte, then the name, counted as two
  // bytes plus its length.
  return (kind == kNodeInt64TagCompare ? 12 : 8) + tagName.length();
}

void SN_IntTagCompare::toText(std::string& buffer) const {
  buffer += tagName.c_str();
  // An op past the table prints as ER instead of reading beyond kOpTexts.
  buffer += op < sizeof kOpTexts / sizeof kOpTexts[0] ? kOpTexts[op] : "ER";
  char number[24];
  if (kind == kNodeInt64TagCompare) {
    snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(value64));
  } else {
    // The 32-bit kind prints signed, so a number matched as 4294967295 shows as -1.
    snprintf(number, sizeof number, "%d", value);
  }
  buffer += number;
}

// False only for an op above kCompareNotEqual, which can never match.
bool SN_IntTagCompare::requiredGrams(GramMask* /*need*/) const { return op <= kCompareNotEqual; }
