// The zone table's row of a named region, for tests that need a region's
// rules (-1 when the table has no such name).
#pragma once

#include <cstdint>
#include <string_view>

#include "oracle/call/OraTimeZone.h"

namespace kx::test {

inline int32_t ZoneRowNamed(std::string_view name) {
  const auto zones = OCITimeZones();
  for (size_t i = 0; i < zones.size(); ++i)
    if (std::string_view(zones[i].Name) == name) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace kx::test
