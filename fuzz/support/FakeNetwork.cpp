// The fuzz targets' socket layer; see FakeNetwork.h.
#include "support/FakeNetwork.h"

#include "support/MemorySocket.h"

// A null address yields no socket, and any type other than TCP gets a counting datagram socket
// whatever the port.
tz_socket* FakeNetwork::connect(const tz_net_address* address, int type, bool) {
  if (address == nullptr) return nullptr;
  if (type != TZ_SOCKET_TCP) return new MemoryDatagramSocket();
  if (address->port() >= kFirstOpenPort) {
    tz_socket* connected = new tz_socket(TZ_SOCKET_UDP);
    connected->setBlocking(false);
    return connected;
  }
  // Example: a connect to port 80 gives a stream whose wait answers with only the exception bit,
  // so the caller sees the refusal at once.
  MemoryStreamSocket* refused = new MemoryStreamSocket(nullptr, 0, address->ip(), address->port(), 0);
  refused->readyMask = TZ_EXCEPTION;
  return refused;
}

tz_socket* FakeNetwork::listen(int, int, int type, const tz_net_address*) {
  if (type == TZ_SOCKET_TCP) return nullptr;
  // A socket offered with offerDatagramSocket is handed out only once; clearing it means the next
  // UDP listen builds a fresh one.
  MemoryDatagramSocket* socket = offered != nullptr ? offered : new MemoryDatagramSocket();
  offered = nullptr;
  return socket;
}

bool FakeNetwork::localHostInfo(tz_host_info*) { return false; }

tz_net_address* FakeNetwork::resolve(const tz_string&) { return nullptr; }
