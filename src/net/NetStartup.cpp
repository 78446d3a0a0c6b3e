// Start-up steps of the network transport subsystem, in load order.
#include "net/NetStartup.h"

namespace kx {

std::span<const TStartupStep> NetStartupSteps() { return {}; }

}  // namespace kx
