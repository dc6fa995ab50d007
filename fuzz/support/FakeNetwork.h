// The socket layer of the fuzz targets: every socket it makes is a memory socket, so nothing
// touches the network and nothing waits. The targets share one (fuzz::network()).
#pragma once

#include "network/tz_net_protocol.h"

class MemoryDatagramSocket;

class FakeNetwork : public tz_net_protocol {
 public:
  // Ports below this refuse a connect at once; from it on every connect succeeds. So the login's
  // reachability test passes or fails by the port the client announces, without waiting.
  static constexpr uint16_t kFirstOpenPort = 1024;

  // TCP: for a port from kFirstOpenPort on a socket with a descriptor that is writable at once (an
  // unconnected UDP socket: no peer is needed, and the socket pool can watch it), so the connect
  // has succeeded; below, a memory stream in error without a descriptor, so it has failed.
  // UDP: a memory datagram socket that counts what is sent.
  tz_socket* connect(const tz_net_address* address, int type, bool wait) override;
  // UDP: the socket handed over with offerDatagramSocket, else a new memory datagram socket.
  // TCP: null (no door listens in a fuzz target).
  tz_socket* listen(int port, int timeoutMs, int type, const tz_net_address* peer) override;
  // False: the local host has no address here.
  bool localHostInfo(tz_host_info* info) override;
  // Null: no name resolves here.
  tz_net_address* resolve(const tz_string& name) override;

  // The next UDP listen returns socket (which its caller then owns).
  void offerDatagramSocket(MemoryDatagramSocket* socket) { offered = socket; }

 private:
  MemoryDatagramSocket* offered = nullptr;  // handed over at the next UDP listen
};
