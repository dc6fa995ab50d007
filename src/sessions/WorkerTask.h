// A worker thread of the socket pool: takes the next ready connection and runs
// its doTask. With none, it waits on the pool: for a client stream to report
// (the kernel gives each report to one waiting worker) or for pushReady.
#pragma once

#include "sessions/Task.h"
#include "sessions/socketpool.h"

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
  socketpool::ReportBatch batch;  // the reports of its last wait not served yet
};
