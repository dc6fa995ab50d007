// Re-entrant critical section on a recursive pthread mutex.
#include "tzmin/threads/tz_critical_section.h"

tz_critical_section::tz_critical_section() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

tz_critical_section::~tz_critical_section() { pthread_mutex_destroy(&mutex); }
