// The one log interface of every layer. What reports to the operator writes to a tz_log_sink that it
// is handed when it is made (the server hands its logger down through the setup of each part).
// Code that is handed none, the record and search readers called from anywhere, writes to the
// default log: standard error (verbose messages dropped) until the process installs its own.
// Every operation may be called from any thread; each message reaches write whole.
#pragma once

#include <cstdarg>

#define TZ_LOG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// What the receiver does with a message.
enum class tz_log_kind {
  kLine,     // written with a line end added
  kText,     // written as it is
  kVerbose,  // written as it is, only while the receiver shows verbose output
};

class tz_log_sink {
 public:
  tz_log_sink() = default;
  tz_log_sink(const tz_log_sink&) = delete;
  tz_log_sink& operator=(const tz_log_sink&) = delete;
  virtual ~tz_log_sink();

  // Receives one finished message (no line end added yet for kLine).
  virtual void write(tz_log_kind kind, const char* text) = 0;

  // Format (printf rules; a message is never cut) and hand the text to write.
  void printLine(const char* format, ...) TZ_LOG_PRINTF(2, 3);
  void print(const char* format, ...) TZ_LOG_PRINTF(2, 3);
  void printVerbose(const char* format, ...) TZ_LOG_PRINTF(2, 3);

 private:
  void emit(tz_log_kind kind, const char* format, va_list args);
};

// A log that drops every message.
tz_log_sink& tz_silent_log();
// The log of code that is handed none (see above).
tz_log_sink& tz_default_log();
// The support library's own output as a log: each message goes onto the output stream that
// tz_log writes on (tz_err.h), which the server points at "tessarin.log" (logFile=true) or the
// console; nowhere while none is set. Verbose messages are dropped. The library's warnings
// (tz_warning_at) are written here unless another warning handler is installed.
tz_log_sink& tz_library_log();
// Makes log the default log (null: standard error again) and returns the one it replaces (null
// when that was standard error). Call while no other thread writes to the default log.
tz_log_sink* tz_set_default_log(tz_log_sink* log);
