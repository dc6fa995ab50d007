// A unit of long-running work on its own thread: the thread calls runOnce in a
// loop until stop is asked for. The socket pool, the workers and the periodic
// maintenance derive from it. start and stop are for one controlling thread
// (the main thread); runOnce runs on the task's own thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "tzmin/threads/tz_thread.h"

class Task {
 public:
  // States.
  static constexpr int32_t kRunning = 0;
  static constexpr int32_t kStopRequested = 1;
  static constexpr int32_t kStopped = 2;

  Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // REQUIRES: the task is stopped (or was never started). A subclass whose
  // runOnce uses its own members stops the task in its own destructor.
  virtual ~Task();
  // Only in state kStopped: state kRunning, stopRequested false, and a new
  // thread that runs the loop. Stays stopped when no thread can be made.
  virtual void start();
  // Called by the thread when its loop ends without a stop request. No effect here.
  virtual void onExit();
  // One step of work.
  virtual void runOnce() = 0;
  // Makes a runOnce that may be waiting return soon; called by stop (and
  // again while it waits). No effect here.
  virtual void wakeUp();

  // Only in state kRunning: asks the loop to end and waits until the thread
  // has finished. Returns at once for a task that is not running.
  void stop();

  int32_t currentState() const { return state; }
  bool isStopRequested() const { return stopRequested; }

 protected:
  tz_thread_handle thread;  // 0 when none; set by start, read by stop
  // Written by start and stop (controlling thread) and by the loop's end.
  std::atomic<int32_t> state;
  std::atomic<bool> stopRequested;

 private:
  static void threadMain(void* task);
};
