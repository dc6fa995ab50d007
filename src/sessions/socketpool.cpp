// The socket pool's cycle; see the design note in socketpool.h.
#include "sessions/socketpool.h"

#include <algorithm>

#include "network/tz_net_protocol.h"
#include "network/tz_socket.h"
#include "network/tz_socket_set.h"
#include "sessions/Connection.h"
#include "sessions/PendingConnect.h"
#include "tzmin/threads/tz_time.h"

namespace {

// Moves every item of list into out (appended, unique when asked), leaving
// the list empty. The caller holds the lock that guards list, only for the move.
void takeAll(LinkedList& list, LinkedList& out, bool unique) {
  tz_link* cursor = nullptr;
  while (void* item = list.next(cursor)) {
    if (unique) {
      out.addUnique(item);
    } else {
      out.append(item);
    }
  }
  list.clear();
}

}  // namespace

// The pool's bookkeeping of one member, made when the connection joins and
// deleted when it leaves. Pool's thread only, but for attentionQueued
// (attentionLock) and connect (see watchConnect).
struct PoolMember {
  explicit PoolMember(Connection* connection, uint64_t seq) : connection(connection), seq(seq) {}
  Connection* connection;        // the member; deleted by the teardown, not with this
  uint64_t seq;                  // order of joining, for the order of polls
  int armedMask = 0;             // what the socket is registered for in the set, 0: not
  int handle = -1;               // the descriptor registered in byHandle
  uint64_t polledRound = 0;      // the cycle in which it was last polled
  bool attentionQueued = false;  // in the attention list; guarded by attentionLock
  bool timerDue = false;         // a timed request (notifyAfter) has come due
  // The connect it waits for (watchConnect): while set, the member is out of
  // the set and off the workers. Written by watchConnect's caller while the
  // connection is busy, then by this thread.
  PendingConnect* connect = nullptr;
  // The tag of a stream's registration: tells its reports from late ones of
  // an earlier member that had the same descriptor.
  uint32_t tag() const { return static_cast<uint32_t>(seq); }
};

socketpool::socketpool(tz_log_sink* log, TrafficCounters* traffic, tz_net_protocol* socketLayer)
    : log_(log),
      traffic_(traffic),
      socketLayer_(socketLayer),
      selectSet(nullptr), connectionCount(0), wakePending(false), nextSeq(1), round(0) {}

socketpool::~socketpool() {
  stop();
  teardown.stop();
  teardown.drain();
  delete selectSet;
  claims.close();
}

bool socketpool::open() {
  if (selectSet == nullptr)
    selectSet = socketLayer_ ? socketLayer_->createSocketSet() : new tz_socket_set();
  bool streamsOpen = claims.open();
  if (!selectSet || !selectSet->isOpen() || !streamsOpen) {
    // A set that cannot poll would leave every connection unserved.
    delete selectSet;
    selectSet = nullptr;
    claims.close();
  }
  return selectSet != nullptr;
}

void socketpool::start() {
  if (currentState() != kStopped || !open()) return;
  teardown.start();
  Task::start();
}

void socketpool::wakeUp() { wake(); }

void socketpool::wake() {
  if (selectSet && !wakePending.exchange(true)) selectSet->wake();
}

void socketpool::add(Connection* connection) {
  if (connection == nullptr) return;
  {
    tz_lock_guard guard(addLock);
    if (toAdd.addUnique(connection)) connectionCount++;
  }
  wake();
}

void socketpool::remove(Connection* connection) {
  if (connection == nullptr) return;
  {
    tz_lock_guard guard(removeLock);
    toRemove.addUnique(connection);
  }
  wake();
}

Connection* socketpool::takeListed() {
  tz_lock_guard guard(readyLock);
  Connection* connection = static_cast<Connection*>(ready.first());
  if (connection) ready.removeAfter(nullptr);
  return connection;
}

Connection* socketpool::takeReady() {
  ReportBatch one;
  one.limit = 1;
  return waitForReady(0, &one);
}

Connection* socketpool::waitForReady(uint32_t ms, ReportBatch* batch) {
  if (Connection* listed = takeListed()) return listed;
  bool waited = false;
  for (;;) {
    while (batch->next < batch->count) {
      if (Connection* connection = claimReported(batch->reports[batch->next++])) return connection;
    }
    // One wait a call, so that the worker looks at its own state in between.
    if (waited || claims.set() == nullptr) return takeListed();
    waited = true;
    batch->next = 0;
    batch->count = std::max(0, claims.waitSome(static_cast<int>(ms), batch->reports, batch->limit));
    // A wake-up (pushReady, or one for a worker to look at its state) or the
    // time running out brings no report.
    if (batch->count == 0) return takeListed();
  }
}

void socketpool::pushReady(Connection* connection) {
  {
    tz_lock_guard guard(readyLock);
    ready.append(connection);
  }
  wakeWorker();
}

