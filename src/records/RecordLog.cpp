// Default and installed channel of the record messages.
#include "records/RecordLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void defaultLog(RecordLogKind kind, const char* text) {
  switch (kind) {
    case RecordLogKind::kPrintLine:
      fprintf(stderr, "%s\n", text);
      break;
    case RecordLogKind::kPrint:
      fputs(text, stderr);
      break;
    case RecordLogKind::kPrintVerbose:
      break;  // verbose is off until the server's logger takes over
  }
}

std::atomic<RecordLogFn> installed{nullptr};

}  // namespace

RecordLogFn setRecordLog(RecordLogFn fn) { return installed.exchange(fn); }

void recordLog(RecordLogKind kind, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  RecordLogFn fn = installed.load();
  (fn != nullptr ? fn : defaultLog)(kind, text);
}
