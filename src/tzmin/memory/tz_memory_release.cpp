// Handing freed memory back to the system (see tz_memory_release.h).
#include "tzmin/memory/tz_memory_release.h"

#include <cstddef>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// jemalloc's control call, present when the process runs on jemalloc (linked or preloaded); a
// weak reference, so that the library needs no allocator of its own.
extern "C" int mallctl(const char* name, void* oldValue, size_t* oldLength, void* newValue, size_t newLength)
    __attribute__((weak));

namespace {
// "All arenas" in jemalloc's control names (MALLCTL_ARENAS_ALL).
const char kPurgeEveryArena[] = "arena.4096.purge";
}  // namespace

void tz_release_free_memory() {
  if (mallctl != nullptr) {
    // Its unused pages go back now rather than as they age.
    mallctl(kPurgeEveryArena, nullptr, nullptr, nullptr, 0);
    return;
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
