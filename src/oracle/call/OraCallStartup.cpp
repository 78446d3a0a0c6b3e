// Start-up steps of the Oracle client interface and value types, in load
// order.
#include "oracle/call/OraCallStartup.h"

namespace kx {

std::span<const TStartupStep> OraCallStartupSteps() { return {}; }

}  // namespace kx
