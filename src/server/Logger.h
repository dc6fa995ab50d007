// The channel of every operator-visible message: the console (while the
// "console" setting is on) and a copy in the file "log" (while "logFile" is on),
// both read from the settings at every call. printLocked serialises its callers
// with the Logger's lock; the other three take no lock, so their lines may
// interleave with other threads' lines (each write itself is whole).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "server/ConsolePrinter.h"
#include "tzmin/threads/tz_critical_section.h"

class ServerSettings;

class Logger : public ConsolePrinter {
 public:
  // Opens fileName ("log" in the working folder) for appending, created when
  // absent, whatever the settings say; when it cannot be opened the file copy
  // is skipped. settings and console are borrowed and must outlive the Logger.
  explicit Logger(const ServerSettings& settings, const char* fileName = "log", FILE* console = stdout);
  ~Logger() override;

  void printLine(const char* format, ...) override TESSARIN_PRINTF(2, 3);
  void print(const char* format, ...) override TESSARIN_PRINTF(2, 3);
  void printVerbose(const char* format, ...) override TESSARIN_PRINTF(2, 3);
  void printLocked(const char* format, ...) override TESSARIN_PRINTF(2, 3) EXCLUDES(lock_);

  // The descriptor of the file copy, -1 when it could not be opened. Writes
  // follow whatever file the descriptor stands for (see reopenOnHangup).
  int fileDescriptor() const { return file_ ? fileno(file_) : -1; }

 private:
  // Formats into a buffer of bufferSize bytes and writes the text (plus a line
  // end when lineEnd). A text that does not fit is formatted again into a heap
  // buffer of its exact size: a message is never cut and never overflows. Cutting
  // would lose the end of exactly the long texts an operator needs whole (a
  // deep working folder, a long filter or welcome line).
  void emit(size_t bufferSize, bool lineEnd, const char* format, va_list args);
  // The file copy first (flushed), then the console.
  void write(const char* text, size_t length);

  const ServerSettings& settings_;
  // Held for the whole of each printLocked, so that its messages never interleave with each
  // other. It guards no field: the file and the console are set once, and each write is whole.
  tz_critical_section lock_;
  FILE* file_;                // owned; null when the file could not be opened
  FILE* console_;             // borrowed
};
