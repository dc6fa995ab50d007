// Dotted IPv4 text (see tz_dotted_address.h).
#include "tzmin/string/tz_dotted_address.h"

#include <cctype>
#include <cstdio>

namespace {

// One "%d" of scanf: blanks, an optional sign, at least one digit. Stores the number as scanf
// stores it in an int (held at the 64-bit limits, then its low 32 bits) and returns the text
// after it, or null when no number stands there.
const char* scanNumber(const char* text, int32_t* number) {
  while (isspace(static_cast<unsigned char>(*text))) text++;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (!isdigit(static_cast<unsigned char>(*text))) return nullptr;
  // The magnitude, held at the limit of its sign.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t magnitude = 0;
  while (isdigit(static_cast<unsigned char>(*text))) {
    uint64_t digit = uint64_t(*text++ - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  uint64_t value = negative ? 0 - magnitude : magnitude;  // two's complement of the 64-bit value
  *number = static_cast<int32_t>(static_cast<uint32_t>(value));
  return text;
}

}  // namespace

tz_dotted_read tz_read_dotted(const char* text) {
  tz_dotted_read read;
  if (text == nullptr) return read;
  uint32_t address = 0;
  bool inRange = true;
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (*text != '.') return read;
      text++;
    }
    int32_t number = 0;
    text = scanNumber(text, &number);
    if (text == nullptr) return read;
    inRange = inRange && number >= 0 && number <= 255;
    address |= (static_cast<uint32_t>(number) & 0xFF) << (8 * i);
  }
  read.address = address;
  read.exact = inRange && *text == '\0';
  return read;
}

uint32_t tz_parse_dotted(const char* text) { return tz_read_dotted(text).address; }

char* tz_format_dotted(uint32_t address, char* text) {
  snprintf(text, tz_dotted_size, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
           (address >> 24) & 0xFF);
  return text;
}
