// Wiping secrets (a proxy password) out of memory once they have served, so
// that a later crash dump, a swapped page or a reused heap block does not
// still hold them. The compiler may not drop these writes as dead stores.
// Thread-safe (touches only the given bytes).
#pragma once

#include <cstddef>
#include <string>

class tz_string;

// Overwrites size bytes at data with zeros.
void tz_wipe(void* data, size_t size);
// Overwrites the characters of text (its whole buffer) with zeros and empties it.
void tz_wipe(std::string* text);
// Overwrites the characters of text with zeros and empties it.
void tz_wipe(tz_string* text);
