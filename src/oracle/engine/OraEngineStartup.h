// Start-up steps of the Oracle engine, in load order.
#pragma once

#include <span>

#include "core/KxStartup.h"

namespace kx {

std::span<const TStartupStep> OraEngineStartupSteps();

}  // namespace kx
