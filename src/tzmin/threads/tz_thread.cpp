// Threads of the support library on pthreads.
//
// Start handshake: tz_add_thread counts the thread, creates it detached and
// waits on a semaphore in a start record on its own stack. The new thread puts
// itself on the thread list, stores its handle in the start record and signals;
// after that it never touches the start record again. At the end the thread
// takes itself off the list and out of the count in one step under the registry
// lock and wakes tz_wait_thread callers, so that a waiter that sees the thread
// gone also sees the count without it.
#include "tzmin/threads/tz_thread.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "tzmin/threads/tz_init_class.h"
#include "tzmin/threads/tz_monotonic.h"
#include "tzmin/threads/tz_mutex.h"
#include "tzmin/threads/tz_semaphore.h"
#include "tzmin/tz_err.h"
#include "tzmin/tz_sanitizers.h"

namespace {

// The stack a thread gets is the larger of the requested size and this floor.
// The server asks for 51,200 bytes, a size chosen for another platform; glibc's
// thread start-up, formatting into stack buffers and the C++ unwinder want more,
// and sanitizer builds grow every frame several times over (redzones, shadow
// bookkeeping), so they get a larger floor. Only touched pages cost memory.
#if defined(TZ_ADDRESS_SANITIZER) || defined(TZ_THREAD_SANITIZER)
const size_t stackFloor = 8u << 20;  // 8 MiB
#else
const size_t stackFloor = 1u << 20;  // 1 MiB
#endif

struct ThreadRecord {
  tz_thread_handle handle;
  pid_t tid;  // kernel thread id, for the per-thread nice value
  ThreadRecord* next;
};

struct StartRecord {
  tz_thread_fn function;
  void* arg;
  tz_semaphore started;
  tz_thread_handle handle = 0;  // filled in by the new thread before it signals
};

// The thread list, the thread count and the main thread's handle. One lock
// guards all three, so that a thread leaves the list and the count in one step.
// It is held only around their changes (and the setpriority call on a listed
// thread), never while calling out of this module.
class ThreadRegistry {
 public:
  ThreadRegistry() { tz_monotonic_cond_init(&threadLeft); }

  tz_mutex lock;
  pthread_cond_t threadLeft;  // broadcast whenever a record leaves the list
  ThreadRecord* first GUARDED_BY(lock) = nullptr;  // most recently started first
  tz_thread_handle lastHandle GUARDED_BY(lock) = 0;
  tz_thread_handle mainHandle GUARDED_BY(lock) = 0;
  int threadCount GUARDED_BY(lock) = 0;

  ThreadRecord* find(tz_thread_handle handle) const REQUIRES(lock) {
    for (ThreadRecord* record = first; record; record = record->next) {
      if (record->handle == handle) return record;
    }
    return nullptr;
  }
  // Lists the calling thread.
  ThreadRecord* push() REQUIRES(lock) {
    ThreadRecord* record = new ThreadRecord{++lastHandle, gettid(), first};
    first = record;
    return record;
  }
  void unlink(ThreadRecord* record) REQUIRES(lock) {
    for (ThreadRecord** at = &first; *at; at = &(*at)->next) {
      if (*at == record) {
        *at = record->next;
        break;
      }
    }
    delete record;
    pthread_cond_broadcast(&threadLeft);
  }
};

// Made on first use and never destroyed: detached threads may still be leaving
// the list while the process runs its static destructors.
ThreadRegistry& registry() {
  static ThreadRegistry* instance = new ThreadRegistry();
  return *instance;
}

thread_local ThreadRecord* currentRecord = nullptr;  // the calling thread's, if listed

void* threadEntry(void* startArg) {
  StartRecord* start = static_cast<StartRecord*>(startArg);
  tz_thread_fn function = start->function;
  void* arg = start->arg;

  ThreadRegistry& threads = registry();
  {
    tz_mutex_guard locked(threads.lock);
    currentRecord = threads.push();
  }
  start->handle = currentRecord->handle;
  start->started.signal();  // the start record is gone from here on

  try {
    function(arg);
  } catch (const tz_exit_thread_exception&) {
    // tz_exit_thread: the thread ends quietly.
  } catch (const tz_err& error) {
    tz_unrecoverable_exit(error);  // reports it, then ends the process with -1
  }

  tz_mutex_guard locked(threads.lock);
  threads.unlink(currentRecord);
  currentRecord = nullptr;
  threads.threadCount--;
  return nullptr;
}

// Nice values of the five priority levels, relative to the nice value the
// process started with: 0 highest (2 steps above), 1 normal, 2 below normal
// (1 step below), 3 lowest (2 steps below); 4 idle is the weakest nice value.
const int levelCount = 5;
const int niceOffset[levelCount] = {-2, 0, 1, 2, 0};
const int idleLevel = 4;
const int niceMin = -20;
const int niceMax = 19;

int baseNice() {
  static const int base = [] {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, (id_t)getpid());  // the main thread's
    return errno == 0 ? nice : 0;
  }();
  return base;
}

