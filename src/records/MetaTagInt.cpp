// The integer tag.
#include "records/MetaTagInt.h"

#include <cstdio>
#include <cstring>

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"

bool MetaTagInt::toBytes(tz_file* stream) {
  return writeTag(stream, kToBytesError, [this](tz_file* s) { write32(s, value); });
}

bool MetaTagInt::fromValue(tz_file* stream) {
  value = stream->read_32();
  return true;
}

uint32_t MetaTagInt::byteSize() { return headSize() + 4; }

MetaTag* MetaTagInt::clone() const { return cloneOf(this); }

void* MetaTagInt::valuePointer() { return &value; }

// Four raw bytes are copied, so the caller's value may be any 4-byte integer in host order, signed
// or not.
void MetaTagInt::setValue(const void* newValue) { memcpy(&value, newValue, 4); }

char* MetaTagInt::toText(char* buffer, int size) const {
  // The unsigned value is shown as signed: 4294967295 prints as -1, and 2147483648 as -2147483648.
  snprintf(buffer, size_t(size), "%d", int32_t(value));
  return buffer;
}
