// Mask and poll-event translation; see tz_poll_bits.h.
#include "network/tz_poll_bits.h"

#include <poll.h>
#include <sys/epoll.h>

#include "network/tz_socket_set.h"

// poll and epoll share the bit values the layer uses.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLPRI == EPOLLPRI &&
                  POLLERR == EPOLLERR && POLLHUP == EPOLLHUP,
              "poll and epoll event bits differ");

// For example, TZ_READABLE | TZ_EXCEPTION asks for POLLIN | POLLPRI, and a mask of 0 asks for no
// bit.
uint32_t tz_poll_events_for(int mask) {
  uint32_t events = 0;
  if (mask & TZ_READABLE) events |= POLLIN;
  if (mask & TZ_WRITABLE) events |= POLLOUT;
  if (mask & TZ_EXCEPTION) events |= POLLPRI;
  return events;
}

int tz_mask_from_poll_events(uint32_t events) {
  // POLLNVAL also counts as broken. So a failed connect's POLLOUT | POLLERR gives only
  // TZ_EXCEPTION, while POLLHUP alone gives TZ_READABLE | TZ_EXCEPTION.
  bool broken = events & (POLLERR | POLLHUP | POLLNVAL);
  int mask = 0;
  if (events & (POLLIN | POLLHUP)) mask |= TZ_READABLE;
  if ((events & POLLOUT) && !broken) mask |= TZ_WRITABLE;
  if (broken || (events & POLLPRI)) mask |= TZ_EXCEPTION;
  return mask;
}
