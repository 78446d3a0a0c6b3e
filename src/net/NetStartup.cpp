// Start-up steps of the network transport subsystem, in load order.
#include "net/NetStartup.h"

#include "net/KxVioTcp.h"

namespace kx {

namespace {

const TStartupStep kNetSteps[] = {
    // From shut-down on, socket failures no longer touch the transports'
    // last-error pair.
    {"net.tcp-finalizing", TcpFinalizingStartup, TcpFinalizingShutdown},
};

}  // namespace

std::span<const TStartupStep> NetStartupSteps() { return kNetSteps; }

}  // namespace kx
