// The printing interface of the server's operator output, with a plain
// implementation on standard output. Logger (Logger.h) is the one the server
// uses; code that prints takes a ConsolePrinter so that tests can capture it.
// Every operation may be called from any thread.
#pragma once

#define TESSARIN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

class ConsolePrinter {
 public:
  ConsolePrinter() = default;
  ConsolePrinter(const ConsolePrinter&) = delete;
  ConsolePrinter& operator=(const ConsolePrinter&) = delete;

  virtual ~ConsolePrinter();
  // Formats (printf rules) and prints, followed by a line end.
  virtual void printLine(const char* format, ...) TESSARIN_PRINTF(2, 3);
  // Formats and prints; no line end is added.
  virtual void print(const char* format, ...) TESSARIN_PRINTF(2, 3);
  // As print, only while verbose is true.
  virtual void printVerbose(const char* format, ...) TESSARIN_PRINTF(2, 3);
  // As print, then flushes standard output.
  virtual void printLocked(const char* format, ...) TESSARIN_PRINTF(2, 3);

  // Shows printVerbose output. Set during start-up (the "verbose" key), read by all threads.
  bool verbose = false;
};