// Module at level 1: lists the main thread between tz_init_all and tz_uninit_all.
class ThreadRegistryModule : public tz_init_class {
 public:
  int level() override { return 1; }
  void init() override {
    baseNice();
    ThreadRegistry& threads = registry();
    tz_mutex_guard locked(threads.lock);
    if (threads.mainHandle != 0) return;
    currentRecord = threads.push();
    threads.mainHandle = currentRecord->handle;
  }
  void uninit() override {
    ThreadRegistry& threads = registry();
    tz_mutex_guard locked(threads.lock);
    if (ThreadRecord* record = threads.find(threads.mainHandle)) {
      if (record == currentRecord) currentRecord = nullptr;
      threads.unlink(record);
    }
    threads.mainHandle = 0;
  }
};

ThreadRegistryModule threadRegistryModule;

size_t stackSizeFor(uint32_t requested) {
  size_t stack = requested > stackFloor ? requested : stackFloor;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) stack = (stack + (size_t)page - 1) / (size_t)page * (size_t)page;
  return stack;
}

// Sleeps the whole time, also when a signal interrupts it.
void sleepFor(timespec remaining) {
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

tz_thread_handle tz_add_thread(tz_thread_fn function, uint32_t stackSize, void* arg) {
  StartRecord start;
  start.function = function;
  start.arg = arg;

  ThreadRegistry& threads = registry();
  {
    // Counted before the thread exists, so the count never falls below the
    // number of live threads.
    tz_mutex_guard locked(threads.lock);
    threads.threadCount++;
  }

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, stackSizeFor(stackSize));
  // The new thread starts with the stop and reopen signals blocked (a thread
  // inherits its creator's mask), so the kernel hands them to the main thread,
  // which waits for them. Run on a worker instead, a handler can be held back
  // until that thread next enters the C library (as under ThreadSanitizer), and
  // a stop would go unnoticed meanwhile.
  sigset_t processSignals, previous;
  sigemptyset(&processSignals);
  sigaddset(&processSignals, SIGINT);
  sigaddset(&processSignals, SIGTERM);
  sigaddset(&processSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &processSignals, &previous);
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, threadEntry, &start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);

  if (result != 0) {
    {
      tz_mutex_guard locked(threads.lock);
      threads.threadCount--;
    }
    // The caller goes on without the thread (a worker fewer, a task that never runs): the
    // operator learns it from the library's log.
    char reason[128];
    tz_warning_at("tzmin/threads/tz_thread.cpp", __LINE__)("no thread could be started: %s",
                                                          strerror_r(result, reason, sizeof reason));
    return 0;
  }
  start.started.wait(0);
  return start.handle;
}

void tz_exit_thread() { throw tz_exit_thread_exception(); }

bool tz_set_thread_priority(tz_thread_handle thread, int level) {
  if (level < 0 || level >= levelCount) return false;
  int nice = level == idleLevel ? niceMax : baseNice() + niceOffset[level];
  if (nice < niceMin) nice = niceMin;
  if (nice > niceMax) nice = niceMax;

  ThreadRegistry& threads = registry();
  // Under the lock: a listed thread is alive, so its tid is still its own.
  tz_mutex_guard locked(threads.lock);
  ThreadRecord* record = threads.find(thread);
  return record && setpriority(PRIO_PROCESS, (id_t)record->tid, nice) == 0;
}

void tz_sleep_seconds(uint32_t seconds) { sleepFor(timespec{(time_t)seconds, 0}); }

void tz_sleep_ms(uint32_t ms) { sleepFor(timespec{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L}); }

int tz_thread_count() {
  ThreadRegistry& threads = registry();
  tz_mutex_guard locked(threads.lock);
  return threads.threadCount;
}

bool tz_wait_thread(tz_thread_handle thread, uint32_t ms) {
  if (thread != 0 && tz_current_thread() == thread) return false;
  ThreadRegistry& threads = registry();
  timespec deadline = tz_monotonic_deadline(ms);
  tz_mutex_guard locked(threads.lock);
  while (threads.find(thread)) {
    if (ms == 0) {
      pthread_cond_wait(&threads.threadLeft, threads.lock.native());
    } else if (pthread_cond_timedwait(&threads.threadLeft, threads.lock.native(), &deadline) == ETIMEDOUT) {
      return threads.find(thread) == nullptr;
    }
  }
  return true;
}

tz_thread_handle tz_current_thread() { return currentRecord ? currentRecord->handle : 0; }

tz_thread_handle tz_main_thread() {
  ThreadRegistry& threads = registry();
  tz_mutex_guard locked(threads.lock);
  return threads.mainHandle;
}
