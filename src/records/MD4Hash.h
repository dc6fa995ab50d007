// The 16-byte MD4 digest that identifies a file, and its text form of 32 lower-case hex digits.
// A plain value type: no locking, copied freely.
#pragma once

#include <cstdint>
#include <cstring>

struct MD4Hash {
  // The bytes in the order MD4 produces them, which is also the order in which they travel.
  uint8_t bytes[16] = {};

  bool operator==(const MD4Hash& other) const { return memcmp(bytes, other.bytes, 16) == 0; }
  bool operator!=(const MD4Hash& other) const { return !(*this == other); }
};

// Length of the text form, without its terminating NUL.
constexpr int kMD4HexLength = 32;

// Writes the 32 hex digits of hash and a NUL into out (at least 33 bytes). Allocates nothing.
void writeHex(const MD4Hash& hash, char* out);

// A new heap text (tz_malloc) of the 32 hex digits; the caller frees it with tz_free.
char* toHex(const MD4Hash& hash);

// Parses exactly 32 characters, two per byte. Each pair is read as "%x" reads it: its leading hex
// digits, either case. Returns false when the text is not 32 characters long or a pair does not
// start with a hex digit; hash may then hold part of the result.
bool fromHex(MD4Hash* hash, const char* text);
