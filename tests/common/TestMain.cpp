// Shared main of the GoogleTest programs: runs the library's start-up steps
// of every subsystem up to the one under test (KX_TEST_LEVEL), then the
// tests, then the shut-down steps.  A program that links direct mode below
// its own level (KX_TEST_WITH_DIRECT) runs direct mode's steps as well.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/KxStartup.h"
#if KX_TEST_LEVEL >= 2
#include "memdata/MemDataStartup.h"
#endif
#if KX_TEST_LEVEL >= 3
#include "crypto/CryptoStartup.h"
#endif
#if KX_TEST_LEVEL >= 4
#include "net/NetStartup.h"
#endif
#if KX_TEST_LEVEL >= 5
#include "typemap/TypeMapStartup.h"
#endif
#if KX_TEST_LEVEL >= 6
#include "engine/EngineStartup.h"
#endif
#if KX_TEST_LEVEL >= 7
#include "oracle/call/OraCallStartup.h"
#endif
#if KX_TEST_LEVEL >= 9
#include "oracle/engine/OraEngineStartup.h"
#endif
#if KX_TEST_LEVEL >= 11 || KX_TEST_WITH_DIRECT
#include "oracle/direct/OraDirectStartup.h"
#endif
#if KX_TEST_WITH_OBJECTS
#include "oracle/objects/OraObjectTypes.h"
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The same zone and locale on every machine, unless the caller chose them;
  // tests that depend on either set it themselves.
  setenv("TZ", "UTC", 0);
  setenv("LANG", "C.UTF-8", 0);
  kx::RunStartup({
      kx::CoreStartupSteps(),
#if KX_TEST_LEVEL >= 2
      kx::MemDataStartupSteps(),
#endif
#if KX_TEST_LEVEL >= 3
      kx::CryptoStartupSteps(),
#endif
#if KX_TEST_LEVEL >= 4
      kx::NetStartupSteps(),
#endif
#if KX_TEST_LEVEL >= 5
      kx::TypeMapStartupSteps(),
#endif
#if KX_TEST_LEVEL >= 6
      kx::EngineStartupSteps(),
#endif
#if KX_TEST_LEVEL >= 7
      kx::OraCallStartupSteps(),
#endif
      // Direct mode before the engine, as in the module: the engine's
      // shut-down logs off live connections through direct mode.
#if KX_TEST_LEVEL >= 11 || KX_TEST_WITH_DIRECT
      kx::OraDirectStartupSteps(),
#endif
#if KX_TEST_LEVEL >= 9
      kx::OraEngineStartupSteps(),
#endif
#if KX_TEST_WITH_OBJECTS
      kx::OraObjectsStartupSteps(),
#endif
  });
  int rc = RUN_ALL_TESTS();
  kx::RunShutdown();
  return rc;
}
