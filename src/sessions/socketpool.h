// The socket pool: one thread that waits on a socket set over every served
// connection, finds the connections that have work, marks them busy and puts
// them on the ready list, from which the workers (WorkerTask) take them.
//
// Design note: the cycle (runOnce) is event-driven.
// - The set reports only what a connection has asked for: readable and error
//   always, writable only while packets are queued. A connection handed to a
//   worker leaves the set until its doTask ends, so a busy socket never makes
//   the pool spin.
// - Whatever changes that from another thread wakes the pool's wait at once:
//   a packet queued on an idle connection and requestClose (notify), a worker
//   ending doTask (wake), add and remove, stop.
// - A cycle polls only the connections the set reported and those that asked
//   for attention, in the order in which they joined the pool; its cost
//   follows the number of ready connections, not the number of members.
// - The steps keep their order: wait, poll and queue for the workers, apply the
//   pending additions (addLock), then the pending removals (removeLock). A
//   connection added in cycle k is first polled in cycle k+1; removals take
//   effect at the end of the cycle in which they were asked for.
// - Connects under way (watchConnect): the pool also waits on sockets whose
//   connect a connection started without waiting, so that no worker waits
//   for a slow peer. The cycle's wait is cut short when such a connect's
//   time limit comes sooner than the select time-out; when a connect ends,
//   the pool records its outcome and asks for attention on its connection.
// Locks: addLock, removeLock, readyLock, attentionLock and connectLock, each
// taken alone, never nested in one another, and never held while a connection is served or
// deleted. members and the bookkeeping behind it belong to the pool's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sessions/Task.h"
#include "tzmin/LinkedList.h"
#include "tzmin/threads/tz_critical_section.h"
#include "tzmin/threads/tz_semaphore.h"
#include "tzmin/tz_log_sink.h"

class Connection;
class PendingConnect;
class tz_socket_set;

class socketpool : public Task {
 public:
  // The wait of one cycle when nothing happens (milliseconds).
  static constexpr int kSelectTimeoutMs = 200;

  // A pool whose members report through log (borrowed; outlives the pool).
  // Null: the default log (tz_log_sink.h).
  explicit socketpool(tz_log_sink* log = nullptr);
  // Stops the thread if it still runs, then deletes the socket set. The
  // connections are deleted by deleteAll, never here (after the workers have
  // stopped).
  ~socketpool() override;

  // Makes the socket set (through the socket layer), then starts the thread.
  void start() override;
  // One cycle; see the note above. Pool's thread only.
  void runOnce() override;
  // Wakes the cycle's wait.
  void wakeUp() override;

  // Makes the socket set if there is none. start calls it; a caller that runs
  // the cycles itself (runOnce on its own thread) calls it first. False when
  // no set could be made.
  bool open();

  // Any thread: the connection joins the pool at the end of the current
  // cycle. Null is ignored; adding a connection twice before that counts once.
  void add(Connection* connection);
  // The connection is released at the end of the current cycle, never at
  // once. Null is ignored; twice in one cycle releases it once; a connection
  // that is not a member is left alone. Called by the connection's own doTask
  // or pollReady: another thread asks it to close (requestClose) instead,
  // since a connection on the ready list or in a worker must not go.
  void remove(Connection* connection);
  // Workers: the oldest connection waiting for a worker, or null.
  Connection* takeReady();
  // Appends a connection to the ready list and signals a waiting worker.
  void pushReady(Connection* connection);
  // Workers: waits up to ms (0: no limit) for pushReady. False when the time
  // ran out; a true result may still find the ready list empty.
  bool waitForWork(uint32_t ms);
  // Signals a waiting worker without work, so that it looks at its state.
  void wakeWorker();
  // Deletes every connection that the pool serves or was about to add.
  // REQUIRES: the pool and its workers have stopped (shutdown).
  void deleteAll();

  // Any thread: asks the pool's thread to look at connection in its next
  // cycle (a packet was queued on it, or it is closing) and wakes the wait.
  // Called by Connection::send and requestClose.
  void notify(Connection* connection);
  // Any thread: wakes the wait so that the next cycle registers the
  // connections whose doTask has ended. Called by Connection::finishTask.
  void wake();
  // A connection is going away: forgets its pending attention request. Any
  // thread; called by the connection's destructor.
  void forget(Connection* connection);

