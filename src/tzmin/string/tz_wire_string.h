// The string encoding of every wire and disk format: a 16-bit little-endian
// length n (0xFFFF invalid), then n bytes without terminator.
#pragma once

class tz_file;

// A new NUL-terminated heap text (free with tz_free). Raises tz_err: "read string
// error" for the length 0xFFFF, "readAll error" when the bytes are not there
// (refused before allocating when the stream knows its end).
char* readString(tz_file* stream);
// Raises "write string error" when a write falls short or the text is 65535
// bytes or longer (nothing is written then).
void writeString(tz_file* stream, const char* text);
