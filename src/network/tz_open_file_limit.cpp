// The open-file limit; see tz_open_file_limit.h.
#include "network/tz_open_file_limit.h"

#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>

namespace {

// The kernel refuses a soft limit above fs.nr_open, even under an unlimited
// hard limit.
rlim_t kernelCeiling() {
  rlim_t ceiling = 1048576;
  if (FILE* f = fopen("/proc/sys/fs/nr_open", "r")) {
    unsigned long value = 0;
    if (fscanf(f, "%lu", &value) == 1 && value > 0) ceiling = value;
    fclose(f);
  }
  return ceiling;
}

}  // namespace

long tz_raise_open_file_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY || wanted > kernelCeiling()) wanted = kernelCeiling();
  if (limit.rlim_cur == RLIM_INFINITY) return LONG_MAX;
  if (limit.rlim_cur >= wanted) return static_cast<long>(limit.rlim_cur);
  rlimit raised = limit;
  raised.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return static_cast<long>(limit.rlim_cur);
  return static_cast<long>(wanted);
}
