// Wiping secrets.
//
// SecureWipe zeroes memory that held a secret (key schedules, key stream,
// big-integer words) through a call the compiler may not drop as a dead
// store, so the bytes are really gone before the memory is released or
// reused.  Thread-safe as far as the caller owns the memory.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__APPLE__)
#define __STDC_WANT_LIB_EXT1__ 1
#include <string.h>
#endif

namespace kx {

inline void SecureWipe(void* data, size_t size) {
  if (!data || size == 0) return;
#if defined(__APPLE__)
  memset_s(data, size, 0, size);
#elif defined(__GLIBC__) || defined(__linux__) || defined(__FreeBSD__) || defined(__OpenBSD__)
  explicit_bzero(data, size);
#else
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
#endif
}

}  // namespace kx
