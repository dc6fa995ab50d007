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

// Moves every item of a list guarded by lock into out (appended, unique when
// asked), leaving the list empty; the lock is held only for the move.
void takeAll(LinkedList& list, tz_critical_section& lock, LinkedList& out, bool unique) {
  lock.enter();
  tz_link* cursor = nullptr;
  while (void* item = list.next(cursor)) {
    if (unique) {
      out.addUnique(item);
    } else {
      out.append(item);
    }
  }
  list.clear();
  lock.leave();
}

}  // namespace

socketpool::socketpool(tz_log_sink* log)
    : log_(log),
      selectSet(nullptr), connectionCount(0), wakePending(false), nextSeq(1), round(0) {}

socketpool::~socketpool() {
  stop();
  delete selectSet;
}

bool socketpool::open() {
  if (selectSet == nullptr)
    selectSet = socketLayer ? socketLayer->createSocketSet() : new tz_socket_set();
  return selectSet != nullptr;
}

void socketpool::start() {
  if (currentState() != kStopped || !open()) return;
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

Connection* socketpool::takeReady() {
  readyLock.enter();
  Connection* connection = static_cast<Connection*>(ready.first());
  if (connection) ready.removeAfter(nullptr);
  readyLock.leave();
  return connection;
}

void socketpool::pushReady(Connection* connection) {
  readyLock.enter();
  ready.append(connection);
  readyLock.leave();
  workAvailable.signal();
}

bool socketpool::waitForWork(uint32_t ms) { return workAvailable.wait(ms); }

void socketpool::wakeWorker() { workAvailable.signal(); }

void socketpool::notify(Connection* connection) {
  queueAttention(connection);
  wake();
}

void socketpool::queueAttention(Connection* connection) {
  attentionLock.enter();
  if (!connection->attentionQueued) {
    connection->attentionQueued = true;
    attention.append(connection);
  }
  attentionLock.leave();
}

void socketpool::forget(Connection* connection) {
  attentionLock.enter();
  if (connection->attentionQueued) {
    attention.remove(connection);
    connection->attentionQueued = false;
  }
  attentionLock.leave();
}

void socketpool::watchConnect(Connection* connection, PendingConnect* pending) {
  if (connection == nullptr || pending == nullptr) return;
  connectLock.enter();
  newConnects.push_back(WatchedConnect{connection, pending});
  connectLock.leave();
  wake();
}

void socketpool::takeNewConnects() {
  std::vector<WatchedConnect> taken;
  connectLock.enter();
  taken.swap(newConnects);
  connectLock.leave();
  for (const WatchedConnect& watched : taken) {
    tz_socket* socket = watched.pending->socket();
    int handle = socket ? socket->descriptor() : -1;
    if (handle < 0) {
      // Nothing to wait for: it has failed already.
      watched.pending->end(TZ_EXCEPTION);
      queueAttention(watched.connection);
      continue;
    }
    if (static_cast<size_t>(handle) >= connectAt.size()) connectAt.resize(handle + 1, -1);
    connectAt[handle] = static_cast<int>(connects.size());
    connects.push_back(watched);
    socket->addToSet(selectSet, TZ_WRITABLE | TZ_EXCEPTION);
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
  queueAttention(watched.connection);
}

void socketpool::endConnects(bool reported) {
  if (connects.empty()) return;
  if (reported) {
    for (int handle : selectSet->readyHandles()) {
      if (handle < 0 || static_cast<size_t>(handle) >= connectAt.size() || connectAt[handle] < 0) continue;
      size_t index = static_cast<size_t>(connectAt[handle]);
      int bits = connects[index].pending->socket()->readyIn(selectSet, TZ_WRITABLE | TZ_EXCEPTION);
      if (bits) endConnect(index, bits);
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

int socketpool::waitLimitMs() const {
  uint32_t limit = kSelectTimeoutMs;
  uint32_t now = tz_tick_count();
  for (const WatchedConnect& watched : connects) limit = std::min(limit, watched.pending->msLeft(now));
  return static_cast<int>(limit);
}

void socketpool::dropConnectsOf(Connection* connection) {
  for (size_t i = 0; i < connects.size();) {
    if (connects[i].connection == connection) {
      unwatchConnect(i);  // moves the last one to i
    } else {
      i++;
    }
  }
  connectLock.enter();
  newConnects.erase(std::remove_if(newConnects.begin(), newConnects.end(),
                                   [connection](const WatchedConnect& w) { return w.connection == connection; }),
                    newConnects.end());
  connectLock.leave();
}

bool socketpool::isMember(const Connection* connection) const { return connection->inPool; }

void socketpool::watch(Connection* connection, int mask) {
  tz_socket* socket = connection->socket;
  if (socket == nullptr || selectSet == nullptr || connection->armedMask == mask) return;
  // The set counts registrations: take the old one away before adding the new.
  if (connection->armedMask) socket->removeFromSet(selectSet);
  if (mask) socket->addToSet(selectSet, mask);
  connection->armedMask = mask;
}

void socketpool::handOut(Connection* connection) {
  watch(connection, 0);
  connection->handedOutIndex = static_cast<int>(handedOut.size());
  handedOut.push_back(connection);
}

void socketpool::takeBack(Connection* connection) {
  int index = connection->handedOutIndex;
  if (index < 0) return;
  Connection* last = handedOut.back();
  handedOut[index] = last;
  last->handedOutIndex = index;
  handedOut.pop_back();
  connection->handedOutIndex = -1;
}

void socketpool::serveOrWatch(Connection* connection) {
  if (connection->pollReady()) {
    handOut(connection);
    pushReady(connection);
  } else if (connection->busy) {
    watch(connection, 0);  // in error: released at the end of this cycle
  } else {
    connection->registerSocket();  // writable interest only while packets wait
  }
}

void socketpool::pollCandidates(bool reported) {
  round++;
  candidates.clear();
  if (reported) {
    for (int handle : selectSet->readyHandles()) {
      if (handle < 0 || static_cast<size_t>(handle) >= byHandle.size()) continue;
      Connection* connection = byHandle[handle];
      if (connection == nullptr || connection->polledRound == round) continue;
      connection->polledRound = round;
      candidates.push_back(connection);
    }
  }
  attentionLock.enter();
  while (Connection* connection = static_cast<Connection*>(attention.first())) {
    attention.removeAfter(nullptr);
    connection->attentionQueued = false;
    // Not a member yet: registerSocket looks at its queue when it joins.
    if (!connection->inPool || connection->polledRound == round) continue;
    connection->polledRound = round;
    candidates.push_back(connection);
  }
  attentionLock.leave();
  // In the order in which the connections joined the pool.
  std::sort(candidates.begin(), candidates.end(),
            [](const Connection* a, const Connection* b) { return a->memberSeq < b->memberSeq; });

  for (Connection* connection : candidates) {
    if (connection->handedOutIndex >= 0) {
      // Still with its worker: looked at again when its doTask ends.
      if (connection->busy) continue;
      takeBack(connection);
    }
    serveOrWatch(connection);
  }
}

void socketpool::rearmFinished() {
  // Index walk: serveOrWatch may append (a connection handed out again is
  // busy and is passed over).
  for (size_t i = 0; i < handedOut.size();) {
    Connection* connection = handedOut[i];
    if (connection->busy) {
      i++;
      continue;
    }
    takeBack(connection);  // moves the last one to i
    // A closing request that came while it was busy is seen here.
    serveOrWatch(connection);
  }
}

void socketpool::applyAdditions() {
  LinkedList adding;
  takeAll(toAdd, addLock, adding, false);
  tz_link* cursor = nullptr;
  while (Connection* connection = static_cast<Connection*>(adding.next(cursor))) {
    if (connection->inPool) {
      connectionCount--;
      log().print("ERROR: connection already on list\n");
      continue;
    }
    members.append(connection);
    connection->inPool = true;
    connection->memberSeq = nextSeq++;
    tz_socket* socket = connection->socket;
    if (socket && socket->descriptor() >= 0) {
      size_t handle = static_cast<size_t>(socket->descriptor());
      if (handle >= byHandle.size()) byHandle.resize(handle + 1, nullptr);
      byHandle[handle] = connection;
      connection->handle = static_cast<int>(handle);
    }
    connection->registerSocket();
  }
}

void socketpool::applyRemovals() {
  LinkedList removing;
  takeAll(toRemove, removeLock, removing, false);
  tz_link* cursor = nullptr;
  while (Connection* connection = static_cast<Connection*>(removing.next(cursor))) {
    // Only a member is released: a connection the pool does not hold is not
    // the pool's to delete (and a stale request must not delete it twice).
    if (!connection->inPool) continue;
    members.remove(connection);
    connection->inPool = false;
    connectionCount--;
    takeBack(connection);
    if (connection->handle >= 0) byHandle[connection->handle] = nullptr;
    dropConnectsOf(connection);
    connection->release();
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
  // Poll what the set reported and what asked for attention; queue the
  // connections with work for the workers.
  pollCandidates(reported);
  rearmFinished();
  // The pending additions, then the pending removals: a connection added in
  // this cycle is first polled in the next one.
  applyAdditions();
  applyRemovals();
}

void socketpool::deleteAll() {
  LinkedList doomed;
  tz_critical_section unshared;  // members belongs to this (the only) thread now
  takeAll(members, unshared, doomed, false);
  takeAll(toAdd, addLock, doomed, true);
  LinkedList dropped;  // already among the members, or not the pool's
  takeAll(toRemove, removeLock, dropped, false);
  takeAll(ready, readyLock, dropped, false);
  handedOut.clear();
  byHandle.clear();
  // The connects belong to their connections, deleted below.
  for (const WatchedConnect& watched : connects) watched.pending->socket()->removeFromSet(selectSet);
  connects.clear();
  connectAt.clear();
  connectLock.enter();
  newConnects.clear();
  connectLock.leave();

  tz_link* cursor = nullptr;
  while (Connection* connection = static_cast<Connection*>(doomed.next(cursor))) {
    connection->inPool = false;
    if (connection->socket && selectSet && connection->armedMask)
      connection->socket->removeFromSet(selectSet);
    connectionCount--;
    connection->destroy();
  }
}
