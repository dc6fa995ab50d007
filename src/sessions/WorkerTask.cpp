// The worker's step; see WorkerTask.h.
#include "sessions/WorkerTask.h"

#include <exception>

#include "sessions/Connection.h"
#include "sessions/socketpool.h"
#include "tzmin/tz_err.h"

namespace {

// A worker without work waits for a stream's report or pushReady at most this
// long before it looks at its own state again (a safety net: stop wakes it
// sooner).
const uint32_t kWorkWaitMs = 200;

}  // namespace

WorkerTask::WorkerTask(socketpool* pool) : pool(pool) {}

WorkerTask::~WorkerTask() { stop(); }

void WorkerTask::wakeUp() { pool->wakeWorker(); }

void WorkerTask::runOnce() {
  Connection* connection = pool->waitForReady(kWorkWaitMs, &batch);
  if (connection == nullptr) return;
  try {
    connection->doTask(pool);
  } catch (const tz_err&) {
    pool->log().printVerbose("*** Exception in Task\n");
  } catch (const std::exception&) {
    pool->log().printVerbose("*** Exception in Task\n");
  }
}
