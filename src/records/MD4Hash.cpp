// Text conversions of the file digest.
#include "records/MD4Hash.h"

#include "tzmin/memory/tz_malloc.h"

namespace {

// The value of a hex digit, or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void writeHex(const MD4Hash& hash, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    out[2 * i] = digits[hash.bytes[i] >> 4];
    out[2 * i + 1] = digits[hash.bytes[i] & 0x0f];
  }
  out[kMD4HexLength] = '\0';
}

char* toHex(const MD4Hash& hash) {
  char* text = static_cast<char*>(tz_malloc(kMD4HexLength + 1));
  writeHex(hash, text);
  return text;
}

bool fromHex(MD4Hash* hash, const char* text) {
  if (text == nullptr || strnlen(text, kMD4HexLength + 1) != size_t(kMD4HexLength)) return false;
  for (int i = 0; i < 16; i++) {
    int high = hexValue(text[2 * i]);
    if (high < 0) return false;
    int low = hexValue(text[2 * i + 1]);
    // A pair like "a " holds one digit: "%x" stops at the first non-digit.
    hash->bytes[i] = uint8_t(low < 0 ? high : high * 16 + low);
  }
  return true;
}
