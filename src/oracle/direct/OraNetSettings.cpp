// The process-wide settings of direct mode.
#include "oracle/direct/OraNetSettings.h"

namespace kx {

namespace {

TDirectModeSettings gDirectModeSettings;

}  // namespace

const TDirectModeSettings& DirectModeSettings() { return gDirectModeSettings; }

void InitDirectMode() { gDirectModeSettings = TDirectModeSettings(); }

}  // namespace kx
