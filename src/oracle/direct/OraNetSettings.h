// The process-wide settings of direct mode.
//
// InitDirectMode, a start-up step, fixes them once at load; nothing changes
// them afterwards, so they act as constants and any thread may read them
// without a lock.  The packet layer, the negotiations and the statement
// calls read them.
#pragma once

#include <cstdint>

namespace kx {

// The client's encryption and integrity levels of the network negotiation.
enum TSecurityLevel : int32_t { slAccepted = 0, slRejected, slRequested, slRequired };

struct TDirectModeSettings {
  // From TTC version 9 on: queries use the combined execute call, fetches
  // continue it, and freeing a temporary LOB is queued for the next call.
  bool CombinedQueryCalls = true;
  // The two connect-flag bytes of CONNECT: 1 when true, 4 when false.
  bool RequestNetworkServices = true;
  TSecurityLevel ClientEncryptionLevel = slAccepted;
  TSecurityLevel ClientIntegrityLevel = slAccepted;
  // Session data unit asked for; not above 0 or above MaximumSdu means
  // MaximumSdu.
  int32_t RequestedSdu = 0;
  int32_t MaximumSdu = 8192;
  // Transport data unit asked for in CONNECT.
  int32_t DefaultTdu = 32767;
  // When true, compile-time capability byte 4 is never raised to 47.
  bool LegacyCompileCapabilities = false;
  // When true, statements of kinds 0 and 5-7 do not use the combined call.
  bool DisableCombinedCalls = false;
  // When false, a new service context asks the data-type negotiation for 40
  // in compile-time capability byte 15.
  bool DisableCapability15 = false;
};

// The settings; their defaults until InitDirectMode has run.
const TDirectModeSettings& DirectModeSettings();

// Start-up step: sets the settings to their load-time values.
void InitDirectMode();

}  // namespace kx
