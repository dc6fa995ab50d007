// The socket pool's watch over connects under way (socketpool::watchConnect):
// a connection that started a connect without waiting (the login's
// reachability test) hands its PendingConnect here, so that no worker waits
// for a slow peer. The pool's thread registers each socket in its set for
// what the connect waits for, advances a proxy's handshake whenever the
// socket is ready (tz_socket::connectStep), and ends the connect when it is
// done, in error, or past its time limit; the pool then asks for attention
// on the member, whose worker reads the outcome.
//
// Threads: ask may be called from any thread (the worker that serves the
// member); everything else runs on the pool's thread (or a stopped pool).
// connectLock guards only the connects asked for and not yet taken in; it is
// taken alone, never while another of the pool's locks is held. The connects
// in the set belong to the pool's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tzmin/thread_annotations.h"
#include "tzmin/threads/tz_critical_section.h"

class PendingConnect;
struct PoolMember;
class tz_socket_set;

class ConnectWatcher {
 public:
  ConnectWatcher() = default;
  ConnectWatcher(const ConnectWatcher&) = delete;
  ConnectWatcher& operator=(const ConnectWatcher&) = delete;

  // Any thread: member (the pool's, borrowed) waits for pending (the
  // connection's; kept alive until it ends or the member is forgotten). It
  // joins the set when the pool's thread next takes the asked ones in.
  void ask(PoolMember* member, PendingConnect* pending) EXCLUDES(connectLock);
  // True while connects asked for wait to be taken in. Any thread.
  bool anyAsked() const { return connectsQueued; }
  // Pool's thread: the connects asked for join set. One that has no socket
  // has failed already: it ends at once and its member is appended to ended.
  void takeAsked(tz_socket_set* set, std::vector<PoolMember*>* ended) EXCLUDES(connectLock);
  // Pool's thread, after set's select (reported: it reported sockets): each
  // reported connect takes a step; those done, in error, or whose time limit
  // has passed end, leave set, and their members are appended to ended.
  void endDone(tz_socket_set* set, bool reported, std::vector<PoolMember*>* ended);
  // limit, or less when a connect's time limit comes sooner (ms after now).
  uint32_t waitLimit(uint32_t limit, uint32_t now) const;
  // Pool's thread: the member is going; its connects leave set and are
  // forgotten unended (the connection keeps them alive).
  void forget(const PoolMember* member, tz_socket_set* set) EXCLUDES(connectLock);
  // Pool's thread, once the pool has stopped: every connect leaves set and
  // is forgotten.
  void clear(tz_socket_set* set) EXCLUDES(connectLock);

 private:
  struct WatchedConnect {
    PoolMember* member;
    PendingConnect* pending;
    int mask;  // what the socket is registered for (connectWants)
  };
  // Takes connects[index] out of set and the list (the last one moves to
  // index) and returns it.
  WatchedConnect unwatch(size_t index, tz_socket_set* set);
  // Ends connects[index] with bits and appends its member to ended.
  void end(size_t index, int bits, tz_socket_set* set, std::vector<PoolMember*>* ended);

  // Never entered twice: nothing is called while it is held.
  tz_critical_section connectLock{tz_critical_section::kPlain};
  // Connects asked for by watchConnect, not yet in the set.
  std::vector<WatchedConnect> asked GUARDED_BY(connectLock);
  std::atomic<bool> connectsQueued{false};  // asked is not empty

  // Pool's thread only.
  std::vector<WatchedConnect> connects;  // connects under way, in the set
  std::vector<int> connectAt;            // index in connects of each descriptor, -1: none
};
