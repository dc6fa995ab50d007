// Signals and the stop wake-up pipe (see ProcessControl.h).
#include "server/ProcessControl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> stopFlag{false};
// Written once by installStopSignals before any signal handler can run.
int wakeRead = -1;
int wakeWrite = -1;

void onStopSignal(int) {
  int savedErrno = errno;
  requestStop();
  errno = savedErrno;
}

// Files that SIGHUP reopens. An entry is complete before `reopenCount`
// counts it, so the handler only sees whole entries.
struct ReopenedFile {
  int fd;
  char path[256];
};
const int kMaxReopened = 4;
ReopenedFile reopened[kMaxReopened];
std::atomic<int> reopenCount{0};

// Async-signal-safe: open, dup3 and close only.
void reopenFiles() {
  int count = reopenCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    int fresh = open(reopened[i].path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fresh < 0) continue;
    if (fresh != reopened[i].fd) {
      dup3(fresh, reopened[i].fd, O_CLOEXEC);
      close(fresh);
    }
  }
}

void onHangup(int) {
  int savedErrno = errno;
  reopenFiles();
  errno = savedErrno;
}

void drainWakePipe() {
  if (wakeRead < 0) return;
  char bytes[64];
  while (read(wakeRead, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free descriptor, which is fd itself here.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void installStopSignals() {
  if (wakeRead < 0) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead = ends[0];
      wakeWrite = ends[1];
    }
  }
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  struct sigaction hangup = {};
  hangup.sa_handler = onHangup;
  sigemptyset(&hangup.sa_mask);
  hangup.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &hangup, nullptr);

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool reopenOnHangup(int fd, const char* path) {
  int count = reopenCount.load(std::memory_order_relaxed);
  if (fd < 0 || count >= kMaxReopened || strlen(path) >= sizeof reopened[count].path) return false;
  reopened[count].fd = fd;
  strcpy(reopened[count].path, path);
  reopenCount.store(count + 1, std::memory_order_release);
  return true;
}

bool stopRequested() { return stopFlag.load(std::memory_order_acquire); }

void requestStop() {
  stopFlag.store(true, std::memory_order_release);
  if (wakeWrite >= 0) {
    char byte = 1;
    // A full pipe already wakes the reader, so a failed write loses nothing.
    ssize_t ignored = write(wakeWrite, &byte, 1);
    (void)ignored;
  }
}

void clearStopRequestForTest() {
  stopFlag.store(false, std::memory_order_release);
  drainWakePipe();
}

int stopWakeDescriptor() { return wakeRead; }

bool waitForStop(int ms) {
  if (stopRequested()) return true;
  struct pollfd wake = {wakeRead, POLLIN, 0};
  // Without the pipe (not installed) poll with no descriptor is a plain sleep.
  int result = poll(wakeRead >= 0 ? &wake : nullptr, wakeRead >= 0 ? 1 : 0, ms);
  (void)result;  // EINTR or a timeout: the caller checks the flag and loops
  return stopRequested();
}
