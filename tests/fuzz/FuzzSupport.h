// What the direct-mode fuzz targets share: the library's start-up on the
// first input, a reader of fuzz input, and the check that stops a run.
//
// The targets (Fuzz*.cpp, one LLVMFuzzerTestOneInput each) are built by
// scripts/fuzz with libFuzzer, and included under other names by
// tests/oracle/direct/FuzzReplay_test.cpp, which replays the checked-in
// corpus in the sanitizer build; there the test program has already started
// the library.  Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/KxStartup.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/direct/OraNetSupport.h"
#include "oracle/engine/OraEngineStartup.h"
#include "typemap/TypeMapStartup.h"

namespace kx::fuzz {

inline void EnsureStarted() {
  if (LibraryStarted()) return;
  RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
              TypeMapStartupSteps(), EngineStartupSteps(), OraCallStartupSteps(), OraDirectStartupSteps(),
              OraEngineStartupSteps()});
}

// A broken invariant: abort, so that both libFuzzer and the replay test
// report the input.
#define KX_FUZZ_CHECK(condition) \
  do {                           \
    if (!(condition)) std::abort(); \
  } while (0)

// Takes bytes off the front of the input; past its end every read gives 0.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint16_t Word() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
  }
  // The next count bytes (fewer at the end of the input).
  std::span<const uint8_t> Take(size_t count) {
    const size_t n = count < FSize - FPos ? count : FSize - FPos;
    std::span<const uint8_t> out(FData + FPos, n);
    FPos += n;
    return out;
  }
  std::span<const uint8_t> Rest() { return Take(FSize - FPos); }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Whether a read ran through, or failed with what damaged wire bytes may
// raise (any other exception reaches libFuzzer as a finding).
template <class F>
bool ReadsCleanly(F&& read) {
  try {
    read();
    return true;
  } catch (const ENetError&) {
  } catch (const EDBError&) {
  }
  return false;
}

}  // namespace kx::fuzz
