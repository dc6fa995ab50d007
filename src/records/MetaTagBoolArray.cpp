// The bool array tag.
#include "records/MetaTagBoolArray.h"

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"

namespace {

// Bytes of bits that follow the count: none for 0 bits, else count/8 + 1.
uint32_t bitBytes(int32_t bitCount) { return bitCount != 0 ? uint32_t(bitCount) / 8 + 1 : 0; }

}  // namespace

// Bits follow only for a non-zero count. For 20 bits, bitBytes gives 20/8 + 1 = 3 bytes, and for
// 16 bits it also gives 3, not 2.
bool MetaTagBoolArray::toBytes(tz_file* stream) {
  return writeTag(stream, kToBytesError, [this](tz_file* s) {
    write16(s, uint16_t(value.bitCount));
    if (value.bitCount != 0) writeBytes(s, value.bits, bitBytes(value.bitCount));
  });
}

bool MetaTagBoolArray::fromValue(tz_file* stream) {
  uint16_t bitCount = stream->read_16();
  // The bytes are checked against the stream before resize, so a count the stream cannot deliver
  // raises before the array is resized.
  requireRemaining(stream, bitBytes(bitCount));
  value.resize(bitCount);
  if (bitCount != 0) stream->readAll(value.bits, int(bitBytes(bitCount)));
  return true;
}

// The size is 2 bytes of count plus the bit bytes: 0 bits add nothing, and 9 bits add 2.
uint32_t MetaTagBoolArray::byteSize() { return headSize() + 2 + bitBytes(value.bitCount); }

MetaTag* MetaTagBoolArray::clone() const { return cloneOf(this); }

void* MetaTagBoolArray::valuePointer() { return &value; }

void MetaTagBoolArray::setValue(const void* newValue) {
  const BoolArray* other = static_cast<const BoolArray*>(newValue);
  if (other != &value) value.copyFrom(*other);
}

char* MetaTagBoolArray::toText(char* buffer, int) const {
  buffer[0] = '\0';
  return buffer;
}
