// Test helper: loopback socket pairs; see LoopbackPair.h.
#include "network/LoopbackPair.h"

#include <arpa/inet.h>

// tz_net_address keeps the IP in network byte order, as the tests compare it with inet_addr and
// htonl results, so the loopback constant is converted with htonl.
tz_net_address* loopbackAddress(uint16_t port) {
  return new tz_net_address(htonl(INADDR_LOOPBACK), port);
}

LoopbackListener::LoopbackListener(tz_net_protocol* protocol) : protocol(protocol) {
  // Port 0 lets the system pick a free port, and the port it chose is read back from the bound
  // socket.
  listener.reset(protocol->listen(0, 500, TZ_SOCKET_TCP, nullptr));
  if (!listener) return;
  std::unique_ptr<tz_net_address> local(listener->localAddress());
  port_ = local->port();
}

LoopbackPair LoopbackListener::connectPair() {
  LoopbackPair pair;
  if (!listener) return pair;
  std::unique_ptr<tz_net_address> target(loopbackAddress(port_));
  pair.client.reset(protocol->connect(target.get(), TZ_SOCKET_TCP, true));
  if (!pair.client) return pair;
  tz_socket* accepted = nullptr;
  // Accepts only if the listener turns readable within 10 s; otherwise accepted stays empty while
  // client is kept.
  if (listener->wait(TZ_READABLE, 10000) && listener->accept(&accepted)) pair.accepted.reset(accepted);
  return pair;
}
