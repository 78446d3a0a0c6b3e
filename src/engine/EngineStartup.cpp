// Start-up steps of the data access engine, in load order.
#include "engine/EngineStartup.h"

#include "engine/KxSQLInfo.h"

namespace kx {

namespace {

const TStartupStep kEngineSteps[] = {
    {"engine.default-sqlinfo", SQLInfoStartup, SQLInfoShutdown},
};

}  // namespace

std::span<const TStartupStep> EngineStartupSteps() { return kEngineSteps; }

}  // namespace kx
