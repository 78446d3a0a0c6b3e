// Helpers shared by the big-integer tests.
#pragma once

#include <functional>
#include <string>

#include "core/KxExceptions.h"
#include "crypto/KxBigInteger.h"

namespace kx::test {

inline TBigInteger H(const char* hex) { return TBigInteger(hex, 16); }
inline std::string Hex(const TBigInteger& v) { return v.ToStringRadix(16); }

// The message of the exception `f` raises, or "(no exception)".
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

}  // namespace kx::test
