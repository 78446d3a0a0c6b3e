// The direct-mode start-up steps: their shut-down frees the direct home's
// environments while the routines that free direct-mode handles are still
// registered.  The homes go later, when the function table no longer leads
// to direct mode, and an environment left to them stayed allocated (its
// handle and error handle, 56 + 128 bytes, reported by LeakSanitizer).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "core/KxStartup.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/direct/OraNetHandles.h"

namespace kx {
namespace {

TEST(OraDirectStartup, ShutDownFreesTheDirectEnvironmentsWhileTheRoutinesStand) {
  TOracleHome* home = OracleHomes()->GetDirectHome();
  home->LoadOCI();
  TOCIEnvironment* environment = home->GetEnvironment(false, false, 0);
  environment->Init();
  ASSERT_GE(home->EnvironmentCount(), 1);
  const int64_t withEnvironment = TNetHandle::InstanceCount();
  const std::span<const TStartupStep> steps = OraDirectStartupSteps();
  for (size_t i = steps.size(); i-- > 0;)
    if (steps[i].Shutdown) steps[i].Shutdown();
  EXPECT_EQ(home->EnvironmentCount(), 0);
  EXPECT_LE(TNetHandle::InstanceCount(), withEnvironment - 2);
  for (const TStartupStep& step : steps)
    if (step.Startup) step.Startup();
}

}  // namespace
}  // namespace kx
