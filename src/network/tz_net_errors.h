// The one place of the socket layer that reads errno: every socket call's
// result is classified here into what the callers act on (done, try again
// later, interrupted, connect in progress, failed). Thread-safe (errno is
// per thread).
#pragma once

enum tz_net_status {
  TZ_NET_DONE,         // the call succeeded (result >= 0)
  TZ_NET_AGAIN,        // a non-blocking call would block: nothing done yet
  TZ_NET_INTERRUPTED,  // a signal interrupted the call: retry it
  TZ_NET_IN_PROGRESS,  // a non-blocking connect has started
  TZ_NET_FAILED        // anything else: the socket or the peer is gone
};

// Classifies the result of a socket call; reads errno only when result < 0,
// so call it right after the call, before anything else can change errno.
tz_net_status tz_net_status_of(long result);

// Classifies an error code taken from SO_ERROR (0 means the connect succeeded).
tz_net_status tz_net_status_of_code(int code);
