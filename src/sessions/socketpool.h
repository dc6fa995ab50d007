// The socket pool's cycle: one thread that waits on a socket set over the
// doors and the connects under way, finds the members that have work, marks
// them busy and puts them on the ready list, from which the workers
// (WorkerTask) take them; the client streams are served without it, by the
// workers that wait on the stream set themselves.
//
// The pool is four parts, each with its own lock and its own note:
// - this cycle (the members, the attention and ready lists, the pending
//   additions and removals);
// - stream claims (StreamClaims.h): the busy/lookAgain claims on a member,
//   the streams' one-shot registrations and the table that turns a worker's
//   report into a claimed connection;
// - the connect watcher (ConnectWatcher.h): connects under way, with their
//   proxy handshakes, that a member waits for without holding a worker;
// - timed requests (PoolTimers.h): members that ask to run again later.
//
// Design note of the cycle.
// - This thread looks at a stream only when asked to: when it joins, a
//   packet queued on it while idle and requestClose (notify), a connect that
//   ended, a run that read the start of the next message or that met a
//   report while busy (finished). It hands it out through the ready list, or
//   arms it again for what it waits on (writable only while packets wait).
// - Doors (listeners, datagram sockets) stay in this thread's set; one leaves
//   it while a worker has it and comes back through this thread.
// - Whatever changes that from another thread wakes the pool's wait at once:
//   notify, a worker ending the run of a member it does not arm itself
//   (finished), add and remove, stop. A busy socket never makes it spin.
// - A cycle polls only the members the set reported and those that asked for
//   attention, in the order in which they joined the pool; its cost follows
//   the number of ready members, not the number of members.
// - The steps keep their order: wait, poll and queue for the workers, apply the
//   pending additions (addLock), then the pending removals (removeLock). A
//   connection added in cycle k is first polled in cycle k+1; removals take
//   effect at the end of the cycle in which they were asked for.
// - Fairness: a run serves one message of one connection. Bytes of the next
//   message that a run read ahead are served in a later run, handed out
//   through this thread; the other streams are served as the kernel reports
//   them, in the order in which they became ready.
// - The cycle's wait is cut short when a watched connect's time limit or a
//   timed request comes sooner than the select time-out; a connect that
//   ended and a timed request that came due ask for attention on their
//   members, which the same cycle polls.
// - Removal: at the end of the cycle a removed connection leaves the sets and
//   the members, and the teardown thread (TeardownTask) deletes it. Deleting
//   a client connection takes the file index's and the client registry's
//   locks, which a worker may hold for long; so this thread never takes
//   either, and a teardown that waits holds no worker.
// - The contract with what it polls: a member is a Connection; its PollKind
//   (stream, listener, datagram) says what the pool registers and how it
//   reads an error; pollReady (here, the only one; claimReported is its
//   counterpart for a stream's report) decides when it goes to a worker; the
//   worker ends doTask with finishTask (the connection stays) or remove (it
//   goes). watchConnect puts a member in the pool's waiting state until a
//   connect has ended. The per-member bookkeeping (PoolMember) is the pool's
//   own; a connection holds only a pointer to it. A listener whose socket
//   relays one connection (a proxy's BIND) is watched for what its handshake
//   waits for (tz_socket::acceptWants), and an error on it goes to its
//   worker, which asks the proxy anew; such a member may change its socket
//   while a worker has it, and the new descriptor is then the one watched. A
//   stream keeps its socket while it is a member.
// Threads and locks: addLock, removeLock, readyLock and attentionLock here,
// streamLock (StreamClaims), connectLock (ConnectWatcher) and timerLock
// (PoolTimers) are each taken alone, through a scoped guard, never nested in
// one another, never held while a connection is served or deleted, and none
// is recursive. members and the bookkeeping behind it belong to the pool's
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "network/tz_socket_set.h"
#include "sessions/ConnectWatcher.h"
#include "sessions/PoolTimers.h"
#include "sessions/StreamClaims.h"
#include "sessions/Task.h"
#include "sessions/TeardownTask.h"
#include "sessions/TrafficCounters.h"
#include "tzmin/LinkedList.h"
#include "tzmin/threads/tz_critical_section.h"
#include "tzmin/tz_log_sink.h"

