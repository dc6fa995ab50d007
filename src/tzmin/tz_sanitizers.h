// Whether this build runs under a sanitizer: g++ says so with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__, clang (before 15) only through __has_feature. Code that must make room
// for a sanitizer's runtime tests these two.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TZ_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define TZ_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TZ_ADDRESS_SANITIZER)
#define TZ_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TZ_THREAD_SANITIZER)
#define TZ_THREAD_SANITIZER 1
#endif
