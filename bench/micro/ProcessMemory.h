// The process's resident size, for the benchmarks that weigh the index. Thread-safe.
#pragma once

#include <cstddef>

// Bytes resident now (/proc/self/statm); 0 when it cannot be read.
size_t residentBytes();
