// The process's resident size (see ProcessMemory.h).
#include "micro/ProcessMemory.h"

#include <unistd.h>

#include <cstdio>

size_t residentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  // The second field of statm is the resident size in pages; if it cannot be parsed, the result is
  // 0.
  if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(statm);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
