#include "memdata/MemDataStartup.h"

#include "memdata/SharedObject.h"

namespace kx {

namespace {

const TStartupStep kMemDataSteps[] = {
    {"memdata.shared-objects", SharedObjectStartup, SharedObjectShutdown},
};

}  // namespace

std::span<const TStartupStep> MemDataStartupSteps() { return kMemDataSteps; }

}  // namespace kx
