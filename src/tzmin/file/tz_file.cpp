// Typed little-endian reads and writes shared by every stream.
#include "tzmin/file/tz_file.h"

#include <cstring>

#include "tzmin/tz_err.h"

namespace {

// This name is passed with a per-read line number to tz_raise_error.
const char kFileSource[] = "tzmin\\file\\file";

// Reads until count bytes arrived or a read gives nothing; returns the bytes read.
int readFully(tz_file* stream, uint8_t* buffer, int count) {
  // The loop stops on 0 as well as negative. A socket that has nothing ready therefore ends the
  // read short, and the typed reads raise.
  int got = 0;
  while (got < count) {
    int n = stream->read(buffer + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

void tz_file::flush() {}

void* tz_file::map(uint32_t, uint32_t, int) { return nullptr; }

bool tz_file::unmap(void*, uint32_t) { return false; }

tz_file::~tz_file() {}

int64_t tz_file::remaining() { return -1; }

uint8_t tz_file::read_8() {
  uint8_t b = 0;
  if (readFully(this, &b, 1) != 1) tz_raise_error(kFileSource, 33, "read_8 error");
  return b;
}

uint16_t tz_file::read_16() {
  uint8_t b[2];
  if (readFully(this, b, 2) != 2) tz_raise_error(kFileSource, 79, "read_16 error");
  // The bytes are assembled low byte first. For example, 0x34 then 0x12 give 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t tz_file::read_32() {
  uint8_t b[4];
  if (readFully(this, b, 4) != 4) tz_raise_error(kFileSource, 92, "read_32 error");
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

float tz_file::read_float() {
  // memcpy reinterprets the four bytes as a float without breaking aliasing rules.
  uint32_t bits = read_32();
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// A count of zero or less reads nothing and raises nothing.
void tz_file::readAll(void* buffer, int count) {
  if (count <= 0) return;
  if (readFully(this, static_cast<uint8_t*>(buffer), count) != count) {
    tz_raise_error(kFileSource, 44, "readAll error");
  }
}

// Writes are not retried. A short or -1 result goes back to the caller unchanged.
int tz_file::write_8(uint8_t value) { return write(&value, 1); }

int tz_file::write_16(uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return write(b, 2);
}

int tz_file::write_32(uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return write(b, 4);
}

int tz_file::write_float(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return write_32(bits);
}
