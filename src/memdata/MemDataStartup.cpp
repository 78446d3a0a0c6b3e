#include "memdata/MemDataStartup.h"

#include "memdata/Condition.h"
#include "memdata/SharedObject.h"

namespace kx {

namespace {

const TStartupStep kMemDataSteps[] = {
    {"memdata.shared-objects", SharedObjectStartup, SharedObjectShutdown},
    // Word lists of the filter and index-field lexer.
    {"memdata.filter-lexems", BoolLexemsStartup, BoolLexemsShutdown},
};

}  // namespace

std::span<const TStartupStep> MemDataStartupSteps() { return kMemDataSteps; }

}  // namespace kx
