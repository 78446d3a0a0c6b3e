// Start-up steps of the Oracle engine, in load order.
#include "oracle/engine/OraEngineStartup.h"

#include "oracle/engine/OraParser.h"
#include "oracle/engine/OraSQLInfo.h"

namespace kx {

namespace {

const TStartupStep kOraEngineSteps[] = {
    // The Oracle lexer's word and clause lists, copied from the SQL lists.
    {"oraengine.lexer-lists", OraParserListsStartup, OraParserListsShutdown},
    // The process-wide Oracle SQL info over the Oracle lexer.
    {"oraengine.sqlinfo", OraSQLInfoStartup, OraSQLInfoShutdown},
};

}  // namespace

std::span<const TStartupStep> OraEngineStartupSteps() { return kOraEngineSteps; }

}  // namespace kx
