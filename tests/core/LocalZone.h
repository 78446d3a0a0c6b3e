// Test helper: runs a scope with TZ set to a POSIX zone string and the
// library's local offset read again, then restores both.
#pragma once

#include <ctime>

#include "ScopedEnvironment.h"
#include "core/KxTime.h"

namespace kx {

class TLocalZone {
 public:
  // `posixZone` as TZ takes it; "XXX-05:30" is five and a half hours east.
  explicit TLocalZone(const char* posixZone) : FZone("TZ", posixZone) { Reread(); }
  ~TLocalZone() {
    FZone.Restore();
    Reread();
  }
  TLocalZone(const TLocalZone&) = delete;
  TLocalZone& operator=(const TLocalZone&) = delete;

 private:
  static void Reread() {
    tzset();
    InitLocalUtcOffset();
  }

  TScopedEnv FZone;
};

}  // namespace kx
