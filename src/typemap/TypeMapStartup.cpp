// Start-up steps of the type conversion subsystem, in load order.
#include "typemap/TypeMapStartup.h"

namespace kx {

std::span<const TStartupStep> TypeMapStartupSteps() { return {}; }

}  // namespace kx