class Connection;
class PendingConnect;
struct PoolMember;
class tz_net_protocol;
class tz_socket_set;

class socketpool : public Task {
 public:
  // The wait of one cycle when nothing happens (milliseconds).
  static constexpr int kSelectTimeoutMs = 200;

  // A pool whose members report through log (borrowed; outlives the pool).
  // Null: the default log (tz_log_sink.h). Its connections count what they
  // move in traffic (borrowed; outlives the pool; null: not counted). Its
  // socket set is made by socketLayer (borrowed; outlives open; null: a
  // plain set).
  explicit socketpool(tz_log_sink* log = nullptr, TrafficCounters* traffic = nullptr,
                      tz_net_protocol* socketLayer = nullptr);
  // Stops the thread and the teardown thread if they still run, deletes the
  // removed connections still waiting for the teardown, then the socket sets.
  // The members are deleted by deleteAll, never here (after the workers have
  // stopped).
  ~socketpool() override;

  // Makes the socket sets (the doors' through the socket layer), then starts the thread.
  void start() override;
  // One cycle; see the note above. Pool's thread only.
  void runOnce() override;
  // Wakes the cycle's wait.
  void wakeUp() override;

  // Makes the socket sets if there are none. start calls it; a caller that
  // runs the cycles itself (runOnce on its own thread) calls it first. False
  // when no set could be made or one made cannot poll (no descriptor left).
  bool open();

  // Any thread: the connection joins the pool at the end of the current
  // cycle. Null is ignored; adding a connection twice before that counts once.
  void add(Connection* connection) EXCLUDES(addLock);
  // The connection leaves the pool at the end of the current cycle, never at
  // once, and the teardown thread deletes it (release). Null is ignored;
  // twice in one cycle releases it once; a connection that is not a member is
  // left alone. Called by whoever holds the connection's busy (its own doTask,
  // pollReady, a worker with a report of an error): another thread asks it to
  // close (requestClose) instead, since a connection on the ready list or in
  // a worker must not go.
  void remove(Connection* connection) EXCLUDES(removeLock);
  // A worker's reports not served yet: one wait takes those that are in, up
  // to kMax, and each is claimed when its turn comes. Fewer waits on the
  // stream set, which its waiters take one at a time. Reports left in a
  // batch when its worker stops are lost with the pool's shutdown.
  struct ReportBatch {
    static constexpr int kMax = 16;
    int limit = kMax;  // how many one wait may take
    int count = 0;
    int next = 0;
    tz_socket_report reports[kMax];
  };
  // Workers: the oldest connection on the ready list, else a stream that has
  // reported and is now claimed for the caller, else null. Does not wait;
  // takes one report at a time.
  Connection* takeReady();
  // A worker: the oldest connection on the ready list, else the next report
  // of batch that gives a connection to serve (claimed for the caller), else
  // one wait of up to ms for reports or pushReady and then the same; null
  // when nothing came to serve or wakeWorker ended the wait.
  Connection* waitForReady(uint32_t ms, ReportBatch* batch);
  // Appends a connection to the ready list and wakes a waiting worker.
  void pushReady(Connection* connection) EXCLUDES(readyLock);
  // Signals a waiting worker without work, so that it looks at its state.
  void wakeWorker();
  // Deletes every connection that the pool serves or was about to add, after
  // those removed earlier that wait for the teardown thread (which stops).
  // REQUIRES: the pool and its workers have stopped (shutdown).
  void deleteAll() EXCLUDES(addLock, removeLock, readyLock);

