// The log interface and the default log; see tz_log_sink.h.
#include "tzmin/tz_log_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tzmin/tz_err.h"

namespace {

// Drops every message of every kind. tz_silent_log hands out one function-local static of it, so
// every caller shares the same instance.
class SilentLog : public tz_log_sink {
 public:
  void write(tz_log_kind, const char*) override {}
};

// Serves as the default log whenever `installed` is null. Nothing in it is verbose-aware, so
// kVerbose is the only kind it drops.
class StandardErrorLog : public tz_log_sink {
 public:
  void write(tz_log_kind kind, const char* text) override {
    switch (kind) {
      case tz_log_kind::kLine:
        // Only kLine gets its line end here; `text` arrives without one, as write's contract in
        // the header says.
        fprintf(stderr, "%s\n", text);
        break;
      case tz_log_kind::kText:
        fputs(text, stderr);
        break;
      case tz_log_kind::kVerbose:
        break;  // no verbose output before the process installs its own log
    }
  }
};

// Forwards to tz_log, always through a "%s" format, so a message holding '%' is printed as it is
// and not read again as a format.
class LibraryLog : public tz_log_sink {
 public:
  void write(tz_log_kind kind, const char* text) override {
    switch (kind) {
      case tz_log_kind::kLine:
        tz_log("%s\n", text);
        break;
      case tz_log_kind::kText:
        tz_log("%s", text);
        break;
      case tz_log_kind::kVerbose:
        break;
    }
  }
};

// The sink installed by tz_set_default_log; null means standard error. Atomic so the load in
// tz_default_log and the exchange never see a half-written pointer.
std::atomic<tz_log_sink*> installed{nullptr};

}  // namespace

tz_log_sink::~tz_log_sink() = default;

// Formats into a 512-byte stack buffer first. Only text that does not fit costs a heap allocation
// and a second formatting pass. A negative length (a formatting error) or a failed malloc drops
// the message without calling write.
void tz_log_sink::emit(tz_log_kind kind, const char* format, va_list args) {
  char local[512];
  va_list again;
  // The first vsnprintf consumes args, so the second pass needs its own copy. Each return path
  // must va_end it.
  va_copy(again, args);
  int length = vsnprintf(local, sizeof local, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // The check is strict because vsnprintf's length leaves out the terminator. 511 characters fit
  // in 512 bytes; 512 characters need 513 bytes and take the heap path.
  if (static_cast<size_t>(length) < sizeof local) {
    va_end(again);
    write(kind, local);
    return;
  }
  // Longer than the buffer: formatted again at its exact size rather than cut.
  size_t needed = static_cast<size_t>(length) + 1;
  char* text = static_cast<char*>(malloc(needed));
  if (text != nullptr) {
    vsnprintf(text, needed, format, again);
    write(kind, text);
    free(text);
  }
  va_end(again);
}

// printLine, print and printVerbose differ only in the kind they pass. Each opens the va_list,
// lets emit format it, and closes it here.
void tz_log_sink::printLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(tz_log_kind::kLine, format, args);
  va_end(args);
}

void tz_log_sink::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(tz_log_kind::kText, format, args);
  va_end(args);
}

void tz_log_sink::printVerbose(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(tz_log_kind::kVerbose, format, args);
  va_end(args);
}

tz_log_sink& tz_silent_log() {
  static SilentLog silent;
  return silent;
}

tz_log_sink& tz_default_log() {
  static StandardErrorLog standardError;
  // `installed` is read on every call, so a caller that keeps the returned reference keeps writing
  // to whichever sink was the default at that moment.
  tz_log_sink* log = installed.load();
  return log != nullptr ? *log : standardError;
}

tz_log_sink& tz_library_log() {
  static LibraryLog library;
  return library;
}

// Returns the previous pointer, which is null when standard error was the default. Nothing in this
// file deletes either sink, so whoever installed a sink keeps it alive while it is installed.
tz_log_sink* tz_set_default_log(tz_log_sink* log) { return installed.exchange(log); }
