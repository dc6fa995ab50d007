// Tags as clients send them; see ClientTag.h.
#include "records/ClientTag.h"

#include "records/MetaTag.h"
#include "records/MetaTagInt.h"
#include "records/MetaTagString.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/tz_err.h"

namespace {

// The plain tag that holds a value of type: a 32-bit integer for the compact integers, a string
// for the short strings, else the class of the plain type (null when there is none).
MetaTag* plainTagFor(uint8_t type) {
  if (type == kTagU16 || type == kTagU8 || type == kTagU64) return new MetaTagInt();
  if (type >= kTagShortString1 && type <= kTagShortString16) return new MetaTagString();
  return makeTag(type, nullptr, nullptr);
}

// Reads a value of one of the compact types into tag (made by plainTagFor).
void readCompactValue(tz_file* stream, uint8_t type, MetaTag* tag, uint32_t* high) {
  if (type >= kTagShortString1 && type <= kTagShortString16) {
    // Up to the first NUL, as a plain string tag keeps its text.
    char text[kTagShortString16 - kTagShortString1 + 2] = {};
    stream->readAll(text, type - kTagShortString1 + 1);
    static_cast<MetaTagString*>(tag)->value = tz_string(text);
    return;
  }
  uint32_t value;
  if (type == kTagU16) {
    value = stream->read_16();
  } else if (type == kTagU8) {
    value = stream->read_8();
  } else {
    value = stream->read_32();
    *high = stream->read_32();
  }
  static_cast<MetaTagInt*>(tag)->value = value;
}

// Gives tag the one-byte name as a plain tag read with that one-byte name would have it.
void setOneByteName(MetaTag* tag, uint8_t nameByte) {
  if (nameByte == 'n') {
    tag->name = tz_string();  // the name written for a tag without one
    tag->tagId = 0;
    return;
  }
  const char name[2] = {static_cast<char>(nameByte), '\0'};
  tag->name = tz_string(name);
  tag->tagId = static_cast<int8_t>(nameByte);
}

}  // namespace

MetaTag* readClientTag(tz_file* stream, bool compact, uint32_t* high) {
  *high = 0;
  const uint8_t typeByte = stream->read_8();
  if (!compact) return readTagOfType(stream, typeByte);
  const bool oneByteName = (typeByte & kCompactNameBit) != 0;
  const uint8_t type = typeByte & static_cast<uint8_t>(~kCompactNameBit);
  if (!oneByteName && !isCompactValueType(type)) return readTagOfType(stream, type);
  MetaTag* tag = plainTagFor(type);  // reports an unknown type
  if (tag == nullptr) {
    tz_default_log().print("error in tag from bytes\n");
    return nullptr;
  }
  try {
    if (oneByteName) {
      setOneByteName(tag, stream->read_8());
    } else {
      tag->readName(stream);
    }
    if (isCompactValueType(type)) {
      readCompactValue(stream, type, tag, high);
    } else if (!tag->fromValue(stream)) {
      tz_default_log().print("error in tag from bytes\n");
      delete tag;
      return nullptr;
    }
  } catch (const tz_err&) {
    delete tag;  // short input: silent, as readTag
    return nullptr;
  }
  return tag;
}
