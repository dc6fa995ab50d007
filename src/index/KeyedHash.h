// A keyed hash (SipHash-2-4 with a random 128-bit key drawn when the hash is made) for the index's
// tables, so that clients cannot choose keys that crowd one bucket: without the key, which never
// leaves the process, where a key lands cannot be predicted.
// Immutable after construction; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class KeyedHash {
 public:
  // Draws a random key from the system's entropy source.
  KeyedHash();
  // A fixed key (for checking the function against known values).
  KeyedHash(uint64_t k0, uint64_t k1) : k0_(k0), k1_(k1) {}

  // The 64-bit SipHash-2-4 of the bytes under this key.
  uint64_t operator()(const void* bytes, size_t length) const;
  // Of a 32-bit value (its four bytes, little-endian).
  uint64_t of32(uint32_t value) const;

 private:
  uint64_t k0_;
  uint64_t k1_;
};
