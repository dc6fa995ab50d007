// The look-up of the local host's own IPv4 address, as a 32-bit number whose
// least significant byte is the first number of the dotted form (the byte
// order of a client ID; tzmin/string/tz_dotted_address.h reads and writes the
// text).
#pragma once

#include <cstdint>

// The first IPv4 address of the local host name; false when it has none.
// Start-up asks only this function, so the socket layer's localHostInfo can
// take its place without touching the callers.
bool lookUpLocalHostAddress(uint32_t& address);
