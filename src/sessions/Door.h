// A listening connection: its doTask accepts the sockets waiting (at most
// kMaxAcceptsPerRun) and turns each into a new connection (makeConnection)
// that joins the same pool. Served like any
// connection: polled on the pool's thread, run by one worker at a time.
//
// Through a proxy the listening socket is a BIND that relays one connection
// and whose handshake runs step by step on the door's worker as the socket
// becomes ready (no worker waits for the proxy). After the connection is
// handed over the door asks the proxy for a new BIND at once; when a BIND
// fails, it asks again after kRelistenPauseMs, so that it goes on listening
// while the proxy is there. The pool watches what the handshake waits for
// (acceptWants), hands an error on such a socket to the worker (which asks
// for a new BIND) and runs the door again when a pause ends (notifyAfter).
#pragma once

#include <cstdint>

#include "sessions/Connection.h"

class tz_net_protocol;

class Door : public Connection {
 public:
  // A door for port, served by pool, that listens through net (borrowed; outlives the door;
  // null: it cannot listen); no socket until listen.
  Door(socketpool* pool, int32_t port, tz_net_protocol* net);

  // Accepts the sockets waiting, at most kMaxAcceptsPerRun (see Door.cpp).
  void doTask(socketpool* pool) override;
  ~Door() override;
  bool canAccept() override;  // true

  // The connection for an accepted socket (owned by the pool once added), or
  // null here: subclasses make their own.
  virtual Connection* makeConnection(tz_socket* socket, socketpool* pool);

  // Opens the listening TCP socket (through the socket layer), makes it
  // non-blocking and adds the door to the pool. On failure prints the line
  // that asks to check the proxy settings and stays without a socket. timeout
  // matters only through a proxy. Returns whether the door listens.
  bool listen(int timeoutMs);

  int32_t port;  // the port to listen on (hides the peer port of Connection)

  // How long a door listening through a proxy waits after a failed BIND
  // before it asks the proxy again.
  static constexpr uint32_t kRelistenPauseMs = 1000;
  // The most sockets one run accepts: enough for a burst of connects to be
  // taken in at once, few enough that the worker returns to the pool soon.
  static constexpr int kMaxAcceptsPerRun = 64;

 private:
  // Accepts one socket and adds its connection to the pool (or closes it
  // when the door is full). False when none was waiting or accept failed.
  // first: the run's first try, the only one whose failure is reported.
  // Worker, with lock held.
  bool acceptOne(socketpool* pool, bool first);
  // Through a proxy: the spent socket goes, and a new BIND is started, or,
  // after a failure (afterFailure, or when none can be started), a pause is.
  // Worker, with lock held.
  void listenAgain(bool afterFailure);
  tz_net_protocol* net_;  // borrowed, may be null
  // Set by listen when the socket relays one connection (a proxy's BIND).
  // Written before the door joins the pool; read by its worker.
  bool relisten = false;
  // A failure was reported and no connection has come since; so that a
  // proxy that stays away costs one line, not one per pause. Worker only.
  bool failureReported = false;
};