  // Any thread (the worker serving connection): the pool's thread watches
  // pending, a connect that connection started without waiting. When it ends
  // (the socket is writable or in error, or its time limit has passed), the
  // pool takes the socket out of the set, records the outcome in pending and
  // asks for attention on connection (as notify does). connection keeps
  // pending alive until then and reads the outcome afterwards; meanwhile its
  // pollReady should not hand it to a worker (the pool does not check).
  void watchConnect(Connection* connection, PendingConnect* pending);

  // Pool's thread: registers the connection's socket in the set for mask (0:
  // not at all). Used by Connection::registerSocket.
  void watch(Connection* connection, int mask);
  // The set the connections' sockets register in; null before open.
  tz_socket_set* socketSet() const { return selectSet; }
  // Where the pool and its members report. Any thread.
  tz_log_sink& log() const { return log_ != nullptr ? *log_ : tz_default_log(); }
  // Connections added and not yet removed.
  int32_t count() const { return connectionCount; }
  // Connections the pool serves. Pool's thread (or a stopped pool) only.
  int memberCount() const { return members.count(); }
  bool isMember(const Connection* connection) const;

 private:
  // Polls the reported connections and those that asked for attention.
  void pollCandidates(bool reported);
  // Polls again the connections whose doTask has ended, and registers them.
  void rearmFinished();
  // Hands the connection to the workers when pollReady says so; else
  // registers it for what it waits on (or not at all when it is in error).
  void serveOrWatch(Connection* connection);
  void handOut(Connection* connection);
  void takeBack(Connection* connection);
  // The pending additions, then the pending removals, at the end of a cycle.
  void applyAdditions();
  void applyRemovals();
  // Connects under way: those asked for join the set; the reported or timed
  // out ones end; the wait of a cycle ends no later than the nearest limit.
  struct WatchedConnect {
    Connection* connection;
    PendingConnect* pending;
  };
  void takeNewConnects();
  void endConnects(bool reported);
  // Takes connects[index] out of the set and the list (the last one moves to
  // index) and returns it.
  WatchedConnect unwatchConnect(size_t index);
  void endConnect(size_t index, int bits);
  int waitLimitMs() const;
  // A connection is going: the pool forgets its connects (it keeps them alive
  // while they are watched, so this is a safety net).
  void dropConnectsOf(Connection* connection);
  // Queues connection for the next poll, without waking the wait.
  void queueAttention(Connection* connection);

  LinkedList ready;     // Connection*, oldest first; guarded by readyLock
  LinkedList members;   // Connection*, owned; pool's thread only
  LinkedList toRemove;  // Connection*; guarded by removeLock
  LinkedList toAdd;     // Connection*, owned once added; guarded by addLock
  tz_critical_section addLock;
  tz_critical_section removeLock;
  tz_critical_section readyLock;
  tz_log_sink* log_;         // borrowed; null: the default log
  tz_socket_set* selectSet;  // owned; made by open, read by any thread afterwards
  std::atomic<int32_t> connectionCount;

  // Connections that asked for attention; guarded by attentionLock.
  LinkedList attention;
  tz_critical_section attentionLock;
  // Set by wake and notify while a wake-up of the set is pending, so that a
  // burst of them costs one; cleared by the pool's thread before it looks.
  std::atomic<bool> wakePending;
  tz_semaphore workAvailable;  // one count per pushReady (and per wakeWorker)

  // Connects asked for by watchConnect, not yet in the set; guarded by connectLock.
  std::vector<WatchedConnect> newConnects;
  tz_critical_section connectLock;

  // Pool's thread only.
  std::vector<Connection*> byHandle;   // registered connection of each descriptor
  std::vector<Connection*> handedOut;  // busy connections out of the set
  std::vector<Connection*> candidates;
  std::vector<WatchedConnect> connects;  // connects under way, in the set
  std::vector<int> connectAt;            // index in connects of each descriptor, -1: none
  uint64_t nextSeq;
  uint64_t round;
};
