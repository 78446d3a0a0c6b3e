// Start-up steps of the in-memory data model, in load order.
#pragma once

#include "core/KxStartup.h"

namespace kx {

std::span<const TStartupStep> MemDataStartupSteps();

}  // namespace kx
