// Start-up steps of the data access engine, in load order.
#pragma once

#include <span>

#include "core/KxStartup.h"

namespace kx {

std::span<const TStartupStep> EngineStartupSteps();

}  // namespace kx
