// Guarded allocation: every heap block of the support library goes through
// these. Failure raises "out of memory" (tz_err). Thread-safe.
#pragma once

#include <cstddef>

void* tz_malloc(size_t bytes);
// A null block is a tz_malloc.
void* tz_realloc(void* block, size_t bytes);
void tz_free(void* block);
// Null for null; otherwise a tz_malloc copy (free it with tz_free).
char* tz_strdup(const char* text);
