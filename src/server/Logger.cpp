// The logger (see Logger.h).
#include "server/Logger.h"

#include <cstdlib>
#include <cstring>

#include "server/ServerSettings.h"

namespace {
const size_t kLineBuffer = 256;
// emit's stack buffer has this size, so no bufferSize passed to emit may exceed it; printLocked
// uses all of it, the other prints use 256 bytes.
const size_t kLockedBuffer = 512;
}  // namespace

Logger::Logger(const ServerSettings& settings, const char* fileName, FILE* console)
    : settings_(settings), file_(fopen(fileName, "a+")), console_(console) {}

Logger::~Logger() {
  if (file_) fclose(file_);
}

void Logger::write(const char* text, size_t length) {
  if (settings_.logFile && file_) {
    fwrite(text, 1, length, file_);
    fflush(file_);
  }
  if (settings_.console) fwrite(text, 1, length, console_);
}

void Logger::emit(size_t bufferSize, bool lineEnd, const char* format, va_list args) {
  char local[kLockedBuffer];
  char* text = local;
  size_t capacity = bufferSize;
  va_list again;
  // The first vsnprintf uses up args; the copy lets a text too long for the buffer be formatted a
  // second time.
  va_copy(again, args);
  int length = vsnprintf(text, capacity, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // Room for the text, the line end and the terminator.
  size_t needed = static_cast<size_t>(length) + (lineEnd ? 2 : 1);
  if (needed > capacity) {
    text = static_cast<char*>(malloc(needed));
    if (!text) {
      va_end(again);
      return;
    }
    vsnprintf(text, needed, format, again);
  }
  va_end(again);
  // The line end takes the terminator's place; write is given the length, so no NUL is needed
  // after it.
  if (lineEnd) text[length++] = '\n';
  write(text, static_cast<size_t>(length));
  if (text != local) free(text);
}

void Logger::printLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(kLineBuffer, true, format, args);
  va_end(args);
}

void Logger::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(kLineBuffer, false, format, args);
  va_end(args);
}

void Logger::printVerbose(const char* format, ...) {
  if (!verbose) return;
  va_list args;
  va_start(args, format);
  emit(kLineBuffer, false, format, args);
  va_end(args);
}

void Logger::printLocked(const char* format, ...) {
  tz_lock_guard guard(lock_);
  va_list args;
  va_start(args, format);
  emit(kLockedBuffer, false, format, args);
  va_end(args);
  // The flush happens under the lock, so a locked message reaches the console before the next
  // caller's message.
  fflush(console_);
}
