// The support library's string functions on NUL-terminated 8-bit text.
// None allocates unless said; all are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tzmin/string/tz_string.h"

// 0 for null.
int tz_strlen(const char* s);
// Signed character comparison giving -1, 0 or 1; null is below any text.
int tz_strcmp(const char* a, const char* b);
// tz_strcmp after upper-casing ASCII a-z.
int tz_stricmp(const char* a, const char* b);
// n bytes, signed, -1/0/1; memicmp upper-cases ASCII a-z.
int tz_memcmp(const void* a, const void* b, int n);
int tz_memicmp(const void* a, const void* b, int n);
char* tz_strcpy(char* dest, const char* source);
char* tz_strcat(char* dest, const char* source);
// Copies at most n-1 characters and always terminates (nothing when n < 1).
char* tz_strncpy(char* dest, const char* source, int n);
// Substring searches: null for an empty haystack; the haystack for an empty needle.
const char* tz_strstr(const char* haystack, const char* needle);
// Ignoring ASCII case.
const char* stristr(const char* haystack, const char* needle);
// Haystack lower-cased, needle compared unchanged (pass a lower-case needle).
const char* tz_strstr_lower(const char* haystack, const char* needle);
// Optional "-", then decimal digits up to the first non-digit; none gives 0.
int tz_atoi(const char* s);
int tz_tolower(int c);
int tz_toupper(int c);

// Tokenizer: copies the token found from start into token (at most size-1
// characters, NUL-terminated) and returns where to continue: a delimiter's
// position, the position after a token cut at size-1 characters, -1 when the
// text ended (token holds the last one, possibly empty), or 0 when start is
// negative or only delimiters remained (token untouched). Loop while the
// result is positive. start must lie within the text.
int tz_strtok(const char* text, const char* delimiters, int start, char* token, int size);

// The working directory (empty when it is longer than 511 characters).
tz_string currentDirectory();
