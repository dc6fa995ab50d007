// Server addresses as numbers and texts (see ServerAddressText.h).
#include "records/ServerAddressText.h"

#include <cctype>
#include <cstdio>

namespace {

// One "%d" of scanf: blanks, an optional sign, at least one digit. Stores the low 8 bits of the
// number (a number too long for an int keeps its low digits' worth: only the low 8 bits count)
// and returns the text after it, or null when no number stands there.
const char* scanNumber(const char* text, uint32_t* lowBits) {
  while (isspace(static_cast<unsigned char>(*text))) text++;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (!isdigit(static_cast<unsigned char>(*text))) return nullptr;
  uint32_t value = 0;
  while (isdigit(static_cast<unsigned char>(*text))) value = value * 10 + uint32_t(*text++ - '0');
  *lowBits = (negative ? 0u - value : value) & 0xFF;
  return text;
}

}  // namespace

uint32_t parseServerAddress(const char* dotted) {
  if (dotted == nullptr) return 0;
  uint32_t address = 0;
  const char* text = dotted;
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (*text != '.') return 0;
      text++;
    }
    uint32_t part;
    text = scanNumber(text, &part);
    if (text == nullptr) return 0;
    address |= part << (8 * i);
  }
  return address;
}

char* formatServerAddress(uint32_t address, char* text) {
  snprintf(text, 16, "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
           (address >> 24) & 0xFF);
  return text;
}

uint16_t udpPortOf(uint32_t tcpPort) {
  uint32_t udp = tcpPort + kUdpPortOffset;
  return udp <= 0xFFFF && tcpPort <= 0xFFFF ? uint16_t(udp) : 0;
}
