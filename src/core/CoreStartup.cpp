// Start-up steps of the core library, in load order.
#include "core/KxStartup.h"

namespace kx {

namespace {

const TStartupStep kCoreSteps[] = {
    {"core.placeholder", nullptr, nullptr},
};

}  // namespace

std::span<const TStartupStep> CoreStartupSteps() { return kCoreSteps; }

}  // namespace kx