  // Any thread: asks the pool's thread to look at connection in its next
  // cycle (a packet was queued on it, or it is closing) and wakes the wait.
  // Called by Connection::send and requestClose.
  void notify(Connection* connection);
  // Any thread: wakes the wait at once.
  void wake();
  // The worker serving connection, at the end of a run that keeps it
  // (Connection::finishTask, with the connection's lock held): clears busy.
  // A stream whose one-shot registration reported is armed again here, on
  // the worker, and the pool's thread is not woken; any other member, or one
  // that was looked for while it was busy, is handed to the pool's next
  // cycle (notify). See StreamClaims::release.
  void finished(Connection* connection);
  // The worker serving connection (while it is busy): connection waits for
  // pending, a connect it started without waiting (the login's reachability
  // test). From now on the pool keeps the connection out of the set and off
  // the workers, and watches pending's socket on its own thread. When the
  // connect ends (writable or in error, or its time limit has passed) the
  // pool records the outcome in pending and hands the connection to a worker
  // once, with no readiness: its doTask reads the outcome and goes on.
  // connection keeps pending alive until then. A connection that is not a
  // member is left alone. A connect through a proxy runs the proxy's
  // handshake on the way (see ConnectWatcher.h).
  void watchConnect(Connection* connection, PendingConnect* pending);
  // The worker serving connection (while it is busy): once ms have passed,
  // the pool hands connection to a worker once, with no readiness (after its
  // current doTask, should it still be busy then), even with no socket; the
  // cycle's wait ends no later than that. Forgotten when the connection
  // leaves the pool; a connection that is not a member is left alone. A door
  // listening through a proxy waits this way before it asks the proxy again
  // after a failure.
  void notifyAfter(Connection* connection, uint32_t ms);

  // The set the doors' sockets register in; null before open.
  tz_socket_set* socketSet() const { return selectSet; }
  // Where the pool and its members report. Any thread.
  tz_log_sink& log() const { return log_ != nullptr ? *log_ : tz_default_log(); }
  // Where its connections count their traffic; null: nowhere. Any thread.
  TrafficCounters* traffic() const { return traffic_; }
  // Connections added and not yet removed.
  int32_t count() const { return connectionCount; }
  // Connections the pool serves. Pool's thread (or a stopped pool) only.
  int memberCount() const { return members.count(); }
  bool isMember(const Connection* connection) const;

