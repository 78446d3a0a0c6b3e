// Test helper: runs a scope with TZ set to a POSIX zone string and the
// library's local offset read again, then restores both.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/KxTime.h"

namespace kx {

class TLocalZone {
 public:
  // `posixZone` as TZ takes it; "XXX-05:30" is five and a half hours east.
  explicit TLocalZone(const char* posixZone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    Set(posixZone);
  }
  ~TLocalZone() {
    if (FOld)
      Set(FOld->c_str());
    else {
      unsetenv("TZ");
      tzset();
      InitLocalUtcOffset();
    }
  }
  TLocalZone(const TLocalZone&) = delete;
  TLocalZone& operator=(const TLocalZone&) = delete;

 private:
  static void Set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
    InitLocalUtcOffset();
  }

  std::optional<std::string> FOld;
};

}  // namespace kx
