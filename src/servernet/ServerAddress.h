// Server addresses (see records/ServerAddressText.h for their number form and text) converted to
// and from the socket layer's addresses. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "records/ServerAddressText.h"

class tz_net_address;

// The address of a tz_net_address in this byte order, and a new tz_net_address (owned by the
// caller) for an address in this byte order and a port.
uint32_t serverAddressOf(const tz_net_address& address);
tz_net_address* newNetAddress(uint32_t address, uint16_t port);
