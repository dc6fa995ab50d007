// Classification of socket-call results; see tz_net_errors.h.
#include "network/tz_net_errors.h"

#include <errno.h>

tz_net_status tz_net_status_of_code(int code) {
  switch (code) {
    case 0:
      return TZ_NET_DONE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return TZ_NET_AGAIN;
    case EINTR:
      return TZ_NET_INTERRUPTED;
    case EINPROGRESS:
    case EALREADY:
      return TZ_NET_IN_PROGRESS;
    default:
      return TZ_NET_FAILED;
  }
}

tz_net_status tz_net_status_of(long result) {
  // Any non-negative result counts as done, so a byte count or a descriptor is a success and errno
  // is not read.
  if (result >= 0) return TZ_NET_DONE;
  return tz_net_status_of_code(errno);
}
