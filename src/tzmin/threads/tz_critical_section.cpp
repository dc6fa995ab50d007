// Critical section on a pthread mutex, recursive unless made kPlain.
#include "tzmin/threads/tz_critical_section.h"

tz_critical_section::tz_critical_section(Kind kind) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, kind == kRecursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

tz_critical_section::~tz_critical_section() { pthread_mutex_destroy(&mutex); }
