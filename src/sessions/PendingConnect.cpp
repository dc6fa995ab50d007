// A connect the socket pool watches; see PendingConnect.h.
#include "sessions/PendingConnect.h"

#include "network/tz_socket.h"
#include "tzmin/threads/tz_time.h"

PendingConnect::PendingConnect(tz_socket* socket, uint32_t timeoutMs)
    : socket_(socket), started_(tz_tick_count()), timeoutMs_(timeoutMs), outcome_(-1) {}

PendingConnect::~PendingConnect() {
  if (socket_ == nullptr) return;
  socket_->close();
  delete socket_;
}

uint32_t PendingConnect::msLeft(uint32_t now) const {
  // Unsigned difference: right across a wrap of the tick count.
  uint32_t spent = now - started_;
  return spent >= timeoutMs_ ? 0 : timeoutMs_ - spent;
}

void PendingConnect::end(int bits) {
  int pending = -1;
  outcome_.compare_exchange_strong(pending, bits < 0 ? 0 : bits);
}
