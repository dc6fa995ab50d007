// IPv4 addresses of the server's own record as 32-bit numbers whose least
// significant byte is the first number of the dotted form (the byte order of a
// client ID), and the look-up of the local host's own address.
#pragma once

#include <cstdint>

// "%d.%d.%d.%d" (scanf rules): the low 8 bits of each number, first number
// first; 0 when the text does not give four numbers.
uint32_t parseDottedAddress(const char* text);

// Writes the dotted form "a.b.c.d" into text (at least 16 bytes).
void formatDottedAddress(uint32_t address, char* text);

// The first IPv4 address of the local host name; false when it has none.
// Start-up asks only this function, so the socket layer's localHostInfo can
// take its place without touching the callers.
bool lookUpLocalHostAddress(uint32_t& address);
