// IPv4 addresses as dotted text ("1.2.3.4") and as 32-bit numbers whose least significant byte
// is the first number of the text (the byte order of a client ID and of the address fields on
// the wire). The one reader and writer of that text. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes a dotted address takes as text, with its terminating zero.
const size_t tz_dotted_size = 16;

// What tz_read_dotted found in a text.
struct tz_dotted_read {
  uint32_t address = 0;  // 0 when the text does not give four numbers
  // Four numbers from 0 to 255 and nothing after the fourth: the text is an address as an
  // operator would write it, rather than one that only reads as one.
  bool exact = false;
};

// Reads the text as scanf reads "%d.%d.%d.%d": before each number blanks and a sign may stand,
// between a number and its dot nothing may; a number beyond the 64-bit range counts as the
// nearest 64-bit value, and then as an int (its low 32 bits). Each number gives its low 8 bits
// (so 300 reads as 44, -1 as 255); leading zeros change nothing (010 is ten). Whatever follows the
// fourth number is ignored, only exact says whether anything did. Null reads as no address.
tz_dotted_read tz_read_dotted(const char* text);
// tz_read_dotted(text).address.
uint32_t tz_parse_dotted(const char* text);

// Writes "a.b.c.d" into text (at least tz_dotted_size bytes) and returns text.
char* tz_format_dotted(uint32_t address, char* text);
