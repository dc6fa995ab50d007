// Peers that misbehave on purpose, for the hostile-client tests and the
// login-stall bench (bench/stall_login.cpp). Loopback only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A port on a loopback address where connection attempts get no answer at all
// (no SYN-ACK, no reset), so that a connect to it neither succeeds nor fails
// until its own time limit.
//
// The trick, without any packet filter: a socket listens with a backlog of 0
// and never accepts; one connection of its own fills its accept queue. While
// the accept queue is full, Linux drops every further SYN without a reply
// (with the default net.ipv4.tcp_abort_on_overflow = 0), and the connecting
// side keeps retransmitting its SYN (after 1, 3, 7 s, ...).
class UnansweredPort {
 public:
  // address: the dotted loopback address to listen on (a free port is taken).
  // Throws std::runtime_error when it cannot listen or fill the queue.
  explicit UnansweredPort(const std::string& address);
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  uint16_t port() const { return port_; }
  // The connects to this port under way now: sockets of this host (the
  // server's reachability tests) still sending their SYN to it.
  int connectsUnderWay() const { return connectsUnderWay({this}); }
  static int connectsUnderWay(const std::vector<const UnansweredPort*>& ports);
  // Takes the connection that fills the queue: the next SYN that comes (a
  // retransmission of a connect under way, or a new one) is accepted.
  void answerFromNowOn();

 private:
  void closeAll();

  int listener_ = -1;
  int filler_ = -1;
  uint32_t address_ = 0;  // network order
  uint16_t port_ = 0;
};

// The n-th loopback address of a block (block 1 to 126, n from 0): distinct
// for every n below 62,500, never 127.0.0.x (where the tests' well-behaved
// clients live) and never ending in 0 (a low ID).
std::string hostileAddress(int block, int n);

// The kernel's count of connection attempts dropped because an accept queue
// was full (TcpExt ListenOverflows in /proc/net/netstat), or -1 when it
// cannot be read. It grows when an UnansweredPort drops a SYN.
long long listenOverflows();
