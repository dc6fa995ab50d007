// Claims on the socket pool's members, and the streams' registrations that
// the workers wait on (socketpool.h has the pool's design note).
//
// Each stream (a client's connection) is registered once for its life in the
// pool, one-shot, in the stream set, which the idle workers wait on together
// (tz_socket_set's shared waits): the kernel gives each report to one worker
// and disarms the registration; that worker claims the connection, serves it
// and arms it again at the end of its run (release). A report names the
// descriptor and the tag of its registration; the worker finds the connection
// in the stream table and claims it under streamLock. The pool's thread takes
// a stream out of the table before the stream leaves, and while it waits for
// a connect, so that a late report (the member has gone, its descriptor may be
// another's by now) is dropped.
//
// Claims: a connection's busy is taken by compare-and-swap, by a worker that
// got a report or by the pool's thread. Whoever finds it taken sets lookAgain;
// the holder's release (or whoever clears lookAgain first) has the pool's
// thread look at the member, which arms its registration again, so a report
// that met a busy connection is not lost: a socket still ready reports again.
//
// Threads: claim, claimReported, release, expose, hide and the waits may be
// called from any thread; open, close and arm by the pool's thread (or
// before it starts and after it stops). streamLock guards only the table; it
// is taken alone, never while another of the pool's locks is held, and no
// socket call is made under it.
#pragma once

#include <cstdint>
#include <vector>

#include "network/tz_socket_set.h"
#include "tzmin/thread_annotations.h"
#include "tzmin/threads/tz_critical_section.h"

class Connection;
class tz_socket;

class StreamClaims {
 public:
  StreamClaims() = default;
  // Deletes the stream set.
  ~StreamClaims();
  StreamClaims(const StreamClaims&) = delete;
  StreamClaims& operator=(const StreamClaims&) = delete;

  // Makes the stream set if there is none; false when it cannot poll.
  bool open();
  // Deletes the stream set (after a failed open).
  void close();
  // The stream set; null before open. Read by any thread after open.
  tz_socket_set* set() const { return streamSet; }

  // Takes busy for the caller, or, when it is taken, asks its holder to have
  // the connection looked at again. Any thread.
  static bool claim(Connection* connection);
  // The connection was found busy: asks its holder to have it looked at
  // again. True when it was not busy after all and the caller is to look.
  static bool looksItself(Connection* connection);

  // A worker's report: its connection, claimed for the caller, with its
  // readiness set (the report's bits, and readable while bytes read ahead
  // wait) and its registration noted for release to arm again; null when
  // the report is late (no entry, or another tag) or the connection is busy.
  Connection* claimReported(const tz_socket_report& report) EXCLUDES(streamLock);
  // The worker ends the run of a connection it claimed (with the
  // connection's lock held): arms its one-shot registration again when it
  // has one, then clears busy. True when the pool's thread must look at it:
  // not armed, looked for while busy, bytes read ahead, or a packet queued
  // that the registration does not wait for.
  bool release(Connection* connection);

  // The table entry of a stream's registration: set while it may report,
  // cleared before it leaves or waits for a connect. A negative handle is
  // ignored; hide leaves an entry that is another connection's.
  void expose(int handle, Connection* connection, uint32_t tag) EXCLUDES(streamLock);
  void hide(const Connection* connection, int handle) EXCLUDES(streamLock);
  // Pool's thread: registers connection's socket (descriptor handle, tag)
  // for mask in the stream set, one-shot, having been registered for
  // armedMask (0: not at all); mask 0 takes the registration and the entry
  // away. The entry is set first, so that no report finds it missing.
  void arm(Connection* connection, tz_socket* socket, int handle, uint32_t tag, int armedMask, int mask);

  // A worker: one wait of up to ms for at most max reports; 0 on a wake-up
  // or when the time ran out.
  int waitSome(int ms, tz_socket_report* reports, int max) { return streamSet->waitSome(ms, reports, max); }
  // Ends one worker's wait (now, or the next one to come).
  void wake() {
    if (streamSet) streamSet->wake();
  }

 private:
  // The connection and the tag of its registration (the low bits of its
  // member's seq); a null connection: none.
  struct StreamEntry {
    Connection* connection = nullptr;
    uint32_t tag = 0;
  };
  tz_socket_set* streamSet = nullptr;  // owned, shared waits; made by open
  // Never entered twice: only claim, which takes no lock, runs under it.
  tz_critical_section streamLock{tz_critical_section::kPlain};
  std::vector<StreamEntry> streams GUARDED_BY(streamLock);  // by descriptor
};
