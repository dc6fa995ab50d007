// Free ports for servers started by black-box tests.
#pragma once

#include <cstdint>

// A TCP port that no socket uses on any local address and whose UDP port + 4
// is free too (the server listens on both), chosen below the range of
// ephemeral ports so that outgoing connections never take it meanwhile.
// 0 when none was found.
uint16_t freeServerPort();
