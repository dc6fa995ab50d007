// The thread that deletes the connections the socket pool has let go of, one
// at a time, in the order the pool removed them. Deleting a client connection
// takes its files out of the file index and then the connection out of the
// client registry, and each may wait for a lock that a worker holds for long
// (a large offer being filed, a long search). That wait happens here: the
// pool's thread only hands the connection over, so it goes on serving every
// socket, and no worker is held by it either.
//
// Threads: push from the pool's thread (any thread is safe); runOnce on the
// task's own thread; drain on the controlling thread once the task is stopped.
#pragma once

#include <deque>

#include "sessions/Task.h"
#include "tzmin/thread_annotations.h"
#include "tzmin/threads/tz_critical_section.h"
#include "tzmin/threads/tz_semaphore.h"

class Connection;

class TeardownTask : public Task {
 public:
  TeardownTask() = default;
  // Stops the thread if it still runs, then deletes what is still queued.
  ~TeardownTask() override;

  // Queues connection for deletion (ownership passes here); wakes the thread.
  // connection has left the pool's set: nothing but its deletion is left.
  void push(Connection* connection);
  // Deletes the oldest queued connection, or waits a while for one.
  void runOnce() override;
  void wakeUp() override;
  // Deletes every queued connection on the calling thread.
  // REQUIRES: the task is stopped (shutdown, or it was never started).
  void drain();

 private:
  Connection* take();

  tz_critical_section queueLock;
  std::deque<Connection*> queue GUARDED_BY(queueLock);  // owned, oldest first
  tz_semaphore queued;  // one count per push (and per wakeUp)
};
