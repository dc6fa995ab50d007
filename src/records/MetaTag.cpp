// The common part of every tag, the factory and the tag reader.
#include "records/MetaTag.h"

#include <cstring>

#include "records/MetaTagBlob.h"
#include "records/MetaTagBool.h"
#include "records/MetaTagBoolArray.h"
#include "records/MetaTagFloat.h"
#include "records/MetaTagHash.h"
#include "records/MetaTagInt.h"
#include "records/MetaTagString.h"
#include "records/SpecialTagTable.h"
#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/string/tz_wire_string.h"

// This is the failure text that toBytes hands to writeTag.
const char MetaTag::kToBytesError[] = "**TZ error in MetaTag::toBytes()\n";

namespace {

// The name written for a tag without a name; read back, it gives no name again.
const char kNoName[] = "n";

}  // namespace

// A tag's network form is its byte form.
bool MetaTag::toNetwork(tz_file* stream) { return toBytes(stream); }

bool MetaTag::fromNetwork(tz_file* stream) {
  try {
    return fromBytes(stream);
  } catch (const tz_err&) {
    return false;
  }
}

// A tag's disk form is the same as its network form.
bool MetaTag::fromDisk(tz_file* stream) { return fromNetwork(stream); }

bool MetaTag::toBytes(tz_file* stream) {
  // The lambda passed to writeTag writes nothing to the stream.
  return writeTag(stream, kToBytesError, [](tz_file*) {});
}

void MetaTag::writeHead(tz_file* stream) {
  write8(stream, uint8_t(type));
  // An unnamed tag writes kNoName, which readName turns back into no name.
  writeString(stream, name.text() != nullptr ? name.text() : kNoName);
}

bool MetaTag::fromBytes(tz_file* stream) {
  // The type byte has already been read by readTag, so the stream starts at the name; fromValue
  // then reads the value for the tag's type.
  readName(stream);
  return fromValue(stream);
}

void MetaTag::readName(tz_file* stream) {
  readWireString(stream, &name);
  const char* text = name.c_str();
  // The name "n" gives no name and id 0; an empty or one-byte name gives its byte as the id, so
  // the byte 5 gives tagId 5; any longer name gives 0.
  if (strcmp(text, kNoName) == 0) {
    name = tz_string();
    tagId = 0;
  } else if (text[0] == '\0' || text[1] == '\0') {
    // A name of one byte (or none) is a special tag id; bytes above 127 give negative ids,
    // which never index the special tag table.
    tagId = int8_t(text[0]);
  } else {
    tagId = 0;
  }
}

uint32_t MetaTag::headSize() const {
  // This is 3 bytes plus the name's length; an unnamed tag counts the one byte of kNoName, so the
  // name "abc" gives 6.
  return 3 + (name.text() != nullptr ? uint32_t(strlen(name.text())) : 1);
}

const char* MetaTag::displayName() const {
  // specialTag gives null for ids outside its table, including 0 and negative ids, so ordinary
  // tags show their own name.
  const SpecialTag* special = specialTag(tagId);
  return special != nullptr ? special->displayName : name.c_str();
}

MetaTag* makeTag(uint32_t type, const char* name, const void* value) {
  MetaTag* tag;
  switch (type) {
    case kTagHash:
      tag = new MetaTagHash();
      break;
    case kTagString:
      tag = new MetaTagString();
      break;
    case kTagInt:
      tag = new MetaTagInt();
      break;
    case kTagFloat:
      tag = new MetaTagFloat();
      break;
    case kTagBool:
      tag = new MetaTagBool();
      break;
    case kTagBoolArray:
      tag = new MetaTagBoolArray();
      break;
    case kTagBlob:
      tag = new MetaTagBlob();
      break;
    default:
      tz_default_log().print("ERROR: unknown type MetaTag::makeTag() %d\n", int(type));
      return nullptr;
  }
  // The name and the value are optional; readTagOfType passes neither and fills the tag from the
  // stream.
  if (name != nullptr) tag->name = tz_string(name);
  if (value != nullptr) tag->setValue(value);
  return tag;
}

MetaTag* makeTagById(int id, const void* value) {
  const SpecialTag* special = specialTag(id);
  if (special == nullptr) return nullptr;
  // special is not null here, so its type is one the table knows.
  MetaTag* tag = makeTag(special->type, special->name, value);
  // tagId is set after makeTag, which sets only the name and the value.
  tag->tagId = id;
  return tag;
}

// A tz_err from read_8 on an exhausted stream is not caught here; callers catch it.
MetaTag* readTag(tz_file* stream) { return readTagOfType(stream, stream->read_8()); }

MetaTag* readTagOfType(tz_file* stream, uint8_t type) {
  // For an unknown type, makeTag gives null, the code goes on to the log line below, and deleting
  // null does nothing.
  MetaTag* tag = makeTag(type, nullptr, nullptr);
  if (tag != nullptr) {
    try {
      if (tag->fromBytes(stream)) return tag;
    } catch (const tz_err&) {
      // A tz_err from a short name or value deletes the tag and returns null without the log line.
      delete tag;
      return nullptr;
    }
  }
  // This is reached for an unknown type or when fromBytes returns false.
  tz_default_log().print("error in tag from bytes\n");
  delete tag;
  return nullptr;
}
