// The blob tag.
#include "records/MetaTagBlob.h"

#include <cstring>

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/memory/tz_malloc.h"

// The record owns value.data, so the block goes with the tag.
MetaTagBlob::~MetaTagBlob() { tz_free(value.data); }

bool MetaTagBlob::toBytes(tz_file* stream) {
  return writeTag(stream, kToBytesError, [this](tz_file* s) {
    write32(s, value.length);
    writeBytes(s, value.data, value.length);
  });
}

// The 32-bit length comes first. readBlock gives null for a length of 0, so an empty blob keeps
// data null, as the field requires.
bool MetaTagBlob::fromValue(tz_file* stream) {
  uint32_t length = stream->read_32();
  // readBlock refuses a length the stream cannot deliver before allocating it; the old bytes go
  // only once the new ones are in.
  uint8_t* data = readBlock(stream, length);
  // The old block is freed only after readBlock has returned, so a read that raises leaves the
  // previous value whole.
  tz_free(value.data);
  value.length = length;
  value.data = data;
  return true;
}

uint32_t MetaTagBlob::byteSize() { return headSize() + 4 + value.length; }

MetaTag* MetaTagBlob::clone() const { return cloneOf(this); }

void* MetaTagBlob::valuePointer() { return &value; }

void MetaTagBlob::setValue(const void* newValue) {
  const Blob* other = static_cast<const Blob*>(newValue);
  if (other == &value) return;
  uint8_t* data = nullptr;
  // A length of 0 allocates nothing and leaves data null; otherwise the copy is made before the
  // old block is freed.
  if (other->length != 0) {
    data = static_cast<uint8_t*>(tz_malloc(other->length));
    memcpy(data, other->data, other->length);
  }
  tz_free(value.data);
  value.length = other->length;
  value.data = data;
}

char* MetaTagBlob::toText(char* buffer, int) const {
  buffer[0] = '\0';
  return buffer;
}
