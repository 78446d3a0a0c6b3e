// The direct-mode function table.
#include "oracle/call/OraDirectAPI.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <type_traits>

namespace kx {

namespace {

constexpr bool DirectEntriesAscending() {
  for (size_t i = 1; i < std::size(kDirectEntries); ++i)
    if (kDirectEntries[i - 1] >= kDirectEntries[i]) return false;
  return kDirectEntries[0] >= 1 && kDirectEntries[std::size(kDirectEntries) - 1] <= TOCI8Entries::Count;
}
static_assert(DirectEntriesAscending());
static_assert(std::is_trivially_copyable_v<TOCI8Entries> && sizeof(TOCI8Entries) == TOCI8Entries::Count * sizeof(void*),
              "the registration is compared byte by byte");

}  // namespace

TOCI8Entries& DirectOCIRoutines() {
  static TOCI8Entries routines;
  return routines;
}

void TDirectAPI::Init() {
  const TOCI8Entries& routines = DirectOCIRoutines();
  // The entries are plain function addresses, so the bytes compare them.
  if (Inited() && std::memcmp(&FCopiedFrom, &routines, sizeof routines) == 0) return;
  std::lock_guard lock(FLock);
  for (int32_t number : kDirectEntries) SetEntry(number, routines.GetEntry(number));
  FCopiedFrom = routines;
  FInited.store(true, std::memory_order_release);
}

}  // namespace kx
