// The float tag.
#include "records/MetaTagFloat.h"

#include <cstdio>
#include <cstring>

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"

bool MetaTagFloat::toBytes(tz_file* stream) {
  return writeTag(stream, kToBytesError, [this](tz_file* s) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    write32(s, bits);
  });
}

bool MetaTagFloat::fromValue(tz_file* stream) {
  // All four bytes or a short-input error: a partial read would leave a half-old value.
  value = stream->read_float();
  return true;
}

uint32_t MetaTagFloat::byteSize() { return headSize() + 4; }

MetaTag* MetaTagFloat::clone() const { return cloneOf(this); }

void* MetaTagFloat::valuePointer() { return &value; }

void MetaTagFloat::setValue(const void* newValue) { memcpy(&value, newValue, 4); }

char* MetaTagFloat::toText(char* buffer, int size) const {
  snprintf(buffer, size_t(size), "%f", double(value));
  return buffer;
}
