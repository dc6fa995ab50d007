// The channel through which tags, records and lists report problems. These classes sit below the
// server layer and cannot see its logger, so the server's start-up points this channel at the
// logger with setRecordLog; until then printLine and print lines go to stderr and verbose lines
// are dropped. Safe to call from any thread.
#pragma once

// The logger operation a message is meant for.
enum class RecordLogKind { kPrintLine, kPrint, kPrintVerbose };

// Receives one finished message (already formatted, without an added line end for kPrintLine).
typedef void (*RecordLogFn)(RecordLogKind kind, const char* text);

// Installs fn (null restores the stderr default) and returns the one it replaces.
RecordLogFn setRecordLog(RecordLogFn fn);

// Formats (printf rules, cut at 511 characters) and hands the text to the installed channel.
void recordLog(RecordLogKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
