// Start-up registry of library modules, walked level by level.
#include "tzmin/threads/tz_init_class.h"

#include <pthread.h>

namespace {

// Both are constant-initialised, so modules constructed during static
// construction of any translation unit find them ready, and they are never
// destroyed, so modules destroyed at exit can still leave the registry.
pthread_mutex_t registryLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
tz_init_class* firstModule = nullptr;  // newest first; guarded by registryLock

const int lowestLevel = 0;
const int highestLevel = 9;

}  // namespace

tz_init_class::tz_init_class() {
  pthread_mutex_lock(&registryLock);
  nextModule = firstModule;
  firstModule = this;
  pthread_mutex_unlock(&registryLock);
}

tz_init_class::~tz_init_class() {
  pthread_mutex_lock(&registryLock);
  for (tz_init_class** at = &firstModule; *at; at = &(*at)->nextModule) {
    if (*at == this) {
      *at = nextModule;
      break;
    }
  }
  pthread_mutex_unlock(&registryLock);
}

int tz_init_class::level() { return highestLevel; }
void tz_init_class::init() {}
void tz_init_class::uninit() {}

void tz_init_all() {
  pthread_mutex_lock(&registryLock);
  for (int level = lowestLevel; level <= highestLevel; level++) {
    for (tz_init_class* module = firstModule; module; module = module->nextModule) {
      if (module->level() == level) module->init();
    }
  }
  pthread_mutex_unlock(&registryLock);
}

void tz_uninit_all() {
  pthread_mutex_lock(&registryLock);
  for (int level = highestLevel; level >= lowestLevel; level--) {
    for (tz_init_class* module = firstModule; module; module = module->nextModule) {
      if (module->level() == level) module->uninit();
    }
  }
  pthread_mutex_unlock(&registryLock);
}
