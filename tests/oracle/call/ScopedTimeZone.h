// Test helper: the process's local zone (TZ) set to a tz database zone for
// one scope, read again by the C library and by the core's start-up offset,
// and put back when the scope ends.  Tests run one at a time; not for
// concurrent use.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/KxTime.h"

namespace kx::test {

class TScopedTimeZone {
 public:
  explicit TScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) FSaved = old;
    setenv("TZ", zone, 1);
    Reread();
  }
  ~TScopedTimeZone() {
    if (FSaved)
      setenv("TZ", FSaved->c_str(), 1);
    else
      unsetenv("TZ");
    Reread();
  }
  TScopedTimeZone(const TScopedTimeZone&) = delete;
  TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

 private:
  static void Reread() {
    tzset();
    InitLocalUtcOffset();
  }

  std::optional<std::string> FSaved;
};

}  // namespace kx::test
