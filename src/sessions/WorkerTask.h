// A worker thread of the socket pool: takes the next ready connection and runs
// its doTask; waits on the pool's work semaphore when there is none.
#pragma once

#include "sessions/Task.h"

class socketpool;

class WorkerTask : public Task {
 public:
  // pool is borrowed and outlives the worker.
  explicit WorkerTask(socketpool* pool);
  // Stops the thread if it still runs.
  ~WorkerTask() override;

  // One connection served, or one wait for work.
  void runOnce() override;
  // Wakes a waiting worker (it may be another one; stop repeats it).
  void wakeUp() override;

 private:
  socketpool* pool;
};
