// Listening doors; see Door.h.
#include "sessions/Door.h"

#include <exception>

#include "network/tz_net_protocol.h"
#include "network/tz_socket.h"
#include "sessions/socketpool.h"
#include "tzmin/tz_err.h"

Door::Door(socketpool* pool, int32_t port) : Connection(static_cast<tz_socket*>(nullptr), pool), port(port) {}

Door::~Door() {}

bool Door::canAccept() { return true; }

Connection* Door::makeConnection(tz_socket*, socketpool*) { return nullptr; }

bool Door::listen(int timeoutMs) {
  if (socket == nullptr) {
    if (socketLayer) socket = socketLayer->listen(port, timeoutMs, TZ_SOCKET_TCP, nullptr);
    if (socket == nullptr) {
      log().printLine("Can't Listen for connections. Please adjust your proxy settings in the options tab.");
      return false;
    }
  }
  socket->setBlocking(false);
  if (pool) pool->add(this);
  return true;
}

bool Door::pollReady() {
  if (busy) return false;
  readiness = 0;
  if (socket && pool && pool->socketSet())
    readiness = socket->readyIn(pool->socketSet(), kReadable | kErrorBit);
  if (readiness & kErrorBit) {
    busy = true;
    if (pool) pool->remove(this);
    return false;
  }
  if (readiness & kReadable) {
    busy = true;
    return true;
  }
  return false;
}

void Door::doTask(socketpool* pool) {
  tz_lock_guard guard(lock);
  tz_socket* accepted = nullptr;
  try {
    if (socket == nullptr || !socket->accept(&accepted) || accepted == nullptr) {
      log().printVerbose("Door couldn't accept new socket?\n");
      delete accepted;
      accepted = nullptr;
    } else if (!canAccept()) {
      // Full: the peer sees the connection close without a word.
      accepted->close();
      delete accepted;
      accepted = nullptr;
    } else {
      accepted->setBlocking(false);
      // Every write is a whole message (or the rest of one): holding its tail
      // back until the client acknowledges the head only adds a delayed-ACK
      // wait (about 40 ms) to every reply larger than one write.
      accepted->setNoDelay(true);
      // From here the new connection owns the socket; should its constructor
      // throw, the socket is never deleted twice.
      tz_socket* handing = accepted;
      accepted = nullptr;
      Connection* connection = makeConnection(handing, pool);
      if (connection == nullptr) {
        delete handing;
      } else if (pool) {
        pool->add(connection);
      }
    }
  } catch (const tz_err&) {
    log().printVerbose("*** Exception in Door\n");
    delete accepted;
  } catch (const std::exception&) {
    log().printVerbose("*** Exception in Door\n");
    delete accepted;
  }
  finishTask(pool);
}
