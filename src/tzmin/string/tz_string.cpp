// The owned text class.
#include "tzmin/string/tz_string.h"

#include <cstring>

#include "tzmin/file/tz_memory_file.h"
#include "tzmin/file/tz_printf.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/string/tz_strings.h"

namespace {
// Growth step of the temporary buffer of format.
const uint32_t kFormatStep = 512;
}

tz_string::tz_string() : text_(nullptr) {}

tz_string::tz_string(const char* text) : text_(tz_strdup(text)) {}

tz_string::tz_string(const tz_string& other) : text_(tz_strdup(other.text_)) {}

tz_string& tz_string::operator=(const tz_string& other) {
  if (this != &other) {
    // The copy is taken before the old text is freed, so if tz_strdup raises, the string keeps its
    // old text.
    char* copy = tz_strdup(other.text_);
    tz_free(text_);
    text_ = copy;
  }
  return *this;
}

tz_string::~tz_string() { tz_free(text_); }

const char* tz_string::text() const { return text_; }

const char* tz_string::c_str() const { return text_ ? text_ : ""; }

// Both empty forms count here: null, and an allocated "" such as tz_string("") holds.
bool tz_string::empty() const { return text_ == nullptr || text_[0] == '\0'; }

int tz_string::length() const { return tz_strlen(text_); }

void tz_string::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vformat(fmt, args);
  va_end(args);
}

void tz_string::vformat(const char* fmt, va_list args) {
  // A memory file that starts with no buffer and grows 512 bytes at a time gathers the output; the
  // zero written after it makes the data a C string.
  tz_memory_file out(nullptr, 0, kFormatStep);
  // The temporary buffer is freed even when a %I printer raises.
  struct BufferGuard {
    tz_memory_file* file;
    ~BufferGuard() { tz_free(file->data()); }
  } guard{&out};
  tz_vfprintf(&out, fmt, args);
  out.write_8(0);
  // The text is copied to an exact-size block, since the guard frees the grown buffer when the
  // call ends.
  char* copy = tz_strdup(reinterpret_cast<const char*>(out.data()));
  tz_free(text_);
  text_ = copy;
}

void tz_string::toLower() {
  if (text_ == nullptr) return;
  for (char* p = text_; *p != '\0'; p++) *p = static_cast<char>(tz_tolower(static_cast<unsigned char>(*p)));
}
