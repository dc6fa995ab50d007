// Connections; see Connection.h.
#include "sessions/Connection.h"

#include <exception>

#include "network/tz_socket.h"
#include "network/tz_socket_set.h"
#include "sessions/socketpool.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/string/tz_dotted_address.h"
#include "tzmin/tz_err.h"

Connection::Connection(uint32_t address, uint32_t port)
    : id(address),
      port(port),
      bytesSent(0),
      bytesReceived(0),
      established(false),
      closing(false),
      readiness(0),
      socket(nullptr),
      pool(nullptr),
      busy(false) {
  char text[tz_dotted_size];
  addressText_ = tz_format_dotted(address, text);
}

Connection::Connection(tz_socket* socket, socketpool* pool)
    : id(0),
      port(0),
      bytesSent(0),
      bytesReceived(0),
      established(false),
      closing(false),
      readiness(0),
      socket(socket),
      pool(pool),
      busy(false) {}

Connection::~Connection() {
  busy = true;
  if (socket) {
    socket->close();
    delete socket;
    socket = nullptr;
  }
  tz_link* cursor = nullptr;
  while (Packet* packet = static_cast<Packet*>(outgoing.next(cursor))) delete packet;
  outgoing.clear();
}

bool Connection::handleMessage(uint8_t type, tz_file*) {
  log().printVerbose("Unknown msg from Connection: %d\n", type);
  return true;
}

bool Connection::handleFirstMessage(uint8_t type, tz_file* payload) {
  established = true;
  return handleMessage(type, payload);
}

void Connection::release() {
  // A worker that asked for the removal may still be leaving doTask: wait
  // until it has let go of the lock before the connection goes.
  lock.enter();
  lock.leave();
  destroy();
}

bool Connection::canAccept() { return false; }

void Connection::destroy() { delete this; }

const char* Connection::addressText() { return addressText_.c_str(); }

tz_log_sink& Connection::log() const { return pool != nullptr ? pool->log() : tz_default_log(); }

bool Connection::hasQueued() const {
  outgoing.enter();
  bool queued = outgoing.first() != nullptr;
  outgoing.leave();
  return queued;
}

namespace {

uint64_t queuedSize(const Packet* packet) { return Packet::kHeaderSize + uint64_t(packet->length); }

}  // namespace

void Connection::send(Packet* packet) {
  if (packet == nullptr) return;
  if (compressReplies.load(std::memory_order_relaxed)) packet->compress();
  outgoing.enter();
  bool wasEmpty = outgoing.first() == nullptr;
  // The first packet always goes in, whatever its size: a single large reply
  // is no sign of a peer that does not read.
  bool full = !wasEmpty && queuedBytes + queuedSize(packet) > kMaxQueuedBytes;
  if (!full) {
    outgoing.append(packet);
    queuedBytes += queuedSize(packet);
  }
  outgoing.leave();
  if (full) {
    delete packet;
    requestClose();
    return;
  }
  // An idle connection is not registered for writability: have the pool add
  // it. A busy one needs nothing: its worker clears busy after this append
  // is visible, and the pool then registers it with its queue in view.
  if (wasEmpty && pool && !busy) pool->notify(this);
}

void Connection::requestClose() {
  closing = true;
  if (pool) pool->notify(this);
}

int Connection::writeFirst() {
  outgoing.enter();
  Packet* packet = static_cast<Packet*>(outgoing.first());
  outgoing.leave();
  if (packet == nullptr) return Packet::kFinished;
  // Only the serving worker removes packets, so the first one stays first
  // while it is written (others only append).
  int moved = 0;
  int result = packet->write(socket, &moved);
  bytesSent += moved;
  if (TrafficCounters* traffic = pool ? pool->traffic() : nullptr) {
    traffic->bytesOut.fetch_add(static_cast<uint64_t>(moved > 0 ? moved : 0), std::memory_order_relaxed);
    if (result == Packet::kFinished) {
      traffic->messagesOut.fetch_add(1, std::memory_order_relaxed);
      if (packet->compressed()) traffic->compressedOut.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (result == Packet::kPending) return result;
  outgoing.enter();
  outgoing.remove(packet);
  queuedBytes -= queuedSize(packet);
  outgoing.leave();
  if (result == Packet::kFinished) packet->onSent();
  delete packet;
  return result;
}

bool Connection::writeReplies() {
  // The replies were queued by this run's handler and the socket is as good
  // as always writable: writing them now saves the round through the pool.
  // A write that would block leaves the rest for the pool, which then
  // registers the socket for writability. Bounded by the packets queued now.
  outgoing.enter();
  int queued = outgoing.count();
  outgoing.leave();
  for (int i = 0; i < queued; i++) {
    int result = writeFirst();
    if (result == Packet::kFailed) return false;
    if (result == Packet::kPending) break;
  }
  return true;
}

bool Connection::serveOnce() {
  if (socket == nullptr) return true;
  TrafficCounters* traffic = pool ? pool->traffic() : nullptr;
  if ((readiness & kWritable) && writeFirst() == Packet::kFailed) return false;
  if (readiness & kReadable) {
    int moved = 0;
    int result = incoming.read(socket, &moved);
    bytesReceived += moved;
    if (traffic) {
      traffic->bytesIn.fetch_add(static_cast<uint64_t>(moved > 0 ? moved : 0), std::memory_order_relaxed);
      if (result == Packet::kFinished) {
        traffic->messagesIn.fetch_add(1, std::memory_order_relaxed);
        if (incoming.compressed()) traffic->compressedIn.fetch_add(1, std::memory_order_relaxed);
      }
      if (incoming.inflateRefused == Packet::InflateRefusal::kTooLarge) {
        traffic->inflateTooLarge.fetch_add(1, std::memory_order_relaxed);
      } else if (incoming.inflateRefused == Packet::InflateRefusal::kCorrupt) {
        traffic->inflateCorrupt.fetch_add(1, std::memory_order_relaxed);
      }
    }
    if (result == Packet::kFailed) {
      incoming.reset();
      return false;
    }
    if (result == Packet::kFinished) {
      tz_file* payload = incoming.body;
      uint8_t type = payload->read_8();
      bool keep = established ? handleMessage(type, payload) : handleFirstMessage(type, payload);
      if (!keep) return false;
      incoming.reset();
      return writeReplies();
    }
  }
  return true;
}

void Connection::doTask(socketpool* pool) {
  tz_lock_guard guard(lock);
  bool keep;
  if (closing) {
    keep = false;
  } else {
    try {
      keep = serveOnce();
    } catch (const tz_err&) {
      log().printVerbose("Exception in Connection::doTask %d\n", id);
      keep = false;
    } catch (const std::exception&) {
      log().printVerbose("Exception in Connection::doTask %d\n", id);
      keep = false;
    }
  }
  if (!keep) {
    // busy stays set: the pool neither polls nor registers it again before it
    // is released at the end of the pool's cycle (after this lock is left).
    if (pool) pool->remove(this);
    return;
  }
  finishTask(pool);
}

void Connection::finishTask(socketpool* pool) {
  if (pool) {
    pool->finished(this);
  } else {
    busy = false;
  }
}
