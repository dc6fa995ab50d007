// Line input from the console for the main thread. A read waits on standard
// input and on the stop wake-up (ProcessControl.h) at once, so a stop signal
// ends a wait for a command, and the end of input is reported once and for all
// instead of being read again and again. Used by the main thread only.
#pragma once

enum class ConsoleRead {
  kLine,        // a line arrived
  kEndOfInput,  // standard input ended (closed, /dev/null, read error)
  kStopped,     // a stop was requested (stopRequested())
};

class ConsoleInput {
 public:
  // Reads from descriptor fd (borrowed; standard input in the server).
  explicit ConsoleInput(int fd = 0);
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // Waits for one line and copies it into buffer without its line end ("\n",
  // or "\r\n"): at most size-1 characters, always NUL-terminated. The rest of a
  // longer line is dropped, so that the tail of an overlong line is never taken
  // for a command of its own. A last line without a line end counts as a line.
  // Once kEndOfInput has been returned, every later call returns it at once.
  // REQUIRES: size >= 1.
  ConsoleRead readLine(char* buffer, int size);

  bool ended() const { return ended_; }

 private:
  // Reads more bytes into pending_: kLine when some arrived, else why not.
  ConsoleRead fill();

  int fd_;
  bool ended_ = false;
  char pending_[1024];  // bytes read but not yet handed out
  int pendingStart_ = 0;
  int pendingEnd_ = 0;
};
