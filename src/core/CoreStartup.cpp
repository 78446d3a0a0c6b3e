// Start-up steps of the core library, in load order.
#include "core/CLREncoding.h"
#include "core/KxBcdVariant.h"
#include "core/KxFork.h"
#include "core/KxFpu.h"
#include "core/KxProcess.h"
#include "core/KxSQLParser.h"
#include "core/KxStartup.h"
#include "core/KxTime.h"
#include "core/KxTimeStamp.h"

namespace kx {

namespace {

void ForkHandlingStartup() {
  InstallForkHandler();
  AddForkFollowUp(RenewSyncQueue);
}

const TStartupStep kCoreSteps[] = {
    // Floating-point errors give infinities and NaNs in the loading thread.
    {"core.fpu-masks", MaskFPUExceptions, nullptr},
    // The local zone's offset is read once, here.
    {"core.utc-offset", InitLocalUtcOffset, nullptr},
    {"core.IsClassHook", InstallIsClassHook, RemoveIsClassHook},
    // A forked child puts new process-wide locks and lists in place of the
    // inherited ones (core/KxFork.h).
    {"core.fork-handling", ForkHandlingStartup, nullptr},
    {"core.encodings", EncodingsStartup, EncodingsShutdown},
    {"core.timestamp-variants", RegisterSQLTimeStampVariantTypes,
     UnregisterSQLTimeStampVariantTypes},
    {"core.bcd-variant", RegisterBcdVariantType, UnregisterBcdVariantType},
    {"core.lexer-lists", LexerListsStartup, LexerListsShutdown},
};

}  // namespace

std::span<const TStartupStep> CoreStartupSteps() { return kCoreSteps; }

}  // namespace kx
