// String functions of the support library.
#include "tzmin/string/tz_strings.h"

#include <unistd.h>

#include <cstring>

namespace {

int sign(int difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

bool isDelimiter(char c, const char* delimiters) { return strchr(delimiters, c) != nullptr; }

// Compares one signed character after the given folding.
template <typename Fold>
int compareTexts(const char* a, const char* b, Fold fold) {
  // Identical pointers, both null included, are equal without being read; a lone null sorts below
  // any text, even an empty one.
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (;; a++, b++) {
    // Characters are compared as signed after folding, so bytes from 0x80 up sort below ASCII:
    // 0xE9 counts as -23, below 'a' at 97.
    int ca = static_cast<signed char>(fold(*a));
    int cb = static_cast<signed char>(fold(*b));
    if (ca != cb) return sign(ca - cb);
    if (*a == '\0') return 0;
  }
}

template <typename Fold>
int compareBytes(const void* a, const void* b, int n, Fold fold) {
  const char* pa = static_cast<const char*>(a);
  const char* pb = static_cast<const char*>(b);
  // Unlike the text compare, this does not stop at a zero byte, and n of 0 or below gives 0.
  for (int i = 0; i < n; i++) {
    int ca = static_cast<signed char>(fold(pa[i]));
    int cb = static_cast<signed char>(fold(pb[i]));
    if (ca != cb) return sign(ca - cb);
  }
  return 0;
}

// First position where needle matches under the folds of both sides.
template <typename FoldHay, typename FoldNeedle>
const char* search(const char* haystack, const char* needle, FoldHay foldHay, FoldNeedle foldNeedle) {
  if (haystack == nullptr || *haystack == '\0') return nullptr;
  // This is checked after the haystack, so "" searched in "" gives null, while an empty needle
  // matches at the start of any other haystack.
  if (needle == nullptr || *needle == '\0') return haystack;
  for (const char* start = haystack; *start != '\0'; start++) {
    const char* h = start;
    const char* n = needle;
    // Each side has its own fold: tz_strstr_lower lowers only the haystack, so a needle holding
    // capitals never matches a letter.
    while (*h != '\0' && *n != '\0' && foldHay(*h) == foldNeedle(*n)) {
      h++;
      n++;
    }
    if (*n == '\0') return start;
    if (*h == '\0') return nullptr;  // the rest of the haystack is shorter than the needle
  }
  return nullptr;
}

char same(char c) { return c; }
char upper(char c) { return static_cast<char>(tz_toupper(static_cast<unsigned char>(c))); }
char lower(char c) { return static_cast<char>(tz_tolower(static_cast<unsigned char>(c))); }

}  // namespace

int tz_strlen(const char* s) { return s ? static_cast<int>(strlen(s)) : 0; }

int tz_strcmp(const char* a, const char* b) { return compareTexts(a, b, same); }

int tz_stricmp(const char* a, const char* b) { return compareTexts(a, b, upper); }

int tz_memcmp(const void* a, const void* b, int n) { return compareBytes(a, b, n, same); }

int tz_memicmp(const void* a, const void* b, int n) { return compareBytes(a, b, n, upper); }

char* tz_strcpy(char* dest, const char* source) { return strcpy(dest, source ? source : ""); }

char* tz_strcat(char* dest, const char* source) { return strcat(dest, source ? source : ""); }

char* tz_strncpy(char* dest, const char* source, int n) {
  if (n < 1) return dest;
  int i = 0;
  if (source != nullptr) {
    // At most n-1 characters are copied: "hello" with n 4 gives "hel" and a zero at index 3;
    // nothing past the zero is written.
    for (; i < n - 1 && source[i] != '\0'; i++) dest[i] = source[i];
  }
  dest[i] = '\0';
  return dest;
}

const char* tz_strstr(const char* haystack, const char* needle) {
  return search(haystack, needle, same, same);
}

const char* stristr(const char* haystack, const char* needle) {
  return search(haystack, needle, upper, upper);
}

const char* tz_strstr_lower(const char* haystack, const char* needle) {
  return search(haystack, needle, lower, same);
}

int tz_atoi(const char* s) {
  if (s == nullptr) return 0;
  bool negative = false;
  // Only '-' is taken as a sign; a '+' or a leading blank is not a digit, so the result is 0.
  if (*s == '-') {
    negative = true;
    s++;
  }
  // Accumulated unsigned so that overlong numbers wrap instead of overflowing.
  uint32_t value = 0;
  for (; *s >= '0' && *s <= '9'; s++) value = value * 10 + static_cast<uint32_t>(*s - '0');
  // The value is negated modulo 2^32, so "-2147483648" gives INT_MIN and "-0" gives 0.
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

int tz_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

int tz_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

int tz_strtok(const char* text, const char* delimiters, int start, char* token, int size) {
  if (start < 0 || text == nullptr) return 0;
  if (delimiters == nullptr) delimiters = "";
  // A buffer without room for one character could not take a token.
  if (size < 2) {
    if (size == 1) token[0] = '\0';
    return 0;
  }
  int i = start;
  while (text[i] != '\0' && isDelimiter(text[i], delimiters)) {
    i++;
    if (text[i] == '\0') return 0;  // only delimiters were left
  }
  int n = 0;
  for (;;) {
    if (text[i] == '\0') {
      token[n] = '\0';
      return -1;
    }
    // A delimiter after the copied character ends the token and its position is returned; the next
    // call starts on it and skips it. For "a,b" from 0 the token is "a" and the result 1, then "b"
    // and -1.
    token[n++] = text[i++];
    // A cut token returns the position after its last copied character, which can lie inside the
    // word: "abcdef" with size 4 gives "abc" and 3.
    if (n == size - 1 || (text[i] != '\0' && isDelimiter(text[i], delimiters))) {
      token[n] = '\0';
      return i;
    }
  }
}

tz_string currentDirectory() {
  char buffer[512];
  // getcwd fails when the path with its zero needs more than 512 bytes; the result is then an
  // empty string.
  if (getcwd(buffer, sizeof buffer) == nullptr) return tz_string();
  return tz_string(buffer);
}
