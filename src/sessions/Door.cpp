// Listening doors; see Door.h.
#include "sessions/Door.h"

#include <exception>

#include "network/tz_net_protocol.h"
#include "network/tz_socket.h"
#include "sessions/socketpool.h"
#include "tzmin/tz_err.h"

namespace {

const char kCannotListen[] =
    "Can't Listen for connections. Please adjust your proxy settings in the options tab.";

}  // namespace

Door::Door(socketpool* pool, int32_t port, tz_net_protocol* net)
    : Connection(static_cast<tz_socket*>(nullptr), pool), port(port), net_(net) {
  pollKind_ = PollKind::kListener;
}

Door::~Door() {}

bool Door::canAccept() { return true; }

Connection* Door::makeConnection(tz_socket*, socketpool*) { return nullptr; }

bool Door::listen(int timeoutMs) {
  if (socket == nullptr) {
    if (net_) socket = net_->listen(port, timeoutMs, TZ_SOCKET_TCP, nullptr);
    if (socket == nullptr) {
      log().printLine(kCannotListen);
      return false;
    }
  }
  relisten = socket->relaysOneConnection();
  socket->setBlocking(false);
  if (pool) pool->add(this);
  return true;
}

void Door::listenAgain(bool afterFailure) {
  if (socket) {
    socket->close();
    delete socket;
    socket = nullptr;
  }
  if (!afterFailure) {
    socket = net_ ? net_->startProxiedListen(nullptr) : nullptr;
    if (socket) return;
  }
  if (!failureReported) {
    failureReported = true;
    log().printLine(kCannotListen);
  }
  if (pool) pool->notifyAfter(this, kRelistenPauseMs);
}

bool Door::acceptOne(socketpool* pool, bool first) {
  tz_socket* accepted = nullptr;
  if (socket == nullptr || !socket->accept(&accepted) || accepted == nullptr) {
    // Through a proxy most runs only advance the BIND's handshake; after the
    // first socket of a run, nothing more waiting is the usual end.
    if (first && !relisten) log().printVerbose("Door couldn't accept new socket?\n");
    delete accepted;
    return false;
  }
  if (!canAccept()) {
    // Full: the peer sees the connection close without a word.
    accepted->close();
    delete accepted;
    return true;
  }
  accepted->setBlocking(false);
  // Every write is a whole message (or the rest of one): holding its tail
  // back until the client acknowledges the head only adds a delayed-ACK
  // wait (about 40 ms) to every reply larger than one write.
  accepted->setNoDelay(true);
  failureReported = false;
  // From here the new connection owns the socket: should its constructor
  // throw, the socket is not deleted here (it may have been already).
  Connection* connection = makeConnection(accepted, pool);
  if (connection == nullptr) {
    delete accepted;
  } else if (pool) {
    pool->add(connection);
  }
  return true;
}

void Door::doTask(socketpool* pool) {
  tz_lock_guard guard(lock);
  if (closing) {
    if (pool) pool->remove(this);
    return;
  }
  try {
    if (relisten && socket == nullptr) {
      // The pause after a failed BIND has ended.
      listenAgain(false);
    } else {
      // A burst of connects (every client of a restarted server, say) is
      // taken in runs of several sockets, not one per cycle of the pool. A
      // relayed socket hands over one connection at most.
      int most = relisten ? 1 : kMaxAcceptsPerRun;
      for (int i = 0; i < most && acceptOne(pool, i == 0); i++) {
      }
    }
  } catch (const tz_err&) {
    log().printVerbose("*** Exception in Door\n");
  } catch (const std::exception&) {
    log().printVerbose("*** Exception in Door\n");
  }
  // A BIND that has handed its connection over (and its descriptor with it)
  // is spent: a new one at once. One that failed (a refusal, the proxy gone,
  // an error on its socket) is asked for again after a pause.
  if (relisten && socket && (socket->acceptWants() == 0 || (readiness & kErrorBit)))
    listenAgain(socket->descriptor() >= 0);
  finishTask(pool);
}
