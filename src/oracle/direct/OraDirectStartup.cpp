// Start-up steps of the Oracle direct mode, in load order.
#include "oracle/direct/OraDirectStartup.h"

namespace kx {

std::span<const TStartupStep> OraDirectStartupSteps() { return {}; }

}  // namespace kx
