// One client of the control socket as a command session: what the commands
// print goes to the client, a line at a time, with a line "." after each
// answer. Answer lines that start with "." go out with one more "." in front,
// so the end marker cannot be mistaken for a line of the answer; lines that
// start with ". " are the server's own words (a refusal, the reason for
// closing). The output waits in a bounded buffer: when it is full the command
// that prints waits for the client to read, at most the client's time limit,
// and never while it holds a lock of the server (the listings print after
// leaving their locks). A client that leaves an answer unread that long is gone:
// further output is dropped and the listing stops.
// Threads: used by the control client's own thread only.
#pragma once

#include <cstdarg>
#include <string>

#include "server/CommandSession.h"
#include "server/ConsolePrinter.h"

class ControlSession : public CommandSession {
 public:
  // Bytes of output held before the command waits for the client to read.
  static const size_t kOutputBytes = 64 * 1024;

  // fd: the connected client (borrowed). timeoutMs: how long output may stay
  // unread. wake: readable once the server stops (borrowed; -1: none).
  ControlSession(int fd, int timeoutMs, int wake, bool verbose);

  ConsolePrinter& out() override { return printer_; }
  // No question can be asked over the socket: no.
  bool askYesNo(const char* question) override;
  // The server is stopped by its service manager, never from here: says so.
  bool confirmQuit() override;
  bool gone() const override { return gone_; }

  // Ends an answer: the line end it lacks (if any), the end marker, and
  // everything sent. False when the client is gone.
  bool endAnswer();
  // Sends ". text" as a line of the server's own and everything before it.
  void notice(const std::string& text);

 private:
  class Printer : public ConsolePrinter {
   public:
    explicit Printer(ControlSession* session) : session_(session) {}
    void printLine(const char* format, ...) override TESSARIN_PRINTF(2, 3);
    void print(const char* format, ...) override TESSARIN_PRINTF(2, 3);
    void printVerbose(const char* format, ...) override TESSARIN_PRINTF(2, 3);
    void printLocked(const char* format, ...) override TESSARIN_PRINTF(2, 3);

   private:
    // Formats and hands the text to the session (with a line end when lineEnd).
    void emit(bool lineEnd, const char* format, va_list args);

    ControlSession* session_;  // the owner
  };

  // Appends answer text, marking lines that start with ".".
  void add(const char* text, size_t length);
  // Sends what waits; on failure the client is gone and the rest is dropped.
  void flush();

  int fd_;
  int timeoutMs_;
  int wake_;
  Printer printer_{this};
  std::string pending_;      // output not yet sent, at most about kOutputBytes
  bool atLineStart_ = true;  // the next answer byte starts a line
  bool gone_ = false;
};
