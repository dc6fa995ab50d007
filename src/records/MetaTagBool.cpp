// The bool tag.
#include "records/MetaTagBool.h"

#include <cstdio>

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"

bool MetaTagBool::toBytes(tz_file* stream) {
  return writeTag(stream, kToBytesError, [this](tz_file* s) { write8(s, value ? 1 : 0); });
}

bool MetaTagBool::fromValue(tz_file* stream) {
  value = stream->read_8() != 0;
  return true;
}

uint32_t MetaTagBool::byteSize() { return headSize() + 1; }

MetaTag* MetaTagBool::clone() const { return cloneOf(this); }

void* MetaTagBool::valuePointer() { return &value; }

// Read as a byte: whatever non-zero byte the caller's value holds is true.
void MetaTagBool::setValue(const void* newValue) { value = *static_cast<const uint8_t*>(newValue) != 0; }

char* MetaTagBool::toText(char* buffer, int size) const {
  snprintf(buffer, size_t(size), "%s", value ? "true" : "false");
  return buffer;
}
