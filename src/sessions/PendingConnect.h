// A TCP connect started without waiting, which the socket pool watches on its
// thread until it has ended: the socket became writable (connected), reported
// an error, or its time ran out. Through a proxy the connect includes the
// proxy's handshake, which the pool advances step by step
// (tz_socket::connectStep) within the same time limit. It lets a connection test a peer without
// holding a worker while the peer takes its time (the login's reachability
// test): the connection hands it to its pool (socketpool::watchConnect) and
// learns the outcome when the pool asks for its attention.
//
// Threads: made and deleted by the connection's worker; between watchConnect
// and the end the pool's thread reads the socket and records the outcome.
// hasEnded and outcome may be read by any thread.
#pragma once

#include <atomic>
#include <cstdint>

class tz_socket;

class PendingConnect {
 public:
  // Takes socket (owned from now on; non-blocking, its connect started). The
  // time limit counts from now.
  PendingConnect(tz_socket* socket, uint32_t timeoutMs);
  // Closes and deletes the socket.
  ~PendingConnect();
  PendingConnect(const PendingConnect&) = delete;
  PendingConnect& operator=(const PendingConnect&) = delete;

  // True once the pool has recorded the outcome.
  bool hasEnded() const { return outcome_.load() >= 0; }
  // The mask bits (TZ_WRITABLE, TZ_EXCEPTION) the socket was ready for when
  // the connect ended; 0 when its time ran out first; -1 while under way.
  // Connected means exactly TZ_WRITABLE.
  int outcome() const { return outcome_.load(); }

  // The pool's side.
  tz_socket* socket() const { return socket_; }
  // Milliseconds left of the time limit at the tick count now (0 once it
  // has passed).
  uint32_t msLeft(uint32_t now) const;
  // Records the outcome (see outcome); the first one counts.
  void end(int bits);

 private:
  tz_socket* socket_;  // owned
  uint32_t started_;   // tick count when made
  uint32_t timeoutMs_;
  std::atomic<int> outcome_;
};
