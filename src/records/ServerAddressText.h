// IPv4 addresses of servers as 32-bit numbers whose least significant byte is the first number of
// the dotted form (the byte order of a client ID and of the address fields on the wire), their
// dotted text, and the UDP port that goes with a server's TCP port. Pure functions; any thread.
#pragma once

#include <cstdint>

// The UDP port of a server is its TCP port plus this.
const uint32_t kUdpPortOffset = 4;

// "%d.%d.%d.%d" (scanf rules: leading blanks and a sign allowed before each number): the low 8
// bits of each number, first number in the least significant byte; 0 when the text (or null)
// does not give four numbers.
uint32_t parseServerAddress(const char* dotted);

// Writes the dotted form "a.b.c.d" into text, which holds at least 16 bytes; returns text.
char* formatServerAddress(uint32_t address, char* text);

// The UDP port of the server with this TCP port, or 0 when it would not fit 16 bits.
uint16_t udpPortOf(uint32_t tcpPort);
