// Error, warning and alert channels of the support library.
// Errors record their source location per thread and throw tz_err; the three
// handler pointers and the output stream are set once at start-up, before any
// other thread exists, and only read afterwards.
#pragma once

#include <cstdint>

class tz_file;
class tz_string;

// The one exception type of the support library: an owned copy of a message.
class tz_err {
 public:
  explicit tz_err(const char* msg);
  tz_err(const tz_err& other);
  tz_err& operator=(const tz_err& other);
  ~tz_err();

  // Never null ("" when constructed from null).
  const char* message() const;

 private:
  char* message_;  // owned
};

// Thrown only by tz_exit_thread; the thread entry catches it quietly.
struct tz_exit_thread_exception {
  uint32_t code = 0;
};

// A raising function: formats (at most 499 characters) and calls the handler.
typedef void (*tz_raise_fn)(const char* format, ...);

// Handler types. The error handler must not return (the default throws tz_err).
typedef void (*tz_error_handler)(const char* message);
typedef void (*tz_warning_handler)(const char* message);
typedef void (*tz_alert_handler)(const tz_string& message);

// Records (file, line) for the calling thread when file is not null, and
// returns the function that formats the message and calls the error handler:
//   tz_error_at("tzmin\\file\\file", 92)("read_32 error");
tz_raise_fn tz_error_at(const char* file, int line);

// Same with the warning handler (the location goes into the same slots). The default handler
// writes "Warning (file:line) : message" to the support library's log (tz_library_log in
// tz_log_sink.h), and the program goes on.
tz_raise_fn tz_warning_at(const char* file, int line);

// tz_error_at(file, line)(format, ...) for call sites that must not go on:
// throws tz_err itself should a replaced error handler ever return.
[[noreturn]] void tz_raise_error(const char* file, int line, const char* format, ...);

// Formats into a tz_string and calls the alert handler.
void tz_alert(const char* format, ...);

// tz_fprintf onto the output stream when one is set; returns the bytes written (0 when unset).
int tz_log(const char* format, ...);

// The support library's output stream (borrowed; may be null, the start): makes stream the one
// tz_log writes on and returns the one it replaces. Call at start-up, or while no other thread
// writes through tz_log.
tz_file* tz_set_output_stream(tz_file* stream);
// The output stream set, or null.
tz_file* tz_output_stream();
// Leaves no output stream when stream is the one set (its owner is about to delete it); any
// other is kept.
void tz_release_output_stream(const tz_file* stream);

// The calling thread's last recorded location: null and 0 when it recorded none.
void tz_last_error_location(const char** file, int* line);

// Handler setters return the handler they replace. Call only during start-up.
tz_error_handler tz_set_error_handler(tz_error_handler handler);
tz_warning_handler tz_set_warning_handler(tz_warning_handler handler);
tz_warning_handler tz_get_warning_handler();
tz_alert_handler tz_set_alert_handler(tz_alert_handler handler);

// Handlers for a program with a console and no log file: the warning "box" is a line
// "Warning!: <message>" on stderr and the program goes on (as after OK); the alert
// "box" is a line "Alert: <text>" on stderr, then tz_log("Alert : %S", text).
void tz_warning_box(const char* message);
void tz_alert_box(const tz_string& text);

// The unrecoverable-error report on stderr: the caption line
// "Unrecoverable error at %s:%d" (the calling thread's last location) or
// "Unrecoverable error" when none is recorded, then the message line.
void tz_report_unrecoverable(const tz_err& e);

// For thread entries other than the main thread's: tz_report_unrecoverable,
// then ends the whole process with exit code -1 (status 255).
[[noreturn]] void tz_unrecoverable_exit(const tz_err& e);
