// The support library's formatted printer. It walks the format once; each
// conversion takes its argument and writes its text with one write.
#include "tzmin/file/tz_printf.h"

#include <cstdint>
#include <cstring>

#include "tzmin/file/tz_file.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/string/tz_string.h"

namespace {

const char kDigits[] = "0123456789abcdef";

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Writes value in base, least significant digit first into the buffer, then
// reversed, with a leading "-" when negative is set.
void writeNumber(tz_file* stream, uint64_t value, unsigned base, bool negative) {
  char digits[72];
  int n = 0;
  do {
    digits[n++] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  char text[72];
  int length = 0;
  if (negative) text[length++] = '-';
  while (n > 0) text[length++] = digits[--n];
  stream->write(text, length);
}

}  // namespace

tz_printable::~tz_printable() {}

int tz_vfprintf(tz_file* stream, const char* fmt, va_list args) {
  if (stream == nullptr || fmt == nullptr) return 0;
  uint32_t before = stream->tell();
  const char* p = fmt;
  while (*p != '\0') {
    // Plain text up to the next "%" goes out in one piece.
    const char* percent = strchr(p, '%');
    if (percent == nullptr) {
      stream->write(p, static_cast<int>(strlen(p)));
      break;
    }
    if (percent > p) stream->write(p, static_cast<int>(percent - p));
    p = percent + 1;
    // Flags, widths and precisions are skipped up to the conversion letter.
    while (*p != '\0' && *p != '%' && !isLetter(*p)) p++;
    if (*p == '\0') break;  // the format ends inside a conversion
    char conversion = *p++;
    switch (conversion) {
      case '%':
        stream->write("%", 1);
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        stream->write(&c, 1);
        break;
      }
      case 'd':
      case 'i': {
        int value = va_arg(args, int);
        // Negated as an unsigned number, so the most negative value prints correctly.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        writeNumber(stream, magnitude, 10, value < 0);
        break;
      }
      case 'u':
        writeNumber(stream, va_arg(args, unsigned), 10, false);
        break;
      case 'x':
        writeNumber(stream, va_arg(args, unsigned), 16, false);
        break;
      case 'p':
        // Pointers are 64-bit here: taken as a pointer, printed in full.
        writeNumber(stream, reinterpret_cast<uintptr_t>(va_arg(args, void*)), 16, false);
        break;
      case 'o':
        writeNumber(stream, va_arg(args, unsigned), 8, false);
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text != nullptr) stream->write(text, static_cast<int>(strlen(text)));
        break;
      }
      case 'S': {
        const tz_string* string = va_arg(args, const tz_string*);
        if (string != nullptr && string->text() != nullptr) {
          stream->write(string->text(), string->length());
        }
        break;
      }
      case 'I': {
        const tz_printable* object = va_arg(args, const tz_printable*);
        if (object == nullptr) {
          stream->write("NULL", 4);
        } else {
          object->print(stream);
        }
        break;
      }
      default:
        break;  // unknown letters print nothing and take no argument
    }
  }
  return static_cast<int>(stream->tell() - before);
}

int tz_fprintf(tz_file* stream, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int written = tz_vfprintf(stream, fmt, args);
  va_end(args);
  return written;
}

int tz_sprintf(char* buffer, const char* fmt, ...) {
  tz_memory_file out(buffer, 0x7FFFFFFF, 0);
  va_list args;
  va_start(args, fmt);
  int written = tz_vfprintf(&out, fmt, args);
  va_end(args);
  buffer[out.tell()] = '\0';
  return written;
}

int tz_vsnprintf(char* buffer, int size, const char* fmt, va_list args) {
  if (buffer == nullptr || size < 1) return 0;
  tz_memory_file out(buffer, static_cast<uint32_t>(size - 1), 0);
  int written = tz_vfprintf(&out, fmt, args);
  buffer[out.tell()] = '\0';
  return written;
}

int tz_snprintf(char* buffer, int size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int written = tz_vsnprintf(buffer, size, fmt, args);
  va_end(args);
  return written;
}
