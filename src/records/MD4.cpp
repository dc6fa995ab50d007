// MD4 as RFC 1320 describes it: 64-byte blocks, three rounds of sixteen steps, little-endian words.
#include "records/MD4.h"

#include <cstdio>
#include <cstring>

namespace {

// Every shift passed in is one of the constants 3 to 19, never 0 or 32, so both shifts stay in
// range.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
// F takes y's bits where x has a 1 and z's bits elsewhere; G is the bitwise majority of its three
// inputs; H is their parity.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// The word is assembled least significant byte first, so the result does not depend on the host's
// byte order.
inline uint32_t loadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void storeLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

void MD4::reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  byteCount_ = 0;
}

// Called with pending_ once it is full, or with a whole block taken straight from the caller's
// data.
void MD4::transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = loadLE32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  // Round 1: words in order.
  static const int s1[4] = {3, 7, 11, 19};
  // Each group of four steps uses words i to i+3, so the four passes consume words 0 to 15 in
  // order.
  for (int i = 0; i < 16; i += 4) {
    a = rotl(a + F(b, c, d) + x[i + 0], s1[0]);
    d = rotl(d + F(a, b, c) + x[i + 1], s1[1]);
    c = rotl(c + F(d, a, b) + x[i + 2], s1[2]);
    b = rotl(b + F(c, d, a) + x[i + 3], s1[3]);
  }
  // Round 2: words by columns.
  static const int s2[4] = {3, 5, 9, 13};
  // Pass i takes words i, i+4, i+8 and i+12: column i of the words laid out four to a row.
  for (int i = 0; i < 4; i++) {
    a = rotl(a + G(b, c, d) + x[i + 0] + 0x5a827999, s2[0]);
    d = rotl(d + G(a, b, c) + x[i + 4] + 0x5a827999, s2[1]);
    c = rotl(c + G(d, a, b) + x[i + 8] + 0x5a827999, s2[2]);
    b = rotl(b + G(c, d, a) + x[i + 12] + 0x5a827999, s2[3]);
  }
  // Round 3: words in bit-reversed order.
  static const int s3[4] = {3, 9, 11, 15};
  static const int order3[4] = {0, 2, 1, 3};
  // order3 gives i = 0, 2, 1, 3, and each pass takes i, i+8, i+4, i+12; the first pass uses words
  // 0, 8, 4, 12.
  for (int j = 0; j < 4; j++) {
    int i = order3[j];
    a = rotl(a + H(b, c, d) + x[i + 0] + 0x6ed9eba1, s3[0]);
    d = rotl(d + H(a, b, c) + x[i + 8] + 0x6ed9eba1, s3[1]);
    c = rotl(c + H(d, a, b) + x[i + 4] + 0x6ed9eba1, s3[2]);
    b = rotl(b + H(c, d, a) + x[i + 12] + 0x6ed9eba1, s3[3]);
  }

  // Adding the block's result to the previous state chains each block onto the ones before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void MD4::update(const void* data, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // This is worked out from the count before this call; for example, after 70 bytes, 6 are waiting
  // in pending_.
  size_t used = size_t(byteCount_ % 64);
  byteCount_ += count;
  if (used != 0) {
    size_t take = 64 - used;
    // If these bytes cannot fill the partial block they are only stored; no block is hashed.
    if (count < take) {
      memcpy(pending_ + used, p, count);
      return;
    }
    memcpy(pending_ + used, p, take);
    transform(pending_);
    p += take;
    count -= take;
  }
  // Whole blocks are hashed in place without copying; a tail of under 64 bytes waits in pending_
  // for the next update or finish.
  for (; count >= 64; p += 64, count -= 64) transform(p);
  if (count != 0) memcpy(pending_, p, count);
}

void MD4::finish(MD4Hash* out) {
  uint8_t lengthBytes[8];
  // The length is taken before the padding is fed, because update also counts the padding bytes in
  // byteCount_.
  uint64_t bits = byteCount_ * 8;
  storeLE32(lengthBytes, uint32_t(bits));
  storeLE32(lengthBytes + 4, uint32_t(bits >> 32));

  // A single 1 bit, then zeros up to 56 bytes modulo 64, then the length.
  static const uint8_t padding[64] = {0x80};
  size_t used = size_t(byteCount_ % 64);
  // With 10 bytes fed, 46 padding bytes bring the total to 56; with 60 bytes fed, 120 - 60 = 60
  // bring it to 120. The 8 length bytes then end exactly on a block boundary.
  update(padding, used < 56 ? 56 - used : 120 - used);
  update(lengthBytes, 8);

  // After the length the count is a multiple of 64, so pending_ is empty and state_ holds the
  // final digest.
  for (int i = 0; i < 4; i++) storeLE32(out->bytes + 4 * i, state_[i]);
}

MD4Hash md4Bytes(const void* data, size_t count) {
  MD4 md4;
  md4.update(data, count);
  MD4Hash result;
  md4.finish(&result);
  return result;
}

bool md4File(const char* fileName, MD4Hash* out) {
  FILE* file = fopen(fileName, "rb");
  if (file == nullptr) return false;
  MD4 md4;
  uint8_t buffer[8192];  // small: worker threads run on 50 KB stacks
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) != 0) md4.update(buffer, got);
  // fread returns 0 both at end of file and on error; ferror tells the two apart, so a failed read
  // never yields a digest.
  bool ok = ferror(file) == 0;
  fclose(file);
  if (ok) md4.finish(out);
  return ok;
}
