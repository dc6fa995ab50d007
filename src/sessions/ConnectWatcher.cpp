// The socket pool's watch over connects under way; see ConnectWatcher.h.
#include "sessions/ConnectWatcher.h"

#include <algorithm>

#include "network/tz_socket.h"
#include "network/tz_socket_set.h"
#include "sessions/PendingConnect.h"
#include "tzmin/threads/tz_time.h"

// Appends under connectLock and raises connectsQueued, so the pool's thread can test anyAsked
// without taking the lock. The mask stays 0 until takeAsked sets it.
void ConnectWatcher::ask(PoolMember* member, PendingConnect* pending) {
  tz_lock_guard guard(connectLock);
  asked.push_back(WatchedConnect{member, pending, 0});
  connectsQueued = true;
}

void ConnectWatcher::takeAsked(tz_socket_set* set, std::vector<PoolMember*>* ended) {
  // Swapping the list out under the lock means the socket calls below run with connectLock free,
  // so ask may go on appending meanwhile.
  std::vector<WatchedConnect> taken;
  {
    tz_lock_guard guard(connectLock);
    taken.swap(asked);
    connectsQueued = false;
  }
  for (const WatchedConnect& watched : taken) {
    tz_socket* socket = watched.pending->socket();
    int handle = socket ? socket->descriptor() : -1;
    if (handle < 0) {
      // Nothing to wait for: it has failed already.
      watched.pending->end(TZ_EXCEPTION);
      ended->push_back(watched.member);
      continue;
    }
    // Grows the table to cover the descriptor, and new slots start at -1. For example, handle 7
    // with size 3 gives size 8, with slots 3 to 7 at -1.
    if (static_cast<size_t>(handle) >= connectAt.size()) connectAt.resize(handle + 1, -1);
    // Recorded before push_back, so it equals the position the entry takes.
    connectAt[handle] = static_cast<int>(connects.size());
    connects.push_back(watched);
    connects.back().mask = socket->connectWants();
    socket->addToSet(set, connects.back().mask);
  }
}

// Swap-removal: the removed descriptor's slot is cleared first. The last entry then fills the gap
// and its slot is pointed at index. When index was already last, nothing moves.
ConnectWatcher::WatchedConnect ConnectWatcher::unwatch(size_t index, tz_socket_set* set) {
  WatchedConnect watched = connects[index];
  tz_socket* socket = watched.pending->socket();
  socket->removeFromSet(set);
  connectAt[socket->descriptor()] = -1;
  if (index + 1 < connects.size()) {
    connects[index] = connects.back();
    connectAt[connects[index].pending->socket()->descriptor()] = static_cast<int>(index);
  }
  connects.pop_back();
  return watched;
}

void ConnectWatcher::end(size_t index, int bits, tz_socket_set* set, std::vector<PoolMember*>* ended) {
  // Unwatched before end, so pending is not touched once the connection may take the outcome.
  WatchedConnect watched = unwatch(index, set);
  // From here the connection may take the outcome: it reaches a worker only
  // through the pool's poll, after the attention request.
  watched.pending->end(bits);
  ended->push_back(watched.member);
}

void ConnectWatcher::endDone(tz_socket_set* set, bool reported, std::vector<PoolMember*>* ended) {
  if (connects.empty()) return;
  if (reported) {
    // The set may hold other sockets; connectAt skips any handle that is not a watched connect.
    // Lookups go through connectAt, so they stay right after an end reorders connects.
    for (int handle : set->readyHandles()) {
      if (handle < 0 || static_cast<size_t>(handle) >= connectAt.size() || connectAt[handle] < 0) continue;
      size_t index = static_cast<size_t>(connectAt[handle]);
      WatchedConnect& watched = connects[index];
      tz_socket* socket = watched.pending->socket();
      int bits = socket->readyIn(set, watched.mask);
      if (bits == 0) continue;
      // A plain connect ends here; a proxy's handshake may need more steps.
      int outcome = socket->connectStep(bits);
      if (outcome >= 0) {
        end(index, outcome, set, ended);
      } else if (socket->connectWants() != watched.mask) {
        watched.mask = socket->connectWants();
        socket->removeFromSet(set);
        socket->addToSet(set, watched.mask);
      }
    }
  }
  // Runs even when select reported nothing, so a silent peer still ends once msLeft reaches 0. It
  // ends with bits 0, and i is not advanced because the last entry now sits there.
  uint32_t now = tz_tick_count();
  for (size_t i = 0; i < connects.size();) {
    if (connects[i].pending->msLeft(now) == 0) {
      end(i, 0, set, ended);  // moves the last one to i
    } else {
      i++;
    }
  }
}

uint32_t ConnectWatcher::waitLimit(uint32_t limit, uint32_t now) const {
  // With limit 500 and connects left at 120 and 900 ms, this returns 120; with no connects, limit
  // is returned unchanged.
  for (const WatchedConnect& watched : connects) limit = std::min(limit, watched.pending->msLeft(now));
  return limit;
}

// Drops the member's connects both in the set and still asked, without calling end on them.
void ConnectWatcher::forget(const PoolMember* member, tz_socket_set* set) {
  for (size_t i = 0; i < connects.size();) {
    if (connects[i].member == member) {
      unwatch(i, set);  // moves the last one to i
    } else {
      i++;
    }
  }
  tz_lock_guard guard(connectLock);
  asked.erase(std::remove_if(asked.begin(), asked.end(), [member](const WatchedConnect& w) { return w.member == member; }),
              asked.end());
}

void ConnectWatcher::clear(tz_socket_set* set) {
  // Removed from the set without ending them.
  for (const WatchedConnect& watched : connects) watched.pending->socket()->removeFromSet(set);
  connects.clear();
  connectAt.clear();
  tz_lock_guard guard(connectLock);
  asked.clear();
  connectsQueued = false;
}
