// Start-up steps of the network transport subsystem, in load order.
#include "net/NetStartup.h"

#include "net/KxSecureConnection.h"
#include "net/KxVioTcp.h"

namespace kx {

namespace {

const TStartupStep kNetSteps[] = {
    // From shut-down on, socket failures no longer touch the transports'
    // last-error pair.
    {"net.tcp-finalizing", TcpFinalizingStartup, TcpFinalizingShutdown},
    // The HTTP pools' manager comes with the first pooled request; shut-down
    // stops its validation thread and closes every pooled connection.
    {"net.http-pool", HttpPoolStartup, HttpPoolShutdown},
};

}  // namespace

std::span<const TStartupStep> NetStartupSteps() { return kNetSteps; }

}  // namespace kx
