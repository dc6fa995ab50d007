// Error, warning and alert channels. The error location lives in two
// thread_local variables: the runtime sets them up once per thread on first
// use, so two threads raising their first errors together cannot race.
#include "tzmin/tz_err.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tzmin/file/tz_file.h"
#include "tzmin/file/tz_printf.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/tz_log_sink.h"

namespace {

// Message buffers hold at most 499 characters, captions 199.
const int kMessageSize = 500;
const int kCaptionSize = 200;

// Formats the variable arguments after format into a kMessageSize buffer.
#define FORMAT_MESSAGE(message, format)               \
  do {                                                \
    va_list args;                                     \
    va_start(args, format);                           \
    tz_vsnprintf(message, kMessageSize, format, args); \
    va_end(args);                                     \
  } while (0)

thread_local const char* tLocationFile = nullptr;
thread_local int tLocationLine = 0;

void recordLocation(const char* file, int line) {
  if (file != nullptr) {
    tLocationFile = file;
    tLocationLine = line;
  }
}

void throwError(const char* message) { throw tz_err(message); }

void logWarning(const char* message) {
  const char* file = nullptr;
  int line = 0;
  tz_last_error_location(&file, &line);
  if (file != nullptr) {
    tz_library_log().print("Warning (%s:%d) : %s\n", file, line, message);
  } else {
    tz_library_log().print("Warning %s\n", message);
  }
}

void logAlert(const tz_string& message) { tz_log("%S", &message); }

// The stream tz_log writes on (borrowed; may be null). Atomic: its owner may let it go at
// shutdown while a late warning is written.
std::atomic<tz_file*> outputStream{nullptr};

// Written only during start-up, before other threads exist.
tz_error_handler errorHandler = throwError;
tz_warning_handler warningHandler = logWarning;
tz_alert_handler alertHandler = logAlert;

void raiseError(const char* format, ...) {
  char message[kMessageSize];
  FORMAT_MESSAGE(message, format);
  errorHandler(message);
}

void raiseWarning(const char* format, ...) {
  char message[kMessageSize];
  FORMAT_MESSAGE(message, format);
  warningHandler(message);
}

// One write(2) per report so that lines of different threads do not interleave.
void writeStderr(const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

tz_err::tz_err(const char* msg) {
  size_t length = msg ? strlen(msg) : 0;
  // Plain malloc: an error about memory must not itself raise.
  message_ = static_cast<char*>(malloc(length + 1));
  if (message_ != nullptr) {
    if (length > 0) memcpy(message_, msg, length);
    message_[length] = '\0';
  }
}

tz_err::tz_err(const tz_err& other) : tz_err(other.message()) {}

tz_err& tz_err::operator=(const tz_err& other) {
  if (this != &other) {
    tz_err copy(other);
    char* swap = message_;
    message_ = copy.message_;
    copy.message_ = swap;
  }
  return *this;
}

tz_err::~tz_err() { free(message_); }

const char* tz_err::message() const { return message_ ? message_ : ""; }

tz_raise_fn tz_error_at(const char* file, int line) {
  recordLocation(file, line);
  return raiseError;
}

tz_raise_fn tz_warning_at(const char* file, int line) {
  recordLocation(file, line);
  return raiseWarning;
}

void tz_raise_error(const char* file, int line, const char* format, ...) {
  recordLocation(file, line);
  char message[kMessageSize];
  FORMAT_MESSAGE(message, format);
  errorHandler(message);
  throw tz_err(message);
}

void tz_alert(const char* format, ...) {
  tz_string message;
  va_list args;
  va_start(args, format);
  message.vformat(format, args);
  va_end(args);
  alertHandler(message);
}

int tz_log(const char* format, ...) {
  tz_file* stream = outputStream.load();
  if (stream == nullptr) return 0;
  va_list args;
  va_start(args, format);
  int written = tz_vfprintf(stream, format, args);
  va_end(args);
  return written;
}

tz_file* tz_set_output_stream(tz_file* stream) { return outputStream.exchange(stream); }

tz_file* tz_output_stream() { return outputStream.load(); }

void tz_release_output_stream(const tz_file* stream) {
  tz_file* expected = const_cast<tz_file*>(stream);
  outputStream.compare_exchange_strong(expected, nullptr);
}

void tz_last_error_location(const char** file, int* line) {
  if (file != nullptr) *file = tLocationFile;
  if (line != nullptr) *line = tLocationLine;
}

tz_error_handler tz_set_error_handler(tz_error_handler handler) {
  tz_error_handler old = errorHandler;
  errorHandler = handler ? handler : throwError;
  return old;
}

tz_warning_handler tz_set_warning_handler(tz_warning_handler handler) {
  tz_warning_handler old = warningHandler;
  warningHandler = handler ? handler : logWarning;
  return old;
}

tz_warning_handler tz_get_warning_handler() { return warningHandler; }

tz_alert_handler tz_set_alert_handler(tz_alert_handler handler) {
  tz_alert_handler old = alertHandler;
  alertHandler = handler ? handler : logAlert;
  return old;
}

void tz_warning_box(const char* message) {
  // There is no one to ask on a console: the program goes on as after OK.
  tz_string line;
  line.format("Warning!: %s\n", message);
  writeStderr(line.c_str());
}

void tz_alert_box(const tz_string& text) {
  tz_string line;
  line.format("Alert: %S\n", &text);
  writeStderr(line.c_str());
  tz_log("Alert : %S", &text);
}

void tz_report_unrecoverable(const tz_err& e) {
  char caption[kCaptionSize];
  const char* file = nullptr;
  int line = 0;
  tz_last_error_location(&file, &line);
  if (file != nullptr) {
    tz_snprintf(caption, kCaptionSize, "Unrecoverable error at %s:%d", file, line);
  } else {
    tz_snprintf(caption, kCaptionSize, "Unrecoverable error");
  }
  tz_string report;
  report.format("%s\n%s\n", caption, e.message());
  writeStderr(report.c_str());
}

void tz_unrecoverable_exit(const tz_err& e) {
  tz_report_unrecoverable(e);
  // Other threads are still running, so global destructors must not run
  // under them: flush what stdio holds and leave at once.
  fflush(nullptr);
  _exit(-1);
}
