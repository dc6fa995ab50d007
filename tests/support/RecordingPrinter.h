// A ConsolePrinter that keeps what it is given, for tests of code that prints
// through the logger interface. Every call appends its formatted text to text();
// printLine adds the line end. printVerbose honours verbose. Not thread-safe.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "server/ConsolePrinter.h"

class RecordingPrinter : public ConsolePrinter {
 public:
  void printLine(const char* format, ...) override TESSARIN_PRINTF(2, 3) {
    va_list args;
    va_start(args, format);
    append(format, args);
    va_end(args);
    text_ += "\n";
  }
  void print(const char* format, ...) override TESSARIN_PRINTF(2, 3) {
    va_list args;
    va_start(args, format);
    append(format, args);
    va_end(args);
  }
  void printVerbose(const char* format, ...) override TESSARIN_PRINTF(2, 3) {
    if (!verbose) return;
    va_list args;
    va_start(args, format);
    append(format, args);
    va_end(args);
  }
  void printLocked(const char* format, ...) override TESSARIN_PRINTF(2, 3) {
    va_list args;
    va_start(args, format);
    append(format, args);
    va_end(args);
  }

  const std::string& text() const { return text_; }
  bool contains(const std::string& part) const { return text_.find(part) != std::string::npos; }
  void clear() { text_.clear(); }

 private:
  void append(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    if (length > 0) {
      std::string piece(static_cast<size_t>(length) + 1, '\0');
      vsnprintf(&piece[0], piece.size(), format, again);
      piece.resize(static_cast<size_t>(length));
      text_ += piece;
    }
    va_end(again);
  }

  std::string text_;
};
