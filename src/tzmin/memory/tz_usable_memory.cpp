// The usable memory (see tz_usable_memory.h).
#include "tzmin/memory/tz_usable_memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The number a cgroup limit file holds; 0 when the file is missing or says "max" (no limit).
uint64_t readLimit(const char* path) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) return 0;
  char text[64] = "";
  const bool read = fgets(text, sizeof text, file) != nullptr;
  fclose(file);
  if (!read) return 0;
  char* end = nullptr;
  const unsigned long long value = strtoull(text, &end, 10);
  return end == text ? 0 : static_cast<uint64_t>(value);
}

}  // namespace

uint64_t tz_usable_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  uint64_t usable = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
  // A group without a limit reads "max" (v2) or a huge number (v1): neither lowers it.
  static const char* const kLimitFiles[] = {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"};
  for (const char* path : kLimitFiles) {
    const uint64_t limit = readLimit(path);
    if (limit != 0 && (usable == 0 || limit < usable)) usable = limit;
  }
  return usable;
}
