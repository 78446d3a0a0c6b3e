// Test helpers: an environment variable, or the C library's locale, changed
// for one scope and put back as it was when the scope ends.  The library
// reads the locale variables and TZ when asked to (InitDefaultSystemCodePage,
// InitLocalUtcOffset), so a test sets them here and then asks.  Tests run
// one at a time; none of this is for concurrent use.
#pragma once

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace kx {

class TScopedEnv {
 public:
  explicit TScopedEnv(const char* name) : FName(name) {
    if (const char* v = std::getenv(name)) FSaved = v;
  }
  TScopedEnv(const char* name, const char* value) : TScopedEnv(name) { Set(value); }
  ~TScopedEnv() { Restore(); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

  // Sets the variable to value; null removes it.
  void Set(const char* value) const {
    if (value)
      setenv(FName, value, 1);
    else
      unsetenv(FName);
  }
  // The variable as it was when the scope began.
  void Restore() const { Set(FSaved ? FSaved->c_str() : nullptr); }

 private:
  const char* FName;
  std::optional<std::string> FSaved;
};

// A locale whose decimal separator is a comma, as a host program that calls
// setlocale(LC_ALL, "") in Germany has; scripts/setup generates it.
inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The C library's LC_ALL and LC_NUMERIC set to a locale with setlocale.
// Active() is false when the C library does not have that locale.
class TScopedCLocale {
 public:
  explicit TScopedCLocale(const char* name) {
    if (const char* old = std::setlocale(LC_ALL, nullptr)) FSaved = old;
    FActive = std::setlocale(LC_ALL, name) != nullptr && std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  ~TScopedCLocale() { std::setlocale(LC_ALL, FSaved.c_str()); }
  TScopedCLocale(const TScopedCLocale&) = delete;
  TScopedCLocale& operator=(const TScopedCLocale&) = delete;

  bool Active() const { return FActive; }

 private:
  std::string FSaved = "C";
  bool FActive = false;
};

}  // namespace kx
