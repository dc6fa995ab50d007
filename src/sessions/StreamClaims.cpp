// Claims on the pool's members and the streams' registrations; see
// StreamClaims.h.
#include "sessions/StreamClaims.h"

#include "network/tz_socket.h"
#include "sessions/Connection.h"

StreamClaims::~StreamClaims() { delete streamSet; }

bool StreamClaims::open() {
  if (streamSet == nullptr) streamSet = new tz_socket_set(tz_socket_set::kSharedWaits);
  return streamSet->isOpen();
}

void StreamClaims::close() {
  delete streamSet;
  streamSet = nullptr;
}

bool StreamClaims::looksItself(Connection* connection) {
  // The holder clears busy before it looks at lookAgain (release): either it
  // sees this request, or busy is seen cleared here and whichever of the two
  // clears lookAgain first looks at the connection.
  connection->lookAgain = true;
  return !connection->busy && connection->lookAgain.exchange(false);
}

bool StreamClaims::claim(Connection* connection) {
  for (;;) {
    bool idle = false;
    if (connection->busy.compare_exchange_strong(idle, true)) return true;
    if (!looksItself(connection)) return false;
  }
}

Connection* StreamClaims::claimReported(const tz_socket_report& report) {
  Connection* connection = nullptr;
  {
    tz_lock_guard guard(streamLock);
    if (report.handle >= 0 && static_cast<size_t>(report.handle) < streams.size()) {
      const StreamEntry& entry = streams[report.handle];
      // A report of a registration that has gone finds no entry, or another tag.
      if (entry.connection != nullptr && entry.tag == report.tag && claim(entry.connection))
        connection = entry.connection;
    }
  }
  if (connection == nullptr) return nullptr;
  // Claimed: from here the connection stays until this worker lets it go.
  connection->rearmHandle = report.handle;
  connection->rearmTag = report.tag;
  uint32_t readiness = static_cast<uint32_t>(report.bits);
  // Bytes of the next message that a run read ahead wait as if on the socket.
  if (connection->incoming.hasReadAhead()) readiness |= kReadable;
  connection->readAheadWaiting = false;
  connection->readiness = readiness;
  return connection;
}

bool StreamClaims::release(Connection* connection) {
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
  return !rearmed || lookedFor || readAhead || (!writable && connection->hasQueued());
}

void StreamClaims::expose(int handle, Connection* connection, uint32_t tag) {
  if (handle < 0) return;
  tz_lock_guard guard(streamLock);
  if (static_cast<size_t>(handle) >= streams.size()) streams.resize(handle + 1);
  streams[handle] = StreamEntry{connection, tag};
}

void StreamClaims::hide(const Connection* connection, int handle) {
  if (handle < 0) return;
  tz_lock_guard guard(streamLock);
  if (static_cast<size_t>(handle) < streams.size() && streams[handle].connection == connection)
    streams[handle] = StreamEntry{};
}

void StreamClaims::arm(Connection* connection, tz_socket* socket, int handle, uint32_t tag, int armedMask,
                       int mask) {
  // One registration in the workers' set for its life in the pool, armed
  // anew each time: it may have reported since it was last armed.
  if (mask == 0) {
    hide(connection, handle);
    if (armedMask) socket->removeFromSet(streamSet);
  } else {
    expose(handle, connection, tag);
    if (armedMask == 0) {
      socket->addOnceToSet(streamSet, mask, tag);
    } else {
      socket->rearmIn(streamSet, mask, tag);
    }
  }
}
