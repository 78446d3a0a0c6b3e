// Start-up steps of the type conversion subsystem, in load order.
#include "typemap/TypeMapStartup.h"

#include "typemap/ConverterSettings.h"
#include "typemap/DBTypes.h"

namespace kx {

namespace {

const TStartupStep kTypeMapSteps[] = {
    {"typemap.dbtype-registry", DBTypeInfosStartup, DBTypeInfosShutdown},
    {"typemap.converter-settings", ConverterSettingsStartup, ConverterSettingsShutdown},
};

}  // namespace

std::span<const TStartupStep> TypeMapStartupSteps() { return kTypeMapSteps; }

}  // namespace kx
