// The hash tag.
#include "records/MetaTagHash.h"

#include <cstring>

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"

bool MetaTagHash::toBytes(tz_file* stream) {
  return writeTag(stream, kToBytesError, [this](tz_file* s) { writeBytes(s, value.bytes, 16); });
}

bool MetaTagHash::fromValue(tz_file* stream) {
  stream->readAll(value.bytes, 16);
  return true;
}

uint32_t MetaTagHash::byteSize() { return headSize() + 16; }

MetaTag* MetaTagHash::clone() const { return cloneOf(this); }

// Points at the 16 bytes themselves, which is what setValue copies from, so cloneOf works through
// these two methods.
void* MetaTagHash::valuePointer() { return value.bytes; }

void MetaTagHash::setValue(const void* newValue) { memcpy(value.bytes, newValue, 16); }

char* MetaTagHash::toText(char* buffer, int size) const {
  char text[kMD4HexLength + 1];
  writeHex(value, text);
  // The hex text is cut to size - 1 characters: a 10-byte buffer gets the first 9 digits and a
  // NUL, and a 64-byte one gets all 32.
  int length = size - 1 < kMD4HexLength ? size - 1 : kMD4HexLength;
  memcpy(buffer, text, size_t(length));
  buffer[length] = '\0';
  return buffer;
}
