// Test helper: a listening TCP socket on a free loopback port and connected
// pairs of sockets through it, made with the real protocol object.
#pragma once

#include <memory>

#include "network/tz_net_protocol.h"

struct LoopbackPair {
  std::unique_ptr<tz_socket> client;    // the connecting side
  std::unique_ptr<tz_socket> accepted;  // the listening side's end
};

class LoopbackListener {
 public:
  explicit LoopbackListener(tz_net_protocol* protocol);
  bool ok() const { return listener != nullptr; }
  uint16_t port() const { return port_; }
  // A new connected pair (both blocking); empty pointers on failure.
  LoopbackPair connectPair();
  tz_socket* socket() { return listener.get(); }

 private:
  tz_net_protocol* protocol;
  std::unique_ptr<tz_socket> listener;
  uint16_t port_ = 0;
};

// The loopback address 127.0.0.1 at port.
tz_net_address* loopbackAddress(uint16_t port);
