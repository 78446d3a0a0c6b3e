// Start-up steps of the Oracle client interface and value types, in load
// order.
#pragma once

#include <span>

#include "core/KxStartup.h"

namespace kx {

std::span<const TStartupStep> OraCallStartupSteps();

}  // namespace kx
