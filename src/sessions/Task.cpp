// The task thread loop; see Task.h.
#include "sessions/Task.h"

namespace {

// Stack size asked for a task thread (the support library raises it to the
// platform's floor).
const uint32_t kTaskStack = 0xC800;
// How long stop waits for the thread before waking it again.
const uint32_t kStopPollMs = 20;

}  // namespace

Task::Task() : thread(0), state(kStopped), stopRequested(false) {}

Task::~Task() {}

void Task::onExit() {}

void Task::wakeUp() {}

void Task::start() {
  if (state != kStopped) return;
  state = kRunning;
  stopRequested = false;
  thread = tz_add_thread(&Task::threadMain, kTaskStack, this);
  if (thread == 0) state = kStopped;
}

void Task::stop() {
  if (state != kRunning) return;
  stopRequested = true;
  state = kStopRequested;
  if (tz_current_thread() == thread) return;  // the loop ends after this step
  // Waits for the thread itself, not only for the state: the loop still reads
  // the task after it has set kStopped, so the task may be destroyed only once
  // the thread has ended. Each round wakes a runOnce that is waiting.
  do {
    wakeUp();
  } while (!tz_wait_thread(thread, kStopPollMs));
  thread = 0;
  state = kStopped;
}

void Task::threadMain(void* argument) {
  Task* task = static_cast<Task*>(argument);
  while (task->state == kRunning) task->runOnce();
  bool requested = task->stopRequested;
  task->state = kStopped;
  if (!requested) task->onExit();
}
