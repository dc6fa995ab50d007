// IPv4 addresses of servers as 32-bit numbers whose least significant byte is the first number of
// the dotted form (the byte order of a client ID and of the address fields on the wire; their
// text is read and written by tz_dotted_address.h), and the UDP port that goes with a server's
// TCP port. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "tzmin/string/tz_dotted_address.h"

// The UDP port of a server is its TCP port plus this.
const uint32_t kUdpPortOffset = 4;

// The UDP port of the server with this TCP port, or 0 when it would not fit 16 bits.
uint16_t udpPortOf(uint32_t tcpPort);
