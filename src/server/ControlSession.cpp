// A control client's session (see ControlSession.h).
#include "server/ControlSession.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "network/tz_unix_socket.h"

namespace {

// The formatted text of format and args.
std::string formatted(const char* format, va_list args) {
  // vsnprintf uses up args, so a copy is kept for the second pass needed for long texts.
  va_list again;
  va_copy(again, args);
  char local[512];
  // The return value is the full length without the NUL. Example: 600 does not fit in 512, so the
  // text is formatted again into a 601-byte heap buffer.
  int length = vsnprintf(local, sizeof local, format, args);
  std::string text;
  // A negative result is a formatting error; the text stays empty.
  if (length < 0) {
    // Nothing printable.
  } else if (static_cast<size_t>(length) < sizeof local) {
    text.assign(local, static_cast<size_t>(length));
  } else {
    std::vector<char> heap(static_cast<size_t>(length) + 1);
    vsnprintf(heap.data(), heap.size(), format, again);
    text.assign(heap.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace

void ControlSession::Printer::emit(bool lineEnd, const char* format, va_list args) {
  std::string text = formatted(format, args);
  if (lineEnd) text += '\n';
  // The session, not the printer, doubles leading dots and does the buffering.
  session_->add(text.data(), text.size());
}

void ControlSession::Printer::printLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(true, format, args);
  va_end(args);
}

void ControlSession::Printer::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(false, format, args);
  va_end(args);
}

void ControlSession::Printer::printVerbose(const char* format, ...) {
  if (!verbose) return;
  va_list args;
  va_start(args, format);
  emit(false, format, args);
  va_end(args);
}

// The whole text goes out as one piece anyway: nothing to lock.
void ControlSession::Printer::printLocked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(false, format, args);
  va_end(args);
}

ControlSession::ControlSession(int fd, int timeoutMs, int wake, bool verbose)
    : fd_(fd), timeoutMs_(timeoutMs), wake_(wake) {
  printer_.verbose = verbose;
}

// No one can answer over the socket, so every question gets no.
bool ControlSession::askYesNo(const char*) { return false; }

bool ControlSession::confirmQuit() {
  printer_.printLine("q is not taken here: stop the server with systemctl stop tessarin-server (or SIGTERM)");
  return false;
}

void ControlSession::add(const char* text, size_t length) {
  if (gone_) return;
  for (size_t i = 0; i < length; ++i) {
    // Example: ".x\n" goes out as "..x\n". Because atLineStart_ carries across calls, a dot that
    // starts a line after a "\n" from an earlier print is still doubled.
    if (atLineStart_ && text[i] == '.') pending_ += '.';
    pending_ += text[i];
    atLineStart_ = text[i] == '\n';
  }
  // The buffer can exceed kOutputBytes by up to one text before it is sent.
  if (pending_.size() >= kOutputBytes) flush();
}

void ControlSession::flush() {
  // The write waits at most timeoutMs_ and ends early once wake_ is readable. A failure marks the
  // client gone, after which add, notice and endAnswer do nothing.
  if (!gone_ && !pending_.empty() && !tz_unix_write_all(fd_, pending_.data(), pending_.size(), timeoutMs_, wake_))
    gone_ = true;
  // The buffer is cleared even after a failed write, so unsent output is dropped.
  pending_.clear();
}

bool ControlSession::endAnswer() {
  if (!gone_) {
    if (!atLineStart_) pending_ += '\n';
    atLineStart_ = true;
    pending_ += ".\n";
    flush();
  }
  return !gone_;
}

void ControlSession::notice(const std::string& text) {
  if (gone_) return;
  if (!atLineStart_) pending_ += '\n';
  atLineStart_ = true;
  // notice text is not dot-doubled: the ". " prefix is what tells the client these are the
  // server's own words.
  pending_ += ". " + text + "\n";
  flush();
}
