// The support library's formatted printer onto any stream. Conversions:
// %% c d i u x p o s S(tz_string*) I(tz_printable*); flags, widths and
// precisions are skipped; any other letter prints nothing and takes no argument.
#pragma once

#include <cstdarg>

class tz_file;

// Objects printable with %I.
class tz_printable {
 public:
  virtual void print(tz_file* stream) const = 0;
  virtual ~tz_printable();
};

// Bytes written (the stream's tell after minus before).
int tz_fprintf(tz_file* stream, const char* fmt, ...);
int tz_vfprintf(tz_file* stream, const char* fmt, va_list args);
// Unbounded: the buffer must be large enough. Always NUL-terminated.
int tz_sprintf(char* buffer, const char* fmt, ...);
// At most size-1 characters and always a NUL (nothing at all when size < 1).
int tz_snprintf(char* buffer, int size, const char* fmt, ...);
int tz_vsnprintf(char* buffer, int size, const char* fmt, va_list args);