 private:
  // Polls what the set reported and the members that asked for attention.
  void pollCandidates(bool reported) EXCLUDES(attentionLock);
  // What a poll found.
  enum class Poll {
    kIdle,     // nothing to do: registered for what it waits on
    kServe,    // claimed (busy): a worker runs its doTask now
    kRemoved,  // in error: claimed and removed, it reaches no worker
    kTaken,    // claimed by a worker meanwhile, which has it looked at again
  };
  // The one poll of a member, after a select. What it asks of the socket
  // and what an error means follow the connection's PollKind; a member that
  // waits for a connect is handed out only once the connect has ended, one
  // whose timed request is due is handed out; a member in error (but a
  // datagram socket, or a listener whose socket relays one connection) is
  // removed without reaching a worker. A stream's socket reports to the
  // workers: here it is handed out only when it is closing or has bytes read
  // ahead.
  Poll pollReady(PoolMember& member);
  // A worker's report on a stream: the connection, claimed, when a run
  // should serve it; else null (a late report, a busy connection, an error
  // that removes it, or nothing to do, after which it is armed again).
  Connection* claimReported(const tz_socket_report& report);
  // The first connection on the ready list, or null.
  Connection* takeListed() EXCLUDES(readyLock);
  // The mask the member's socket is registered for while it is idle:
  // readable and error, and writable while a stream has packets queued;
  // nothing while it waits for a connect. A listener whose socket relays one
  // connection: what its handshake waits for, with error (nothing once it
  // has stopped), and nothing while it has no socket.
  int interestOf(const PoolMember& member) const;
  static bool isStream(const Connection* connection);
  // A listener whose socket relays one connection (a proxy's BIND): its
  // handshake advances as the socket becomes ready.
  static bool relaysOne(const Connection* connection);
  // Registers the member's socket in the set for mask (0: not at all). When
  // the connection's socket is not the one registered last (a worker changed
  // it while it had the member), the descriptor map follows the new one.
  void watch(PoolMember& member, int mask);
  // Hands the member to the workers when pollReady says so; else registers
  // it for what it waits on (or not at all when it is in error).
  void serveOrWatch(PoolMember& member);
  // Before pushReady: takes a level-registered member out of the set; a
  // stream's one-shot registration stays, for its worker to arm again (and
  // may report to another worker meanwhile, which finds it busy).
  void handOut(PoolMember& member);
  // The pending changes, at the end of a cycle: additions, then removals.
  void applyAdditions() EXCLUDES(addLock, attentionLock);
  void applyRemovals() EXCLUDES(removeLock);
  // The member leaves: out of the set, the maps and the attention list; its
  // connects are forgotten (the connection keeps them alive while they are
  // watched) and its bookkeeping deleted. The connection stays.
  void leave(Connection* connection) EXCLUDES(attentionLock);
  // Connects under way: those asked for join the set; the reported or timed
  // out ones end and ask for attention on their members.
  void takeNewConnects();
  void endConnects(bool reported);
  // The wait of a cycle: the select time-out, or less when a connect's time
  // limit or a timed request comes sooner.
  int waitLimitMs();
  // The member is going: its connects and timed requests are forgotten.
  void dropConnectsOf(PoolMember* member);
  // Queues connection for the next poll, without waking the wait.
  void queueAttention(Connection* connection) EXCLUDES(attentionLock);
  // Queues each member of ended (a connect ended or a timer came due) for
  // the next poll, and empties it.
  void queueEnded();
  // Timed requests (notifyAfter): the due ones mark their members and ask
  // for attention on them.
  void takeDueTimers();

  // None of the pool's locks is entered twice: nothing is called while one is held.
  tz_critical_section addLock{tz_critical_section::kPlain};
  tz_critical_section removeLock{tz_critical_section::kPlain};
  tz_critical_section readyLock{tz_critical_section::kPlain};
  LinkedList ready GUARDED_BY(readyLock);     // Connection*, oldest first
  LinkedList members;                         // Connection*, owned; pool's thread only
  LinkedList toRemove GUARDED_BY(removeLock);  // Connection*
  LinkedList toAdd GUARDED_BY(addLock);        // Connection*, owned once added
  tz_log_sink* log_;         // borrowed; null: the default log
  TrafficCounters* traffic_;  // borrowed; null: not counted
  tz_net_protocol* socketLayer_;  // borrowed; makes selectSet; null: a plain set
  tz_socket_set* selectSet;  // owned; made by open, read by any thread afterwards
  std::atomic<int32_t> connectionCount;

  // Members that asked for attention, each once. attentionLock also guards
  // each connection's poolMember pointer (notify reads it).
  tz_critical_section attentionLock{tz_critical_section::kPlain};
  std::vector<PoolMember*> attention GUARDED_BY(attentionLock);
  // Set by wake and notify while a wake-up of the set is pending, so that a
  // burst of them costs one; cleared by the pool's thread before it looks.
  std::atomic<bool> wakePending;

  // The claims on the members, the stream set the workers wait on and the
  // table of the streams that may report to them.
  StreamClaims claims;
  // Connects under way that members wait for (watchConnect).
  ConnectWatcher connects;
  // Timed requests (notifyAfter).
  PoolTimers timers;

  // Pool's thread only.
  std::vector<PoolMember*> byHandle;   // the member registered for each descriptor
  std::vector<PoolMember*> candidates;
  std::vector<PoolMember*> ended;      // members whose connect ended or timer came due, for queueEnded
  // Deletes the removed connections off this thread; started and stopped
  // with the pool.
  TeardownTask teardown;
  uint64_t nextSeq;
  uint64_t round;
};
