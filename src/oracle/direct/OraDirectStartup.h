// Start-up steps of the Oracle direct mode, in load order.
#pragma once

#include <span>

#include "core/KxStartup.h"

namespace kx {

std::span<const TStartupStep> OraDirectStartupSteps();

}  // namespace kx
