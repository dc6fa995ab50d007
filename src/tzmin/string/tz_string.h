// A small owned text: one NUL-terminated heap copy, null when empty.
// Not synchronised.
#pragma once

#include <cstdarg>

class tz_string {
 public:
  tz_string();
  tz_string(const char* text);  // copies; null stays empty
  tz_string(const tz_string& other);
  tz_string& operator=(const tz_string& other);
  ~tz_string();

  // The text, or null when empty (never assigned).
  const char* text() const;
  // The text, or "" when null.
  const char* c_str() const;
  bool empty() const;
  int length() const;

  // Replaces the text with the tz_fprintf output of fmt.
  void format(const char* fmt, ...);
  void vformat(const char* fmt, va_list args);
  // Lower-cases the ASCII letters in place.
  void toLower();

 private:
  char* text_;  // owned (tz_malloc), null when empty
};
