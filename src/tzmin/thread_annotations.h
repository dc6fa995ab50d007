// Clang's thread-safety annotations, so that the compiler checks which lock
// guards what (clang -Wthread-safety; the CI builds the server so). Other
// compilers see nothing. The critical section (tz_critical_section.h) is the
// capability; fields name the lock that guards them, functions the locks they
// need, take or leave.
#pragma once

#if defined(__clang__)
#define TZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TZ_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(x) TZ_THREAD_ANNOTATION(capability(x))
// A class that holds a lock for its lifetime (a guard).
#define SCOPED_CAPABILITY TZ_THREAD_ANNOTATION(scoped_lockable)
// A field read or written only while the lock is held.
#define GUARDED_BY(x) TZ_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read or written only while the lock is held.
#define PT_GUARDED_BY(x) TZ_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the locks.
#define REQUIRES(...) TZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller holds the locks, at least shared (a reader-writer lock read).
#define REQUIRES_SHARED(...) TZ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes the locks and returns with them held.
#define ACQUIRE(...) TZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function leaves the locks, which the caller held.
#define RELEASE(...) TZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TZ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TZ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// The function takes the locks when it returns the value given.
#define TRY_ACQUIRE(...) TZ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller does not hold the locks (the function takes them itself).
#define EXCLUDES(...) TZ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) TZ_THREAD_ANNOTATION(lock_returned(x))
// The function is not checked: its locking follows a protocol the analysis
// cannot follow (say why where it is used).
#define NO_THREAD_SAFETY_ANALYSIS TZ_THREAD_ANNOTATION(no_thread_safety_analysis)
