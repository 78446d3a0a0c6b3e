// Start-up steps of the type conversion subsystem, in load order.
#pragma once

#include <span>

#include "core/KxStartup.h"

namespace kx {

std::span<const TStartupStep> TypeMapStartupSteps();

}  // namespace kx
