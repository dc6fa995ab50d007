// The string tag.
#include "records/MetaTagString.h"

#include <cstring>

#include "records/WireFields.h"
#include "tzmin/string/tz_wire_string.h"

bool MetaTagString::toBytes(tz_file* stream) {
  return writeTag(stream, "**TZ error in MetaTagString::toBytes()\n",
                  [this](tz_file* s) { writeString(s, value.text()); });
}

bool MetaTagString::fromValue(tz_file* stream) {
  // readWireString raises tz_err on a length of 0xFFFF or on short input. It assigns value only
  // after the whole text is read, so a failed read leaves the old text.
  readWireString(stream, &value);
  return true;
}

uint32_t MetaTagString::byteSize() { return headSize() + 2 + uint32_t(value.length()); }

MetaTag* MetaTagString::clone() const { return cloneOf(this); }

void* MetaTagString::valuePointer() { return const_cast<char*>(value.text()); }

void MetaTagString::setValue(const void* newValue) { value = tz_string(static_cast<const char*>(newValue)); }

char* MetaTagString::toText(char* buffer, int size) const {
  const char* text = value.c_str();
  // At most size - 1 bytes are copied: "hello world" into a 6-byte buffer gives "hello".
  size_t length = strnlen(text, size_t(size - 1));
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}
