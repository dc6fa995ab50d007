// SipHash-2-4 over the index's keys.
#include "index/KeyedHash.h"

#include <cstring>
#include <random>

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  // The eight bytes are read little-endian on any host: p[7] ends up as the high byte.
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // m goes into v3 before the two rounds and into v0 after them.
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

KeyedHash::KeyedHash() {
  std::random_device entropy;
  // Each 64-bit key half is built from two draws, since random_device yields unsigned int.
  k0_ = (uint64_t(entropy()) << 32) | entropy();
  k1_ = (uint64_t(entropy()) << 32) | entropy();
}

uint64_t KeyedHash::operator()(const void* bytes, size_t length) const {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  SipState s{k0_ ^ 0x736f6d6570736575ULL, k1_ ^ 0x646f72616e646f6dULL, k0_ ^ 0x6c7967656e657261ULL,
             k1_ ^ 0x7465646279746573ULL};
  // whole is length rounded down to a multiple of 8. For 13 bytes it is 8, leaving 5 bytes.
  const size_t whole = length & ~size_t(7);
  for (size_t i = 0; i < whole; i += 8) s.absorb(load64(in + i));
  // The length's low byte goes on top and the leftover bytes at the bottom. For 13 bytes, bytes
  // 8-12 fill bits 0-39 and 13 fills bits 56-63.
  uint64_t last = uint64_t(length) << 56;
  for (size_t i = whole; i < length; i++) last |= uint64_t(in[i]) << (8 * (i - whole));
  s.absorb(last);
  // Xoring into v2 and then four rounds is the closing step after the last word.
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; i++) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t KeyedHash::of32(uint32_t value) const {
  // The four bytes are spelled out little-endian, so a value hashes the same on any host.
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return (*this)(bytes, sizeof bytes);
}