void socketpool::wakeWorker() { claims.wake(); }

Connection* socketpool::claimReported(const tz_socket_report& report) {
  // Claimed: from here the connection stays until this worker lets it go.
  Connection* connection = claims.claimReported(report);
  if (connection == nullptr) return nullptr;
  uint32_t readiness = connection->readiness;
  if (connection->closing) return connection;  // its doTask removes it
  if (readiness & kErrorBit) {
    // Removed without a run; busy stays set until it is released.
    remove(connection);
    return nullptr;
  }
  if ((readiness & kReadable) || ((readiness & kWritable) && connection->hasQueued())) return connection;
  finished(connection);  // nothing to do: armed again
  return nullptr;
}

void socketpool::finished(Connection* connection) {
  if (claims.release(connection)) notify(connection);
}

void socketpool::notify(Connection* connection) {
  queueAttention(connection);
  wake();
}

void socketpool::queueAttention(Connection* connection) {
  tz_lock_guard guard(attentionLock);
  // Not a member yet: its socket is registered with its queue in view when it joins.
  PoolMember* member = connection->poolMember;
  if (member != nullptr && !member->attentionQueued) {
    member->attentionQueued = true;
    attention.push_back(member);
  }
}

void socketpool::queueEnded() {
  for (PoolMember* member : ended) queueAttention(member->connection);
  ended.clear();
}

void socketpool::watchConnect(Connection* connection, PendingConnect* pending) {
  if (connection == nullptr || pending == nullptr || connection->poolMember == nullptr) return;
  // From here the member waits: the busy protocol hands this write to the
  // pool's thread, which looks at the member only once busy is cleared.
  connection->poolMember->connect = pending;
  // Its socket is not armed again when the run ends, and a report that is
  // on its way meanwhile reaches nobody: the pool takes it out.
  if (connection->socket != nullptr) claims.hide(connection, connection->socket->descriptor());
  connection->rearmHandle = -1;
  connects.ask(connection->poolMember, pending);
  wake();
}

void socketpool::takeNewConnects() {
  connects.takeAsked(selectSet, &ended);
  queueEnded();
}

void socketpool::endConnects(bool reported) {
  connects.endDone(selectSet, reported, &ended);
  queueEnded();
}

int socketpool::waitLimitMs() {
  uint32_t now = tz_tick_count();
  uint32_t limit = connects.waitLimit(kSelectTimeoutMs, now);
  return static_cast<int>(timers.waitLimit(limit, now));
}

void socketpool::notifyAfter(Connection* connection, uint32_t ms) {
  if (connection == nullptr || connection->poolMember == nullptr) return;
  timers.add(connection->poolMember, tz_tick_count() + ms);
  wake();
}

void socketpool::takeDueTimers() {
  timers.takeDue(tz_tick_count(), &ended);
  // Outside timerLock: the pool's locks are never nested.
  for (PoolMember* member : ended) member->timerDue = true;
  queueEnded();
}

void socketpool::dropConnectsOf(PoolMember* member) {
  connects.forget(member, selectSet);
  member->connect = nullptr;
  timers.forget(member);
}

bool socketpool::isMember(const Connection* connection) const { return connection->poolMember != nullptr; }

bool socketpool::isStream(const Connection* connection) {
  return connection->pollKind() == Connection::PollKind::kStream;
}

bool socketpool::relaysOne(const Connection* connection) {
  return connection->pollKind() == Connection::PollKind::kListener && connection->socket != nullptr &&
         connection->socket->relaysOneConnection();
}

int socketpool::interestOf(const PoolMember& member) const {
  const Connection* connection = member.connection;
  if (member.connect != nullptr) return 0;  // nothing is served before the connect ends
  if (relaysOne(connection)) {
    int wants = connection->socket->acceptWants();
    return wants ? wants | kErrorBit : 0;
  }
  if (connection->pollKind() != Connection::PollKind::kStream) return kReadable | kErrorBit;
  return kReadable | kErrorBit | (connection->hasQueued() ? kWritable : 0);
}

void socketpool::watch(PoolMember& member, int mask) {
  tz_socket* socket = member.connection->socket;
  if (selectSet == nullptr) return;
  int handle = socket ? socket->descriptor() : -1;
  if (handle != member.handle) {
    // A new socket (or none): the old descriptor left the set when the
    // member was handed out, and whoever holds it now maps it to themselves.
    if (member.handle >= 0 && byHandle[member.handle] == &member) byHandle[member.handle] = nullptr;
    member.armedMask = 0;
    member.handle = handle;
    if (handle >= 0) {
      if (static_cast<size_t>(handle) >= byHandle.size()) byHandle.resize(handle + 1, nullptr);
      byHandle[handle] = &member;
    }
  }
  if (socket == nullptr) return;
  if (isStream(member.connection)) {
    claims.arm(member.connection, socket, member.handle, member.tag(), member.armedMask, mask);
    member.armedMask = mask;
    return;
  }
  if (member.armedMask == mask) return;
  // The set counts registrations: take the old one away before adding the new.
  if (member.armedMask) socket->removeFromSet(selectSet);
  if (mask) socket->addToSet(selectSet, mask);
  member.armedMask = mask;
}

