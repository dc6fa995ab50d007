// Threads of the support library: starting a thread with a start handshake,
// the list of running threads and their count, ending the calling thread,
// priorities, sleeping and waiting for a thread to finish. All functions may
// be called from any thread; the thread list and the count have their own locks,
// which are never held while calling out of this module.
#pragma once

#include <stdint.h>

// Identifies a thread started by tz_add_thread (or the main thread once
// tz_init_all has run). Handles are never reused; 0 means no thread.
typedef uint64_t tz_thread_handle;
typedef void (*tz_thread_fn)(void* arg);

// Starts function(arg) on a new thread and returns its handle once the thread
// has put itself on the thread list, or 0 when no thread could be created (the
// thread count is then unchanged, and a warning says why). stackSize is raised
// to a floor that the platform and the sanitizers need (see tz_thread.cpp).
// The thread starts with SIGINT, SIGTERM and SIGHUP blocked: those go to the
// main thread. The caller's own signal mask is left as it was.
// A tz_exit_thread_exception leaving function ends the thread quietly; a tz_err
// leaving it is reported as unrecoverable and ends the process with code -1.
tz_thread_handle tz_add_thread(tz_thread_fn function, uint32_t stackSize, void* arg);

// Ends the calling thread by throwing tz_exit_thread_exception, so that the
// destructors on its stack run. REQUIRES: the thread was started by tz_add_thread.
[[noreturn]] void tz_exit_thread();

// Sets the priority of a listed thread: 0 highest, 1 normal, 2 below normal,
// 3 lowest, 4 idle (mapped onto the thread's nice value). False for a handle not
// on the thread list, a level outside 0 to 4, or when the system refuses (raising
// a priority above normal, or back up after lowering it, needs privileges).
bool tz_set_thread_priority(tz_thread_handle thread, int level);

void tz_sleep_seconds(uint32_t seconds);
void tz_sleep_ms(uint32_t ms);

// Threads started by tz_add_thread and not yet finished.
int tz_thread_count();

// Waits until the thread has finished its function and left the thread list.
// ms is the time limit, 0 meaning none. True when the thread has finished (or
// was never on the list); false when the time ran out, or when a thread waits for itself.
bool tz_wait_thread(tz_thread_handle thread, uint32_t ms);

// The calling thread's handle, or 0 when it is not on the thread list.
tz_thread_handle tz_current_thread();
// The main thread's handle while it is listed (between tz_init_all and tz_uninit_all), else 0.
tz_thread_handle tz_main_thread();
