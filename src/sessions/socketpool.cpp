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

socketpool::socketpool(tz_log_sink* log, TrafficCounters* traffic, tz_net_protocol* net)
    : log_(log),
      traffic_(traffic),
      net_(net),
      selectSet(nullptr), streamSet(nullptr), connectionCount(0), wakePending(false), nextSeq(1), round(0) {}

socketpool::~socketpool() {
  stop();
  teardown.stop();
  teardown.drain();
  delete selectSet;
  delete streamSet;
}

bool socketpool::open() {
  if (selectSet == nullptr)
    selectSet = net_ ? net_->createSocketSet() : new tz_socket_set();
  if (streamSet == nullptr) streamSet = new tz_socket_set(tz_socket_set::kSharedWaits);
  if (!selectSet || !selectSet->isOpen() || !streamSet->isOpen()) {
    // A set that cannot poll would leave every connection unserved.
    delete selectSet;
    selectSet = nullptr;
    delete streamSet;
    streamSet = nullptr;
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
  addLock.enter();
  if (toAdd.addUnique(connection)) connectionCount++;
  addLock.leave();
  wake();
}

void socketpool::remove(Connection* connection) {
  if (connection == nullptr) return;
  removeLock.enter();
  toRemove.addUnique(connection);
  removeLock.leave();
  wake();
}

Connection* socketpool::takeListed() {
  readyLock.enter();
  Connection* connection = static_cast<Connection*>(ready.first());
  if (connection) ready.removeAfter(nullptr);
  readyLock.leave();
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
    if (waited || streamSet == nullptr) return takeListed();
    waited = true;
    batch->next = 0;
    batch->count = std::max(0, streamSet->waitSome(static_cast<int>(ms), batch->reports, batch->limit));
    // A wake-up (pushReady, or one for a worker to look at its state) or the
    // time running out brings no report.
    if (batch->count == 0) return takeListed();
  }
}

void socketpool::pushReady(Connection* connection) {
  readyLock.enter();
  ready.append(connection);
  readyLock.leave();
  wakeWorker();
}

void socketpool::wakeWorker() {
  if (streamSet) streamSet->wake();
}

bool socketpool::looksItself(Connection* connection) {
  // The holder clears busy before it looks at lookAgain (finished): either it
  // sees this request, or busy is seen cleared here and whichever of the two
  // clears lookAgain first looks at the connection.
  connection->lookAgain = true;
  return !connection->busy && connection->lookAgain.exchange(false);
}

bool socketpool::claim(Connection* connection) {
  for (;;) {
    bool idle = false;
    if (connection->busy.compare_exchange_strong(idle, true)) return true;
    if (!looksItself(connection)) return false;
  }
}

