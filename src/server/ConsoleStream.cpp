// The console stream (see ConsoleStream.h).
#include "server/ConsoleStream.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "tzmin/tz_err.h"

ConsoleStream::ConsoleStream(FILE* out, FILE* diagnostics) : out_(out), diagnostics_(diagnostics) {}

ConsoleStream::~ConsoleStream() {
  // Whatever logs after this stream has gone must not write onto it.
  tz_release_output_stream(this);
}

void ConsoleStream::flush() {}

int ConsoleStream::read(void* buffer, int count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t got = ::read(0, buffer, static_cast<size_t>(count));
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<int>(got) : 0;
  }
}

int ConsoleStream::write(const void* buffer, int count) {
  FILE* target = isConsole ? out_ : diagnostics_;
  if (count <= 0) return count < 0 ? 0 : count;
  if (count < 1024) {
    char text[1024];
    memcpy(text, buffer, static_cast<size_t>(count));
    text[count] = '\0';
    fputs(text, target);
  } else {
    // One character at a time, as one-character texts: a NUL byte is an empty text.
    const char* bytes = static_cast<const char*>(buffer);
    for (int i = 0; i < count; ++i) {
      if (bytes[i] != '\0') fputc(bytes[i], target);
    }
  }
  return count;
}

uint32_t ConsoleStream::seek(uint32_t) { return 0; }
uint32_t ConsoleStream::size() { return 0; }
uint32_t ConsoleStream::tell() { return 0; }
