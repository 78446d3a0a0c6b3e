// Shared main of the GoogleTest programs: runs the library's start-up steps
// of every subsystem up to the one under test (KX_TEST_LEVEL), then the
// tests, then the shut-down steps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/KxStartup.h"
#if KX_TEST_LEVEL >= 2 && __has_include("memdata/MemDataStartup.h")
#include "memdata/MemDataStartup.h"
#define KX_HAVE_MEMDATA_STARTUP 1
#endif
#if KX_TEST_LEVEL >= 3 && __has_include("crypto/CryptoStartup.h")
#include "crypto/CryptoStartup.h"
#define KX_HAVE_CRYPTO_STARTUP 1
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The same zone and locale on every machine, unless the caller chose them;
  // tests that depend on either set it themselves.
  setenv("TZ", "UTC", 0);
  setenv("LANG", "C.UTF-8", 0);
  kx::RunStartup({
      kx::CoreStartupSteps(),
#ifdef KX_HAVE_MEMDATA_STARTUP
      kx::MemDataStartupSteps(),
#endif
#ifdef KX_HAVE_CRYPTO_STARTUP
      kx::CryptoStartupSteps(),
#endif
  });
  int rc = RUN_ALL_TESTS();
  kx::RunShutdown();
  return rc;
}
