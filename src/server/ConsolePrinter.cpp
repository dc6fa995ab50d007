// The plain printer on standard output (see ConsolePrinter.h).
#include "server/ConsolePrinter.h"

#include <cstdarg>
#include <cstdio>

ConsolePrinter::~ConsolePrinter() {}

void ConsolePrinter::printLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  // The line end is a separate stdio call from the text.
  fputs("\n", stdout);
}

void ConsolePrinter::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void ConsolePrinter::printVerbose(const char* format, ...) {
  // verbose is read without a lock; it is set during start-up.
  if (!verbose) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void ConsolePrinter::printLocked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  // The flush shows the text at once even when it has no line end.
  fflush(stdout);
}