socketpool::Poll socketpool::pollReady(PoolMember& member) {
  Connection* connection = member.connection;
  if (connection->busy && !StreamClaims::looksItself(connection)) return Poll::kTaken;
  if (member.connect != nullptr) {
    // Waiting for a connect: handed to a worker once, when it has ended.
    if (!member.connect->hasEnded()) return Poll::kIdle;
    if (!StreamClaims::claim(connection)) return Poll::kTaken;
    member.connect = nullptr;
    connection->readiness = 0;
    return Poll::kServe;
  }
  const Connection::PollKind kind = connection->pollKind();
  // A connection asked to close goes to a worker, whose doTask removes it.
  if (connection->closing) return StreamClaims::claim(connection) ? Poll::kServe : Poll::kTaken;
  if (member.timerDue) {
    // A timed request: handed to a worker once, with no readiness.
    if (!StreamClaims::claim(connection)) return Poll::kTaken;
    member.timerDue = false;
    connection->readiness = 0;
    return Poll::kServe;
  }
  if (kind == Connection::PollKind::kStream) {
    // Its socket reports to the workers. Bytes of the next message that a
    // run read ahead wait as if on the socket, which may report nothing more.
    if (!connection->readAheadWaiting) return Poll::kIdle;
    if (!StreamClaims::claim(connection)) return Poll::kTaken;
    connection->readAheadWaiting = false;
    connection->readiness = kReadable;
    return Poll::kServe;
  }
  if (relaysOne(connection)) {
    // A proxy's BIND: whatever its handshake waited for, an error included,
    // goes to the worker, which advances it or asks the proxy anew.
    uint32_t readiness = connection->socket->readyIn(selectSet, interestOf(member));
    if (readiness == 0) return Poll::kIdle;
    if (!StreamClaims::claim(connection)) return Poll::kTaken;
    connection->readiness = readiness;
    return Poll::kServe;
  }
  uint32_t readiness = connection->socket ? connection->socket->readyIn(selectSet, kReadable | kErrorBit) : 0;
  if ((readiness & kErrorBit) && kind != Connection::PollKind::kDatagram) {
    // Removed by this thread without reaching a worker.
    if (!StreamClaims::claim(connection)) return Poll::kTaken;
    remove(connection);
    return Poll::kRemoved;
  }
  // A datagram socket's error is cleared only by a read: it counts as readable.
  if ((readiness & (kReadable | kErrorBit)) == 0) return Poll::kIdle;
  if (!StreamClaims::claim(connection)) return Poll::kTaken;
  connection->readiness = readiness;
  return Poll::kServe;
}

void socketpool::handOut(PoolMember& member) {
  Connection* connection = member.connection;
  if (isStream(connection) && member.armedMask != 0 && connection->socket != nullptr &&
      connection->socket->descriptor() == member.handle) {
    // Its registration stays; the worker arms it again when its run ends
    // (finished). Should it be armed and report meanwhile, the worker that
    // gets the report finds the connection busy and asks to look again.
    claims.expose(member.handle, connection, member.tag());  // hidden while it waited for a connect
    connection->rearmHandle = member.handle;
    connection->rearmTag = member.tag();
  } else {
    connection->rearmHandle = -1;
    watch(member, 0);
  }
}

void socketpool::serveOrWatch(PoolMember& member) {
  // A connect asked for by the worker that has just let the connection go
  // is taken in first, so that the member is seen waiting.
  if (connects.anyAsked()) takeNewConnects();
  switch (pollReady(member)) {
    case Poll::kServe:
      handOut(member);
      pushReady(member.connection);
      break;
    case Poll::kRemoved:
      watch(member, 0);  // released at the end of this cycle
      break;
    case Poll::kIdle:
      watch(member, interestOf(member));  // writable interest only while packets wait
      break;
    case Poll::kTaken:
      break;  // its holder has it looked at again
  }
}

