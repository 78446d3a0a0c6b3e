// Start-up steps of the data access engine, in load order.
#include "engine/EngineStartup.h"

namespace kx {

std::span<const TStartupStep> EngineStartupSteps() { return {}; }

}  // namespace kx
