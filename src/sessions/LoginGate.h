// The connections that have not logged in yet. Each must complete its login
// within the deadline of LoginLimits or is asked to close; a source address
// may have only a few of them at once. The client door admits a connection
// when it makes it; the connection leaves when it has logged in or goes.
//
// Threads: admit is called by the client door's doTask (one worker at a time);
// loggedIn by the connection's worker; forget by the connection's destructor
// (any thread); closeOverdue by the login watch's thread. One lock guards the
// bookkeeping and is held while an overdue connection is asked to close, so
// that the connection cannot be deleted meanwhile (its destructor forgets it
// under the same lock first). Nothing else is locked inside it but the pool's
// attention lock (requestClose).
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>

#include "sessions/LoginLimits.h"
#include "sessions/LoginRefusals.h"
#include "tzmin/threads/tz_critical_section.h"

class Connection;

class LoginGate {
 public:
  // refusals is borrowed (it outlives the gate) and counts what the gate and
  // the connections refuse.
  LoginGate(const LoginLimits& limits, LoginRefusals* refusals);
  LoginGate(const LoginGate&) = delete;
  LoginGate& operator=(const LoginGate&) = delete;

  const LoginLimits& limits() const { return limits_; }
  LoginRefusals& refusals() { return *refusals_; }

  // Whether address (network order, as the socket reports it) may have one
  // more connection waiting to log in; a refusal is counted. The caller admits
  // the connection right after: only one thread (the door's) admits.
  bool hasRoomFor(uint32_t address) EXCLUDES(lock);
  // connection (not yet known here) waits to log in from the tick count now
  // on, until forget.
  void admit(Connection* connection, uint32_t address, uint32_t now) EXCLUDES(lock);
  // The connection has logged in, or is going: it no longer waits. A
  // connection that is not waiting is ignored.
  void forget(Connection* connection) EXCLUDES(lock);

  // Asks every connection whose deadline has passed at the tick count now to
  // close (once each; counted). Returns the milliseconds until the next
  // deadline, or the whole deadline when nobody waits.
  uint32_t closeOverdue(uint32_t now) EXCLUDES(lock);
  // Connections waiting to log in (tests, the console).
  size_t waitingCount() const EXCLUDES(lock);

 private:
  struct Waiting {
    Connection* connection;
    uint32_t address;
    uint32_t deadline;  // tick count
    bool closeAsked;
  };
  void dropLocked(std::list<Waiting>::iterator at) REQUIRES(lock);

  const LoginLimits limits_;
  LoginRefusals* refusals_;  // borrowed

  mutable tz_critical_section lock;
  // In order of admission, which is also deadline order.
  std::list<Waiting> waiting GUARDED_BY(lock);
  std::unordered_map<Connection*, std::list<Waiting>::iterator> byConnection GUARDED_BY(lock);
  std::unordered_map<uint32_t, uint32_t> perAddress GUARDED_BY(lock);  // waiting connections of each address
};
