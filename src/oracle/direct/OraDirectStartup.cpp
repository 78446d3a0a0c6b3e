// Start-up steps of the Oracle direct mode, in load order.
#include "oracle/direct/OraDirectStartup.h"

#include "oracle/direct/OraNetCharset.h"
#include "oracle/direct/OraNetStrings.h"

namespace kx {

namespace {

void NetClassesShutdown() {
  OracleIntArrayEncoding::ReleaseInstance();
  OraCharsetNamesShutdown();
}

constexpr TStartupStep kSteps[] = {
    {"OraNetClasses", OraCharsetNamesStartup, NetClassesShutdown},
};

}  // namespace

std::span<const TStartupStep> OraDirectStartupSteps() { return kSteps; }

}  // namespace kx
