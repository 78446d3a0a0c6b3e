// The direct-mode function table.
#include "oracle/call/OraDirectAPI.h"

#include <atomic>
#include <iterator>
#include <mutex>

namespace kx {

namespace {

constexpr bool DirectEntriesAscending() {
  for (size_t i = 1; i < std::size(kDirectEntries); ++i)
    if (kDirectEntries[i - 1] >= kDirectEntries[i]) return false;
  return kDirectEntries[0] >= 1 && kDirectEntries[std::size(kDirectEntries) - 1] <= TOCI8Entries::Count;
}
static_assert(DirectEntriesAscending());

TOCI8Entries& Registration() {
  static TOCI8Entries routines;
  return routines;
}

// Counts the hand-outs of the registration for writing; starts at 1, so a
// table that never copied (generation 0) is never taken as current.
std::atomic<uint64_t>& RegistrationGeneration() {
  static std::atomic<uint64_t> generation{1};
  return generation;
}

}  // namespace

TOCI8Entries& DirectOCIRoutines() {
  RegistrationGeneration().fetch_add(1, std::memory_order_acq_rel);
  return Registration();
}

void TDirectAPI::Init() {
  const uint64_t generation = RegistrationGeneration().load(std::memory_order_acquire);
  if (Inited() && FCopiedGeneration.load(std::memory_order_acquire) == generation) return;
  std::lock_guard lock(FLock);
  const TOCI8Entries& routines = Registration();
  for (int32_t number : kDirectEntries) SetEntry(number, routines.GetEntry(number));
  FCopiedGeneration.store(generation, std::memory_order_release);
  FInited.store(true, std::memory_order_release);
}

}  // namespace kx
