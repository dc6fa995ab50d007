// Console line input (see ConsoleInput.h).
#include "server/ConsoleInput.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "server/ProcessControl.h"

ConsoleInput::ConsoleInput(int fd) : fd_(fd) {}

ConsoleRead ConsoleInput::fill() {
  for (;;) {
    if (stopRequested()) return ConsoleRead::kStopped;
    // Polls standard input and the stop wake-up together; when stopWakeDescriptor() is negative,
    // count is 1 and only standard input is polled.
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stopWakeDescriptor(), POLLIN, 0}};
    int count = fds[1].fd >= 0 ? 2 : 1;
    int ready = poll(fds, count, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ended_ = true;
      return ConsoleRead::kEndOfInput;
    }
    // The wake-up alone did not make standard input ready, so the loop goes back to the top, where
    // stopRequested() returns kStopped.
    if (fds[0].revents == 0) continue;  // only the wake-up: checked at the top
    if (fds[0].revents & POLLNVAL) {
      ended_ = true;
      return ConsoleRead::kEndOfInput;
    }
    // fill() runs only once pending_ is drained, so the read can safely start again at offset 0.
    ssize_t got = read(fd_, pending_, sizeof pending_);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A read of 0 (end of file) or any other error sets ended_ for good, so later calls report the
    // end without reading again.
    if (got <= 0) {
      ended_ = true;
      return ConsoleRead::kEndOfInput;
    }
    pendingStart_ = 0;
    pendingEnd_ = static_cast<int>(got);
    return ConsoleRead::kLine;
  }
}

ConsoleRead ConsoleInput::readLine(char* buffer, int size) {
  int length = 0;
  bool any = false;  // something of this line was read (an empty line counts)
  for (;;) {
    if (pendingStart_ == pendingEnd_) {
      if (ended_) {
        // Input has ended and nothing of a new line was read, so this and every later call return
        // kEndOfInput.
        if (!any) return ConsoleRead::kEndOfInput;
        break;  // last line without a line end
      }
      ConsoleRead result = fill();
      if (result == ConsoleRead::kStopped) {
        buffer[0] = '\0';
        return result;
      }
      continue;
    }
    char* start = pending_ + pendingStart_;
    int available = pendingEnd_ - pendingStart_;
    char* lineEnd = static_cast<char*>(memchr(start, '\n', available));
    int take = lineEnd ? static_cast<int>(lineEnd - start) : available;
    // Example: with size 8 and a 10-byte line, room is 7, so 7 bytes are copied, but all 10 are
    // consumed below.
    int room = size - 1 - length;
    int copy = take < room ? take : room;
    memcpy(buffer + length, start, copy);
    length += copy;
    any = true;
    // Advancing by take rather than copy throws away the tail of a line that does not fit.
    pendingStart_ += take;
    if (lineEnd) {
      ++pendingStart_;  // the line feed itself
      break;
    }
  }
  // Drops the "\r" of a "\r\n" line end.
  if (length > 0 && buffer[length - 1] == '\r') --length;
  buffer[length] = '\0';
  return ConsoleRead::kLine;
}
