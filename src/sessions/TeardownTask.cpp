// The teardown thread; see TeardownTask.h.
#include "sessions/TeardownTask.h"

#include "sessions/Connection.h"

namespace {

// How long the thread waits for a connection before it looks at its own
// state again (stop wakes it sooner).
const uint32_t kIdleWaitMs = 200;

}  // namespace

TeardownTask::~TeardownTask() {
  stop();
  drain();
}

void TeardownTask::push(Connection* connection) {
  queueLock.enter();
  queue.push_back(connection);
  queueLock.leave();
  queued.signal();
}

Connection* TeardownTask::take() {
  tz_lock_guard hold(queueLock);
  if (queue.empty()) return nullptr;
  Connection* connection = queue.front();
  queue.pop_front();
  return connection;
}

void TeardownTask::runOnce() {
  Connection* connection = take();
  if (connection == nullptr) {
    queued.wait(kIdleWaitMs);
    return;
  }
  connection->release();
}

void TeardownTask::wakeUp() { queued.signal(); }

void TeardownTask::drain() {
  while (Connection* connection = take()) connection->release();
}