Connection* socketpool::claimReported(const tz_socket_report& report) {
  Connection* connection = nullptr;
  streamLock.enter();
  if (report.handle >= 0 && static_cast<size_t>(report.handle) < streams.size()) {
    const StreamEntry& entry = streams[report.handle];
    // A report of a registration that has gone finds no entry, or another tag.
    if (entry.connection != nullptr && entry.tag == report.tag && claim(entry.connection))
      connection = entry.connection;
  }
  streamLock.leave();
  if (connection == nullptr) return nullptr;
  // Claimed: from here the connection stays until this worker lets it go.
  connection->rearmHandle = report.handle;
  connection->rearmTag = report.tag;
  uint32_t readiness = static_cast<uint32_t>(report.bits);
  // Bytes of the next message that a run read ahead wait as if on the socket.
  if (connection->incoming.hasReadAhead()) readiness |= kReadable;
  connection->readAheadWaiting = false;
  connection->readiness = readiness;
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

void socketpool::exposeStream(const PoolMember& member) {
  if (member.handle < 0) return;
  streamLock.enter();
  if (static_cast<size_t>(member.handle) >= streams.size()) streams.resize(member.handle + 1);
  streams[member.handle] = StreamEntry{member.connection, member.tag()};
  streamLock.leave();
}

void socketpool::hideStream(const Connection* connection, int handle) {
  if (handle < 0) return;
  streamLock.enter();
  if (static_cast<size_t>(handle) < streams.size() && streams[handle].connection == connection)
    streams[handle] = StreamEntry{};
  streamLock.leave();
}

void socketpool::finished(Connection* connection) {
  // A stream handed out from a one-shot registration arms it again itself,
  // while it still serves it: the pool's thread is not woken for that.
  int handle = connection->rearmHandle;
  tz_socket* socket = connection->socket;
  bool rearmed = handle >= 0 && socket != nullptr && socket->descriptor() == handle && !connection->closing;
  bool writable = rearmed && connection->hasQueued();
  bool readAhead = connection->incoming.hasReadAhead();
  if (readAhead) connection->readAheadWaiting = true;
  if (rearmed) socket->rearmIn(streamSet, kReadable | kErrorBit | (writable ? kWritable : 0), connection->rearmTag);
  connection->busy = false;
  bool lookedFor = connection->lookAgain.exchange(false);
  // From here the pool may hand the connection out again (its lock is still
  // held, so it is not released). Its thread looks at it when it is not
  // armed, when the pool found it ready or asked for while it was busy
  // (lookAgain), when a packet was queued between the look at the queue and
  // the line above (the sender saw it busy and did not notify), or when the
  // run read the start of the next message (its socket may have nothing
  // more to report): one message a run, the next one in the next cycle.
  if (!rearmed || lookedFor || readAhead || (!writable && connection->hasQueued()))
    notify(connection);
}

void socketpool::notify(Connection* connection) {
  queueAttention(connection);
  wake();
}

void socketpool::queueAttention(Connection* connection) {
  attentionLock.enter();
  // Not a member yet: its socket is registered with its queue in view when it joins.
  PoolMember* member = connection->poolMember;
  if (member != nullptr && !member->attentionQueued) {
    member->attentionQueued = true;
    attention.push_back(member);
  }
  attentionLock.leave();
}

void socketpool::watchConnect(Connection* connection, PendingConnect* pending) {
  if (connection == nullptr || pending == nullptr || connection->poolMember == nullptr) return;
  // From here the member waits: the busy protocol hands this write to the
  // pool's thread, which looks at the member only once busy is cleared.
  connection->poolMember->connect = pending;
  // Its socket is not armed again when the run ends, and a report that is
  // on its way meanwhile reaches nobody: the pool takes it out.
  if (connection->socket != nullptr) hideStream(connection, connection->socket->descriptor());
  connection->rearmHandle = -1;
  connectLock.enter();
  newConnects.push_back(WatchedConnect{connection->poolMember, pending, 0});
  connectsQueued = true;
  connectLock.leave();
  wake();
}

void socketpool::takeNewConnects() {
  std::vector<WatchedConnect> taken;
  connectLock.enter();
  taken.swap(newConnects);
  connectsQueued = false;
  connectLock.leave();
  for (const WatchedConnect& watched : taken) {
    tz_socket* socket = watched.pending->socket();
    int handle = socket ? socket->descriptor() : -1;
    if (handle < 0) {
      // Nothing to wait for: it has failed already.
      watched.pending->end(TZ_EXCEPTION);
      queueAttention(watched.member->connection);
      continue;
    }
    if (static_cast<size_t>(handle) >= connectAt.size()) connectAt.resize(handle + 1, -1);
    connectAt[handle] = static_cast<int>(connects.size());
    connects.push_back(watched);
    connects.back().mask = socket->connectWants();
    socket->addToSet(selectSet, connects.back().mask);
  }
}

socketpool::WatchedConnect socketpool::unwatchConnect(size_t index) {
  WatchedConnect watched = connects[index];
  tz_socket* socket = watched.pending->socket();
  socket->removeFromSet(selectSet);
  connectAt[socket->descriptor()] = -1;
  if (index + 1 < connects.size()) {
    connects[index] = connects.back();
    connectAt[connects[index].pending->socket()->descriptor()] = static_cast<int>(index);
  }
  connects.pop_back();
  return watched;
}

void socketpool::endConnect(size_t index, int bits) {
  WatchedConnect watched = unwatchConnect(index);
  // From here the connection may take the outcome: it reaches a worker only
  // through this thread's poll, after the attention request.
  watched.pending->end(bits);
  queueAttention(watched.member->connection);
}

void socketpool::endConnects(bool reported) {
  if (connects.empty()) return;
  if (reported) {
    for (int handle : selectSet->readyHandles()) {
      if (handle < 0 || static_cast<size_t>(handle) >= connectAt.size() || connectAt[handle] < 0) continue;
      size_t index = static_cast<size_t>(connectAt[handle]);
      WatchedConnect& watched = connects[index];
      tz_socket* socket = watched.pending->socket();
      int bits = socket->readyIn(selectSet, watched.mask);
      if (bits == 0) continue;
      // A plain connect ends here; a proxy's handshake may need more steps.
      int outcome = socket->connectStep(bits);
      if (outcome >= 0) {
        endConnect(index, outcome);
      } else if (socket->connectWants() != watched.mask) {
        watched.mask = socket->connectWants();
        socket->removeFromSet(selectSet);
        socket->addToSet(selectSet, watched.mask);
      }
    }
  }
  uint32_t now = tz_tick_count();
  for (size_t i = 0; i < connects.size();) {
    if (connects[i].pending->msLeft(now) == 0) {
      endConnect(i, 0);  // moves the last one to i
    } else {
      i++;
    }
  }
}

int socketpool::waitLimitMs() {
  uint32_t limit = kSelectTimeoutMs;
  uint32_t now = tz_tick_count();
  for (const WatchedConnect& watched : connects) limit = std::min(limit, watched.pending->msLeft(now));
  timerLock.enter();
  for (const Timer& timer : timers) {
    int32_t left = static_cast<int32_t>(timer.due - now);  // right across a wrap
    limit = std::min(limit, left > 0 ? static_cast<uint32_t>(left) : 0u);
  }
  timerLock.leave();
  return static_cast<int>(limit);
}

void socketpool::notifyAfter(Connection* connection, uint32_t ms) {
  if (connection == nullptr || connection->poolMember == nullptr) return;
  timerLock.enter();
  timers.push_back(Timer{connection->poolMember, tz_tick_count() + ms});
  timerLock.leave();
  wake();
}

void socketpool::takeDueTimers() {
  uint32_t now = tz_tick_count();
  std::vector<PoolMember*> due;
  timerLock.enter();
  for (size_t i = 0; i < timers.size();) {
    if (static_cast<int32_t>(timers[i].due - now) <= 0) {
      due.push_back(timers[i].member);
      timers[i] = timers.back();
      timers.pop_back();
    } else {
      i++;
    }
  }
  timerLock.leave();
  // Outside timerLock: the pool's locks are never nested.
  for (PoolMember* member : due) {
    member->timerDue = true;
    queueAttention(member->connection);
  }
}

void socketpool::dropConnectsOf(PoolMember* member) {
  for (size_t i = 0; i < connects.size();) {
    if (connects[i].member == member) {
      unwatchConnect(i);  // moves the last one to i
    } else {
      i++;
    }
  }
  connectLock.enter();
  newConnects.erase(std::remove_if(newConnects.begin(), newConnects.end(),
                                   [member](const WatchedConnect& w) { return w.member == member; }),
                    newConnects.end());
  connectLock.leave();
  member->connect = nullptr;
  timerLock.enter();
  timers.erase(std::remove_if(timers.begin(), timers.end(), [member](const Timer& t) { return t.member == member; }),
               timers.end());
  timerLock.leave();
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
    // One registration in the workers' set for its life in the pool, armed
    // anew each time: it may have reported since it was last armed. Its
    // entry comes first, so that no report finds it missing.
    if (mask == 0) {
      hideStream(member.connection, member.handle);
      if (member.armedMask) socket->removeFromSet(streamSet);
    } else {
      exposeStream(member);
      if (member.armedMask == 0) {
        socket->addOnceToSet(streamSet, mask, member.tag());
      } else {
        socket->rearmIn(streamSet, mask, member.tag());
      }
    }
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
  if (connection->busy && !looksItself(connection)) return Poll::kTaken;
  if (member.connect != nullptr) {
    // Waiting for a connect: handed to a worker once, when it has ended.
    if (!member.connect->hasEnded()) return Poll::kIdle;
    if (!claim(connection)) return Poll::kTaken;
    member.connect = nullptr;
    connection->readiness = 0;
    return Poll::kServe;
  }
  const Connection::PollKind kind = connection->pollKind();
  // A connection asked to close goes to a worker, whose doTask removes it.
  if (connection->closing) return claim(connection) ? Poll::kServe : Poll::kTaken;
  if (member.timerDue) {
    // A timed request: handed to a worker once, with no readiness.
    if (!claim(connection)) return Poll::kTaken;
    member.timerDue = false;
    connection->readiness = 0;
    return Poll::kServe;
  }
  if (kind == Connection::PollKind::kStream) {
    // Its socket reports to the workers. Bytes of the next message that a
    // run read ahead wait as if on the socket, which may report nothing more.
    if (!connection->readAheadWaiting) return Poll::kIdle;
    if (!claim(connection)) return Poll::kTaken;
    connection->readAheadWaiting = false;
    connection->readiness = kReadable;
    return Poll::kServe;
  }
  if (relaysOne(connection)) {
    // A proxy's BIND: whatever its handshake waited for, an error included,
    // goes to the worker, which advances it or asks the proxy anew.
    uint32_t readiness = connection->socket->readyIn(selectSet, interestOf(member));
    if (readiness == 0) return Poll::kIdle;
    if (!claim(connection)) return Poll::kTaken;
    connection->readiness = readiness;
    return Poll::kServe;
  }
  uint32_t readiness = connection->socket ? connection->socket->readyIn(selectSet, kReadable | kErrorBit) : 0;
  if ((readiness & kErrorBit) && kind != Connection::PollKind::kDatagram) {
    // Removed by this thread without reaching a worker.
    if (!claim(connection)) return Poll::kTaken;
    remove(connection);
    return Poll::kRemoved;
  }
  // A datagram socket's error is cleared only by a read: it counts as readable.
  if ((readiness & (kReadable | kErrorBit)) == 0) return Poll::kIdle;
  if (!claim(connection)) return Poll::kTaken;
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
    exposeStream(member);  // hidden while it waited for a connect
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
  if (connectsQueued) takeNewConnects();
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
  attentionLock.enter();
  for (PoolMember* member : attention) {
    member->attentionQueued = false;
    if (member->polledRound == round) continue;
    member->polledRound = round;
    candidates.push_back(member);
  }
  attention.clear();
  attentionLock.leave();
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
  addLock.enter();
  takeAll(toAdd, adding, false);
  addLock.leave();
  tz_link* cursor = nullptr;
  while (Connection* connection = static_cast<Connection*>(adding.next(cursor))) {
    if (connection->poolMember != nullptr) {
      connectionCount--;
      log().print("ERROR: connection already on list\n");
      continue;
    }
    members.append(connection);
    PoolMember* member = new PoolMember(connection, nextSeq++);
    attentionLock.enter();
    connection->poolMember = member;
    attentionLock.leave();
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
  attentionLock.enter();
  if (member->attentionQueued) attention.erase(std::find(attention.begin(), attention.end(), member));
  connection->poolMember = nullptr;
  attentionLock.leave();
  delete member;
}

void socketpool::applyRemovals() {
  LinkedList removing;
  removeLock.enter();
  takeAll(toRemove, removing, false);
  removeLock.leave();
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
  addLock.enter();
  takeAll(toAdd, doomed, true);
  addLock.leave();
  LinkedList dropped;  // already among the members, or not the pool's
  removeLock.enter();
  takeAll(toRemove, dropped, false);
  removeLock.leave();
  readyLock.enter();
  takeAll(ready, dropped, false);
  readyLock.leave();
  // The connects belong to their connections, deleted below.
  for (const WatchedConnect& watched : connects) watched.pending->socket()->removeFromSet(selectSet);
  connects.clear();
  connectAt.clear();
  connectLock.enter();
  newConnects.clear();
  connectsQueued = false;
  connectLock.leave();
  timerLock.enter();
  timers.clear();
  timerLock.leave();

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
