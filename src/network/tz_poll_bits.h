// Translation between the socket layer's mask bits (readable, writable,
// exception) and the poll/epoll event bits, shared by the single-socket wait
// and the socket set so that both report the same conditions.
#pragma once

#include <stdint.h>

// The poll events to ask for the mask bits (errors and hang-ups always come).
uint32_t tz_poll_events_for(int mask);

// The mask bits that poll events report:
// - readable: data, end of stream or hang-up (a read then tells which);
// - writable: room to write, unless an error or hang-up came with it (a failed
//   connect is not writable, as on a select-based socket layer);
// - exception: an error, a hang-up or urgent data.
int tz_mask_from_poll_events(uint32_t events);