void socketpool::pollCandidates(bool reported) {
  round++;
  candidates.clear();
  if (reported) {
    for (int handle : selectSet->readyHandles()) {
      if (handle < 0 || static_cast<size_t>(handle) >= byHandle.size()) continue;
      PoolMember* member = byHandle[handle];
      if (member == nullptr || member->polledRound == round) continue;
      member->polledRound = round;
      candidates.push_back(member);
    }
  }
  {
    tz_lock_guard guard(attentionLock);
    for (PoolMember* member : attention) {
      member->attentionQueued = false;
      if (member->polledRound == round) continue;
      member->polledRound = round;
      candidates.push_back(member);
    }
    attention.clear();
  }
  // In the order in which the connections joined the pool.
  std::sort(candidates.begin(), candidates.end(),
            [](const PoolMember* a, const PoolMember* b) { return a->seq < b->seq; });

  for (PoolMember* member : candidates) {
    serveOrWatch(*member);
  }
}

void socketpool::applyAdditions() {
  LinkedList adding;
  bool streamsJoined = false;
  {
    tz_lock_guard guard(addLock);
    takeAll(toAdd, adding, false);
  }
  tz_link* cursor = nullptr;
  while (Connection* connection = static_cast<Connection*>(adding.next(cursor))) {
    if (connection->poolMember != nullptr) {
      connectionCount--;
      log().print("ERROR: connection already on list\n");
      continue;
    }
    members.append(connection);
    PoolMember* member = new PoolMember(connection, nextSeq++);
    {
      tz_lock_guard guard(attentionLock);
      connection->poolMember = member;
    }
    if (isStream(connection)) {
      // Registered by its first poll, in the next cycle, which then comes
      // at once.
      queueAttention(connection);
      streamsJoined = true;
    } else {
      watch(*member, interestOf(*member));  // maps its descriptor too
    }
  }
  if (streamsJoined) wake();
}

void socketpool::leave(Connection* connection) {
  PoolMember* member = connection->poolMember;
  watch(*member, 0);  // first: it maps a socket the member changed (and hides a stream)
  // Its descriptor may be another member's by now (a socket it changed).
  if (member->handle >= 0 && byHandle[member->handle] == member) byHandle[member->handle] = nullptr;
  dropConnectsOf(member);
  {
    tz_lock_guard guard(attentionLock);
    if (member->attentionQueued) attention.erase(std::find(attention.begin(), attention.end(), member));
    connection->poolMember = nullptr;
  }
  delete member;
}

void socketpool::applyRemovals() {
  LinkedList removing;
  {
    tz_lock_guard guard(removeLock);
    takeAll(toRemove, removing, false);
  }
  tz_link* cursor = nullptr;
  while (Connection* connection = static_cast<Connection*>(removing.next(cursor))) {
    // Only a member is released: a connection the pool does not hold is not
    // the pool's to delete (and a stale request must not delete it twice).
    if (connection->poolMember == nullptr) continue;
    members.remove(connection);
    connectionCount--;
    leave(connection);
    // Its deletion may wait for the file index or the client registry: that
    // is the teardown thread's. A pool whose cycles are run by hand (no
    // thread of its own) deletes it here, at the end of the cycle.
    if (teardown.currentState() == kRunning) {
      teardown.push(connection);
    } else {
      connection->release();
    }
  }
}

void socketpool::runOnce() {
  if (selectSet == nullptr) return;
  takeNewConnects();
  // Wait for a socket, a wake-up, the time-out or the nearest time limit of
  // a connect under way. The wait returns only when something happened (or
  // a limit came), so the cycle never spins and never sleeps on its own.
  bool reported = selectSet->select(waitLimitMs()) > 0;
  // Cleared before looking, so that anything signalled from now on wakes the
  // next wait.
  wakePending = false;
  // The connects that ended ask for attention on their connections, which
  // the poll below looks at.
  endConnects(reported);
  // So do the members whose timed request (notifyAfter) is due.
  takeDueTimers();
  // Poll what the set reported and what asked for attention; queue the
  // connections with work for the workers.
  pollCandidates(reported);
  // The pending additions, then the pending removals: a connection added in
  // this cycle is first polled in the next one.
  applyAdditions();
  applyRemovals();
}

void socketpool::deleteAll() {
  // The connections removed before the stop go first, in order.
  teardown.stop();
  teardown.drain();
  LinkedList doomed;
  takeAll(members, doomed, false);  // members belongs to this (the only) thread now
  {
    tz_lock_guard guard(addLock);
    takeAll(toAdd, doomed, true);
  }
  LinkedList dropped;  // already among the members, or not the pool's
  {
    tz_lock_guard guard(removeLock);
    takeAll(toRemove, dropped, false);
  }
  {
    tz_lock_guard guard(readyLock);
    takeAll(ready, dropped, false);
  }
  // The connects belong to their connections, deleted below.
  connects.clear(selectSet);
  timers.clear();

  tz_link* cursor = nullptr;
  while (Connection* connection = static_cast<Connection*>(doomed.next(cursor))) {
    if (connection->poolMember != nullptr) {
      connection->poolMember->connect = nullptr;
      leave(connection);
    }
    connectionCount--;
    connection->destroy();
  }
  byHandle.clear();
}
