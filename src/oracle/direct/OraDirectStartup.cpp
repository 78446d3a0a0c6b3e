// Start-up steps of the Oracle direct mode, in load order.
#include "oracle/direct/OraDirectStartup.h"

#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetSettings.h"

namespace kx {

namespace {

const TStartupStep kOraDirectSteps[] = {
    // The process-wide settings, fixed at load.
    {"oradirect.settings", InitDirectMode, nullptr},
    // The direct-mode routines, into the function table's registration.
    {"oradirect.routines", RegisterDirectOCIRoutines, UnregisterDirectOCIRoutines},
};

}  // namespace

std::span<const TStartupStep> OraDirectStartupSteps() { return kOraDirectSteps; }

}  // namespace kx
