// The direct-mode function table.
#include "oracle/call/OraDirectAPI.h"

#include <iterator>

namespace kx {

namespace {

constexpr bool DirectEntriesAscending() {
  for (size_t i = 1; i < std::size(kDirectEntries); ++i)
    if (kDirectEntries[i - 1] >= kDirectEntries[i]) return false;
  return kDirectEntries[0] >= 1 && kDirectEntries[std::size(kDirectEntries) - 1] <= TOCI8Entries::Count;
}
static_assert(DirectEntriesAscending());

}  // namespace

TOCI8Entries& DirectOCIRoutines() {
  static TOCI8Entries routines;
  return routines;
}

void TDirectAPI::Init() {
  const TOCI8Entries& routines = DirectOCIRoutines();
  for (int32_t number : kDirectEntries) SetEntry(number, routines.GetEntry(number));
  FInited.store(true, std::memory_order_release);
}

}  // namespace kx
