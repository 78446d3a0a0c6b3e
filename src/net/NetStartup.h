// Start-up steps of the network transport subsystem, in load order.
#pragma once

#include <span>

#include "core/KxStartup.h"

namespace kx {

std::span<const TStartupStep> NetStartupSteps();

}  // namespace kx
