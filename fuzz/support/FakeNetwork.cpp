// The fuzz targets' socket layer; see FakeNetwork.h.
#include "support/FakeNetwork.h"

#include "support/MemorySocket.h"

tz_socket* FakeNetwork::connect(const tz_net_address* address, int type, bool) {
  if (address == nullptr) return nullptr;
  if (type != TZ_SOCKET_TCP) return new MemoryDatagramSocket();
  MemoryStreamSocket* socket = new MemoryStreamSocket(nullptr, 0, address->ip(), address->port(), 0);
  socket->readyMask = address->port() >= kFirstOpenPort ? TZ_WRITABLE : TZ_EXCEPTION;
  return socket;
}

tz_socket* FakeNetwork::listen(int, int, int type, const tz_net_address*) {
  if (type == TZ_SOCKET_TCP) return nullptr;
  MemoryDatagramSocket* socket = offered != nullptr ? offered : new MemoryDatagramSocket();
  offered = nullptr;
  return socket;
}

bool FakeNetwork::localHostInfo(tz_host_info*) { return false; }

tz_net_address* FakeNetwork::resolve(const tz_string&) { return nullptr; }
