// A connection relayed by a proxy; see tz_relayed_socket.h.
#include "network/tz_relayed_socket.h"

#include "network/tz_net_address.h"

// peer must not be null; the object stores its own clone and deletes it in the destructor.
tz_relayed_socket::tz_relayed_socket(int handle, const tz_net_address* peer)
    : tz_socket(handle, TZ_SOCKET_TCP), peer(peer->clone()) {}

tz_relayed_socket::~tz_relayed_socket() { delete peer; }

tz_net_address* tz_relayed_socket::remoteAddress() {
  // Answers from the stored copy, not from getpeername.
  if (handle < 0 || closed) return nullptr;
  return peer->clone();
}
