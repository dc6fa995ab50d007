// Thread-local slots on pthread keys.
#include "tzmin/threads/tz_thread_local.h"

#include <pthread.h>

tz_tls_slot tz_tls_alloc() {
  pthread_key_t key;
  // No destructor is registered, so values are not cleaned up when a thread ends; a failure
  // becomes TZ_TLS_NONE, which the other three functions reject before calling pthread.
  if (pthread_key_create(&key, nullptr) != 0) return TZ_TLS_NONE;
  return (tz_tls_slot)key;
}

bool tz_tls_set(tz_tls_slot slot, void* value) {
  if (slot == TZ_TLS_NONE) return false;
  return pthread_setspecific((pthread_key_t)slot, value) == 0;
}

void* tz_tls_get(tz_tls_slot slot) {
  if (slot == TZ_TLS_NONE) return nullptr;
  return pthread_getspecific((pthread_key_t)slot);
}

bool tz_tls_free(tz_tls_slot slot) {
  if (slot == TZ_TLS_NONE) return false;
  return pthread_key_delete((pthread_key_t)slot) == 0;
}
