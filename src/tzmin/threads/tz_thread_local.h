// Thread-local slots: a slot index is allocated once for the process; each
// thread then sees its own pointer value in it (null until that thread sets one).
#pragma once

#include <stdint.h>

typedef uint32_t tz_tls_slot;
// The value of a slot index that is not allocated (all bits set).
const tz_tls_slot TZ_TLS_NONE = 0xFFFFFFFF;

// Allocates a slot; TZ_TLS_NONE when the system has no slot left.
tz_tls_slot tz_tls_alloc();
// Stores value in the calling thread's copy of the slot; false for a bad slot.
bool tz_tls_set(tz_tls_slot slot, void* value);
// The calling thread's value in the slot; null when never set or for a bad slot.
void* tz_tls_get(tz_tls_slot slot);
// Frees the slot (the values it held are not touched); false for a bad slot.
bool tz_tls_free(tz_tls_slot slot);
