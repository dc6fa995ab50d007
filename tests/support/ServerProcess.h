// Runs the real tessarin-server for a black-box test: in a fresh temporary
// working folder (where tests put "tessarin.ini" and read "log" and friends),
// with HOME set to a fresh temporary folder of its own (so that nothing the
// server keeps in a user's home lands in the real one), with its standard input fed by the test and its standard output and error
// read back line by line. Every wait has a time limit; the defaults are generous
// so that the tests also pass under the sanitizers. A server still running when
// the object goes is killed. One test thread uses an object.
//
//   ServerProcess server;
//   server.folder().write("tessarin.ini", "[server]\nport=5000\n");
//   server.start();
//   ASSERT_TRUE(server.waitForLine("Welcome to Tessarin server v16.38."));
//   server.sendLine("q"); ...
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TempFolder.h"

class ServerProcess {
 public:
  // How the server's standard input is set up.
  enum class Stdin {
    kPipe,     // fed by sendLine, ended by closeStdin
    kDevNull,  // /dev/null: the input ends at once
    kClosed,   // descriptor 0 not open at all
  };

  static const int kDefaultTimeoutMs = 30000;

  // binary: the server executable; by default the one this build made.
  explicit ServerProcess(const std::string& binary = defaultBinary());
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  static std::string defaultBinary();

  // The working folder of the server (exists before start, removed at the end).
  const TempFolder& folder() const { return folder_; }
  // The server's home folder (its HOME).
  const TempFolder& home() const { return home_; }

  // Command-line arguments after the program name (default: none). Before start.
  void setArguments(const std::vector<std::string>& arguments) { arguments_ = arguments; }
  // Starts the server with this open-file limit (soft and hard) instead of
  // the inherited one; 0: inherited. Before start.
  void setOpenFileLimit(int limit) { openFileLimit_ = limit; }

  // Starts the server in folder(). Throws std::runtime_error when it cannot.
  // Once the server has ended (waitForExit, kill), start runs it again in the
  // same folders; waits then look only at the new run's output.
  void start(Stdin input = Stdin::kPipe);
  // Ends a running server at once (SIGKILL) and reaps it.
  void kill();
  pid_t pid() const { return pid_; }

  // Writes text and a line feed to the server's standard input (kPipe only).
  void sendLine(const std::string& text);
  // Closes the server's standard input: it sees the end of input.
  void closeStdin();
  // Sends a signal to the server.
  void signal(int signalNumber);

  // Waits for the next output line (after the last line a wait matched) that
  // equals text once leading console prompts ("> ") are removed. True when it
  // came in time; false when the time ran out or the output ended.
  bool waitForLine(const std::string& text, int timeoutMs = kDefaultTimeoutMs);
  // The same for a line that contains text anywhere.
  bool waitForLineContaining(const std::string& text, int timeoutMs = kDefaultTimeoutMs);
  // Waits for the next output line that contains one of texts: the index of
  // the first text found, or -1 when none came in time.
  int waitForLineContainingAny(const std::vector<std::string>& texts, int timeoutMs = kDefaultTimeoutMs);
  // The matched line of the last successful wait (prompts removed).
  const std::string& lastMatch() const { return lastMatch_; }

  // Waits for the server to end; true with its exit status (or 128 + signal
  // number when a signal ended it) when it ended in time.
  bool waitForExit(int* status, int timeoutMs = kDefaultTimeoutMs);
  bool running();

  // Every complete output line so far, and all output as one text (for messages).
  const std::vector<std::string>& lines() const { return lines_; }
  std::string output() const;

  // The server's main thread looked at `looks` times, everyMs apart, reading
  // the output meanwhile: how many looks found it asleep (scheduler state S),
  // and how many times it was switched out over the whole watch (voluntary
  // and involuntary context switches). A thread that waits is asleep at every
  // look and wakes only when its wait ends; one that spins is found running or
  // waiting for a core, or switches again and again, however loaded the
  // machine. Both -1 when /proc cannot be read.
  struct ThreadWatch {
    int asleep = -1;
    long switches = -1;
  };
  ThreadWatch watchMainThread(int looks, int everyMs);

  // Reads whatever output is ready within ms milliseconds into lines().
  // False once the output has ended.
  bool pump(int ms);

 private:
  // Index of the first of texts that the next line equals (whole) or
  // contains; -1 when the time ran out or the output ended.
  int waitFor(const std::vector<std::string>& texts, bool whole, int timeoutMs);
  static std::string withoutPrompts(const std::string& line);
  // The text of a file of the main thread's folder in /proc ("" when unreadable).
  std::string mainThreadFile(const char* name) const;
  // Its scheduler state letter ('\0' when unreadable).
  char mainThreadState() const;
  // Its context switches so far, voluntary and involuntary (-1 when unreadable).
  long mainThreadSwitches() const;

  std::string binary_;
  std::vector<std::string> arguments_;
  int openFileLimit_ = 0;
  TempFolder folder_;
  TempFolder home_;
  pid_t pid_ = -1;
  int input_ = -1;   // write end of the server's standard input (kPipe)
  int output_ = -1;  // read end of its standard output and error
  bool exited_ = false;
  int status_ = 0;
  std::string partial_;             // output after the last line feed
  std::vector<std::string> lines_;  // complete lines, line feeds removed
  size_t nextLine_ = 0;             // where the next wait starts looking
  std::string lastMatch_;
};
