// Integer tag comparisons.
#include "index/SN_IntTagCompare.h"

#include <cstdio>
#include <cstring>

#include "records/Meta.h"
#include "records/MetaTagInt.h"
#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/string/tz_wire_string.h"
#include "tzmin/tz_log_sink.h"

namespace {
// The text of each operator, by op.
const char* const kOpTexts[] = {"=", ">", "<", ">=", "<=", "!="};
}  // namespace

SearchNode* SN_IntTagCompare::clone() const { return new SN_IntTagCompare(tagName.c_str(), op, value); }

bool SN_IntTagCompare::matches(const Meta* record) const {
  const uint32_t wanted = static_cast<uint32_t>(value);
  const char* name = tagName.c_str();
  tz_link* cursor = nullptr;
  while (const MetaTag* tag = static_cast<const MetaTag*>(record->tags.next(cursor))) {
    if (tag->type != kTagInt || tag->name.text() == nullptr || strcmp(tag->name.text(), name) != 0) continue;
    const uint32_t have = static_cast<const MetaTagInt*>(tag)->value;
    bool satisfied;
    switch (op) {
      case kCompareEqual:
        satisfied = have == wanted;
        break;
      case kCompareGreater:
        satisfied = have > wanted;
        break;
      case kCompareLess:
        satisfied = have < wanted;
        break;
      case kCompareGreaterOrEqual:
        satisfied = have >= wanted;
        break;
      case kCompareLessOrEqual:
        satisfied = have <= wanted;
        break;
      case kCompareNotEqual:
        satisfied = have != wanted;
        break;
      default:
        if (!reported_.exchange(true, std::memory_order_relaxed)) {
          tz_default_log().print("Unknown Operation in SN_IntTagCompare");
        }
        satisfied = false;
        break;
    }
    if (satisfied) return true;
  }
  return false;
}

SearchNode* SN_IntTagCompare::extractKeyword(tz_string& /*keyword*/) { return this; }

bool SN_IntTagCompare::toNetwork(tz_file* stream) const {
  write8(stream, kind);
  write32(stream, static_cast<uint32_t>(value));
  write8(stream, static_cast<uint8_t>(op));
  writeString(stream, tagName.c_str());
  return true;
}

bool SN_IntTagCompare::fromNetwork(tz_file* stream, SearchParse& /*parse*/) {
  value = static_cast<int32_t>(stream->read_32());
  op = stream->read_8();
  readWireString(stream, &tagName);
  return true;
}

uint32_t SN_IntTagCompare::byteSize() const { return 8 + tagName.length(); }

void SN_IntTagCompare::toText(std::string& buffer) const {
  buffer += tagName.c_str();
  buffer += op < sizeof kOpTexts / sizeof kOpTexts[0] ? kOpTexts[op] : "ER";
  char number[16];
  snprintf(number, sizeof number, "%d", value);
  buffer += number;
}

bool SN_IntTagCompare::requiredGrams(GramMask* /*need*/) const { return op <= kCompareNotEqual; }
