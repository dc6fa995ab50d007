// Process-level platform glue of the server: the stop request that SIGTERM and
// SIGINT raise, the wake-up that lets the main thread notice it at once, and the
// standard descriptors that must exist before anything else opens a file.
// The signal handler only sets a flag and writes one byte to a pipe; the main
// thread polls the pipe (ConsoleInput, waitForStop) and runs the shutdown itself.
#pragma once

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they are not),
// so that no file the server opens later can land on them. Call first in main.
void ensureStandardDescriptors();

// Installs the SIGTERM and SIGINT handlers and ignores SIGPIPE (a closed reader
// of standard output must not end the server). The handlers are one-shot: a
// second signal of the same kind ends the process the default way, so an
// operator can still interrupt a shutdown that hangs. Also installs the SIGHUP
// handler that reopens the files of reopenOnHangup. Main thread, once, at start-up.
void installStopSignals();

// On SIGHUP, descriptor fd gets a fresh open of path (write, append, created
// when absent) in its place, so that writers through fd go on into the new
// file after log rotation has moved the old one away; a path that cannot be
// opened leaves fd as it was. The swap (open, dup3, close) is done in the
// handler itself: it is atomic for concurrent writers and needs no thread to
// notice the signal. At most 4 files; path is copied (at most 255 bytes).
// Main thread, at start-up. Returns false when the table is full or path too long.
bool reopenOnHangup(int fd, const char* path);

// True once a stop signal arrived (or requestStop was called). Any thread.
bool stopRequested();

// Raises the stop request and wakes the waiting main thread. Async-signal-safe.
void requestStop();

// Clears the request and drains the wake-up pipe. For tests only.
void clearStopRequestForTest();

// The read end of the wake-up pipe (readable once a stop was requested), or -1
// before installStopSignals. For poll sets of the main thread.
int stopWakeDescriptor();

// Waits until a stop is requested or ms milliseconds have passed (ms < 0: no
// limit). Returns stopRequested().
bool waitForStop(int ms);
