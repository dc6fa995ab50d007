// Bounded reads and checked writes of record fields.
#include "records/WireFields.h"

#include <cstring>

#include "tzmin/file/tz_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/tz_err.h"

namespace {

const char kSource[] = "records/WireFields";

// Largest piece handed to one readAll (its count is an int) and the first block size on a stream
// without a known end.
const uint32_t kPiece = 1u << 20;
const uint32_t kFirstBlock = 64u * 1024;

// Frees a tz_malloc block unless released.
struct BlockGuard {
  uint8_t* block;
  ~BlockGuard() { tz_free(block); }
};

}  // namespace

bool exceedsRemaining(tz_file* stream, uint64_t count) {
  int64_t left = stream->remaining();
  return left >= 0 && count > uint64_t(left);
}

void requireRemaining(tz_file* stream, uint64_t count) {
  if (exceedsRemaining(stream, count)) tz_raise_error(kSource, __LINE__, "readAll error");
}

void readWireString(tz_file* stream, tz_string* out) {
  uint16_t length = stream->read_16();
  if (length == 0xFFFF) tz_raise_error(kSource, __LINE__, "read string error");
  requireRemaining(stream, length);
  // Names and most texts are short: read them on the stack, so the only allocation is the
  // string's own copy.
  char small[256];
  if (length < sizeof small) {
    stream->readAll(small, length);
    small[length] = '\0';
    *out = tz_string(small);
    return;
  }
  BlockGuard guard{static_cast<uint8_t*>(tz_malloc(size_t(length) + 1))};
  stream->readAll(guard.block, length);
  guard.block[length] = '\0';
  *out = tz_string(reinterpret_cast<char*>(guard.block));
}

uint8_t* readBlock(tz_file* stream, uint32_t length) {
  if (length == 0) return nullptr;
  requireRemaining(stream, length);
  bool knownEnd = stream->remaining() >= 0;
  uint32_t capacity = knownEnd || length <= kFirstBlock ? length : kFirstBlock;
  BlockGuard guard{static_cast<uint8_t*>(tz_malloc(capacity))};
  uint32_t done = 0;
  while (done < length) {
    if (done == capacity) {
      capacity = length - capacity > capacity ? capacity * 2 : length;
      guard.block = static_cast<uint8_t*>(tz_realloc(guard.block, capacity));
    }
    uint32_t piece = capacity - done < kPiece ? capacity - done : kPiece;
    stream->readAll(guard.block + done, int(piece));
    done += piece;
  }
  uint8_t* block = guard.block;
  guard.block = nullptr;
  return block;
}

void writeBytes(tz_file* stream, const void* data, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    int piece = count < kPiece ? int(count) : int(kPiece);
    if (stream->write(p, piece) != piece) tz_raise_error(kSource, __LINE__, "write error");
    p += piece;
    count -= uint32_t(piece);
  }
}

void write8(tz_file* stream, uint8_t value) {
  if (stream->write_8(value) != 1) tz_raise_error(kSource, __LINE__, "write error");
}

void write16(tz_file* stream, uint16_t value) {
  if (stream->write_16(value) != 2) tz_raise_error(kSource, __LINE__, "write error");
}

void write32(tz_file* stream, uint32_t value) {
  if (stream->write_32(value) != 4) tz_raise_error(kSource, __LINE__, "write error");
}
