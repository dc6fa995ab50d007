// Fixed-size bit array with its stream encoding (see BoolArray.h).
#include "tzmin/BoolArray.h"

#include <string.h>

#include "tzmin/file/tz_file.h"
#include "tzmin/memory/tz_malloc.h"

BoolArray::BoolArray(int32_t count) { resize(count); }

BoolArray::~BoolArray() { tz_free(bits); }

void BoolArray::setAll(bool value) {
  if (bits) memset(bits, value ? 0xFF : 0x00, (size_t)byteCount());
}

void BoolArray::resize(int32_t count) {
  // The stream form carries a 16-bit count: an array that could not be
  // written back as it is is never made.
  if (count < 0) count = 0;
  if (count > maxBits) count = maxBits;
  tz_free(bits);
  bits = nullptr;
  bitCount = count;
  if (count) {
    bits = static_cast<uint8_t*>(tz_malloc((size_t)byteCount()));
    memset(bits, 0, (size_t)byteCount());
  }
}

void BoolArray::copyFrom(const BoolArray& other) {
  if (&other == this) return;
  resize(other.bitCount);
  if (bits) memcpy(bits, other.bits, (size_t)byteCount());
}

void BoolArray::toText(char* buffer) const {
  for (int32_t i = 0; i < bitCount; i++) buffer[i] = get(i) ? '1' : '0';
  buffer[bitCount] = '\0';
}

int BoolArray::encodedSize() const { return 2 + byteCount(); }

void BoolArray::write(tz_file* stream) const {
  stream->write_16((uint16_t)bitCount);
  if (bits) stream->write(bits, byteCount());
}

void BoolArray::read(tz_file* stream) {
  resize(stream->read_16());
  // The whole buffer or a tz_err: a truncated encoding is refused rather
  // than taken with its missing bits as zeros.
  if (bits) stream->readAll(bits, byteCount());
}
