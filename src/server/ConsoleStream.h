// The console as a support-library stream: the output stream (tz_set_output_stream)
// that tz_log writes on, until a "tessarin.log" replaces it. Writes go to the
// console (standard output) or, when not a console, to the diagnostic output
// (standard error). Writes may come from any thread; stdio serialises them.
#pragma once

#include <cstdio>

#include "tzmin/file/tz_file.h"

class ConsoleStream : public tz_file {
 public:
  // out and diagnostics are borrowed (standard output and standard error in
  // the server; tests pass files of their own).
  explicit ConsoleStream(FILE* out = stdout, FILE* diagnostics = stderr);
  // Leaves no output stream when it is still this one.
  ~ConsoleStream() override;

  void flush() override;
  // Reads from standard input; the bytes read, 0 at the end or on failure.
  int read(void* buffer, int count) override;
  // Writes the bytes as text (a NUL byte ends a short text and is skipped in a
  // long one) and returns count. Texts of 1024 bytes or more are written
  // completely, byte by byte.
  int write(const void* buffer, int count) override;
  uint32_t seek(uint32_t position) override;
  uint32_t size() override;
  uint32_t tell() override;

  // True when the process runs as a console program (set by the entry routine).
  bool isConsole = false;

 private:
  FILE* out_;
  FILE* diagnostics_;
};
