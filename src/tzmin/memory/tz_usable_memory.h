// How much memory this process may use before the kernel steps in: the machine's physical memory,
// or the limit of the process's control group (cgroup v2 memory.max, or v1
// memory.limit_in_bytes) when that is lower. Read at start-up to size limits that hold data in
// memory. Thread-safe (reads only).
#pragma once

#include <cstdint>

// The usable memory in bytes; 0 when it cannot be found.
uint64_t tz_usable_memory();
