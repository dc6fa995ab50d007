// Raising the process's open-file limit, so that the socket pool can serve as
// many sockets as the operator allows. Call at start-up, before threads start.
#pragma once

// Raises the soft RLIMIT_NOFILE as far as the hard limit (and the kernel's
// per-process ceiling) allows and returns the soft limit then in force, or -1
// when it cannot be read.
long tz_raise_open_file_limit();
