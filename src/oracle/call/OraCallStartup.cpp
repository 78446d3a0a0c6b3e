// Start-up steps of the Oracle client interface and value types, in load
// order.
#include "oracle/call/OraCallStartup.h"

#include "oracle/call/OraHome.h"

namespace kx {

namespace {

const TStartupStep kOraCallSteps[] = {
    // The client interface: its locks, settings and list of homes.
    {"oracall.homes", OraHomesStartup, OraHomesShutdown},
};

}  // namespace

std::span<const TStartupStep> OraCallStartupSteps() { return kOraCallSteps; }

}  // namespace kx
