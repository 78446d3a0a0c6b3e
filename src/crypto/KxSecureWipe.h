// Wiping secrets.
//
// SecureWipe zeroes memory that held a secret (key schedules, key stream,
// big-integer words) through a call the compiler may not drop as a dead
// store, so the bytes are really gone before the memory is released or
// reused.  The text forms serve texts that carry a password (connect texts,
// pool keys): they wipe the whole capacity, which also covers what a
// longer earlier value left there, and what a growing text leaves behind.
// Thread-safe as far as the caller owns the memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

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

// Zeroes every byte of the text's storage and leaves it empty.
inline void SecureWipe(std::string& text) {
  SecureWipe(text.data(), text.capacity());
  text.clear();
}

// Appends to a text that holds a secret: when the storage must grow, the
// characters move to a larger one and the old storage is wiped before it is
// released (a plain append would free it as it is).
inline void AppendSecret(std::string& text, std::string_view more) {
  const size_t needed = text.size() + more.size();
  if (needed > text.capacity()) {
    std::string grown;
    grown.reserve(needed * 2);
    grown = text;
    SecureWipe(text);
    text.swap(grown);
  }
  text += more;
}

// Replaces a secret text's value, wiping the old one first.
inline void AssignSecret(std::string& text, std::string_view value) {
  SecureWipe(text);
  AppendSecret(text, value);
}

// Wipes a text when it leaves scope, on every path out.
class TWipeOnExit {
 public:
  explicit TWipeOnExit(std::string& text) : FText(text) {}
  ~TWipeOnExit() { SecureWipe(FText); }
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;

 private:
  std::string& FText;
};

}  // namespace kx
