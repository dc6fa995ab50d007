// Fixed-size bit array with a stream encoding: the bit count as a little-endian
// 16-bit number, then (when not 0) bitCount/8 + 1 bytes, bit i in byte i/8 under
// mask 1 << (i % 8). No locking.
#pragma once

#include <stdint.h>

class tz_file;

class BoolArray {
 public:
  // Counts are kept within 0..65535, the range of the stream encoding.
  static constexpr int32_t maxBits = 65535;

  explicit BoolArray(int32_t bitCount = 0);
  ~BoolArray();
  BoolArray(const BoolArray&) = delete;
  BoolArray& operator=(const BoolArray&) = delete;

  // 0 or 1; 0 for an index outside the array.
  int get(int32_t i) const { return (i >= 0 && i < bitCount) ? (bits[i >> 3] >> (i & 7)) & 1 : 0; }
  // An index outside the array is ignored.
  void set(int32_t i, bool value) {
    if (i < 0 || i >= bitCount) return;
    uint8_t mask = (uint8_t)(1u << (i & 7));
    if (value)
      bits[i >> 3] |= mask;
    else
      bits[i >> 3] &= (uint8_t)~mask;
  }
  // Fills every byte with 0xFF or 0x00.
  void setAll(bool value);
  // Discards the bits and makes a zero buffer for bitCount bits (none for 0).
  // bitCount is clamped to 0..maxBits.
  void resize(int32_t bitCount);
  void copyFrom(const BoolArray& other);
  // Writes one '1' or '0' per bit from bit 0 upward, then a NUL.
  // REQUIRES: buffer holds bitCount + 1 bytes.
  void toText(char* buffer) const;
  // Bytes that write writes: 2 when bitCount is 0, else bitCount/8 + 3.
  int encodedSize() const;
  void write(tz_file* stream) const;
  // Replaces the bits with the encoding read from stream; raises tz_err when
  // the stream ends before the bytes it announces.
  void read(tz_file* stream);

  int32_t bitCount = 0;
  uint8_t* bits = nullptr;  // owned; bitCount/8 + 1 bytes, null when bitCount is 0

 private:
  int byteCount() const { return bitCount ? bitCount / 8 + 1 : 0; }
};
