// Guarded allocation on the runtime allocator; failure is the fatal error
// "out of memory". A zero-byte request gets one byte, so that a valid block
// is never mistaken for a failure.
#include "tzmin/memory/tz_malloc.h"

#include <cstdlib>
#include <cstring>

#include "tzmin/tz_err.h"

namespace {
const char kMallocSource[] = "tzmin\\memory\\malloc4";
}

void* tz_malloc(size_t bytes) {
  void* block = malloc(bytes ? bytes : 1);
  if (block == nullptr) tz_raise_error(kMallocSource, 16, "out of memory");
  return block;
}

void* tz_realloc(void* block, size_t bytes) {
  if (block == nullptr) return tz_malloc(bytes);
  void* grown = realloc(block, bytes ? bytes : 1);
  if (grown == nullptr) tz_raise_error(kMallocSource, 28, "out of memory");
  return grown;
}

void tz_free(void* block) { free(block); }

char* tz_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  char* copy = static_cast<char*>(tz_malloc(length + 1));
  memcpy(copy, text, length + 1);
  return copy;
}
