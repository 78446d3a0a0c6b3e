// Start-up steps of the core library, in load order.
#include "core/CLREncoding.h"
#include "core/KxProcess.h"
#include "core/KxSQLParser.h"
#include "core/KxStartup.h"

namespace kx {

namespace {

const TStartupStep kCoreSteps[] = {
    {"core.IsClassHook", InstallIsClassHook, RemoveIsClassHook},
    {"core.encodings", EncodingsStartup, EncodingsShutdown},
    {"core.lexer-lists", LexerListsStartup, LexerListsShutdown},
};

}  // namespace

std::span<const TStartupStep> CoreStartupSteps() { return kCoreSteps; }

}  // namespace kx
