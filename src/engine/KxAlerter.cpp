/*
 * Base property access for alerters: setting auto-commit succeeds without storing anything, other
 * codes go to UnknownPropCode.
 */
#include "engine/KxAlerter.h"

#include "engine/KxProps.h"

namespace kx {

bool TKxAlerter::SetProp(int32_t prop, const TVariant&) {
  if (prop == prpAutoCommit) return true;
  UnknownPropCode(prop);
}

bool TKxAlerter::GetProp(int32_t prop, TVariant&) { UnknownPropCode(prop); }

}  // namespace kx
