// Start-up steps of the cryptographic primitives, in load order.
#pragma once

#include <span>

#include "core/KxStartup.h"

namespace kx {

std::span<const TStartupStep> CryptoStartupSteps();

}  // namespace kx
