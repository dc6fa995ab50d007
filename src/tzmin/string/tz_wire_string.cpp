// Length-prefixed strings on streams.
#include "tzmin/string/tz_wire_string.h"

#include "tzmin/file/tz_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/string/tz_strings.h"
#include "tzmin/tz_err.h"

namespace {
const char kStringSource[] = "tzmin\\string\\string";
const uint16_t kInvalidLength = 0xFFFF;
}

char* readString(tz_file* stream) {
  uint16_t length = stream->read_16();
  if (length == kInvalidLength) tz_raise_error(kStringSource, 50, "read string error");
  // A length beyond what the stream still holds fails as the short read it
  // would become, before anything is allocated for it.
  int64_t left = stream->remaining();
  if (left >= 0 && length > left) tz_raise_error("tzmin\\file\\file", 44, "readAll error");
  char* text = static_cast<char*>(tz_malloc(length + 1u));
  try {
    stream->readAll(text, length);
  } catch (...) {
    tz_free(text);
    throw;
  }
  text[length] = '\0';
  return text;
}

void writeString(tz_file* stream, const char* text) {
  int length = tz_strlen(text);
  // 0xFFFF is not a valid length, and longer texts cannot be told in 16 bits.
  if (length >= kInvalidLength) tz_raise_error(kStringSource, 78, "write string error");
  if (stream->write_16(static_cast<uint16_t>(length)) != 2) {
    tz_raise_error(kStringSource, 78, "write string error");
  }
  if (length > 0 && stream->write(text, length) != length) {
    tz_raise_error(kStringSource, 78, "write string error");
  }
}
