#include "memdata/SharedObject.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/KxFormat.h"
#include "memdata/MemDataMessages.h"

namespace kx {

namespace {

const char kInvalidSharedObject[] = "Invalid SharedObject";

// A set of addresses: open addressing with linear probing (0 marks a free
// slot), at most half full, so that adding and removing cost no allocation
// but the table's occasional growth.
class TAddressSet {
 public:
  void Insert(uintptr_t address) {
    if (2 * (FCount + 1) > FSlots.size()) Grow();
    size_t i = Home(address);
    while (FSlots[i]) i = (i + 1) & FMask;
    FSlots[i] = address;
    ++FCount;
  }
  bool Contains(uintptr_t address) const {
    if (FSlots.empty()) return false;
    for (size_t i = Home(address); FSlots[i]; i = (i + 1) & FMask)
      if (FSlots[i] == address) return true;
    return false;
  }
  void Erase(uintptr_t address) {
    if (FSlots.empty()) return;
    size_t hole = Home(address);
    for (; FSlots[hole] != address; hole = (hole + 1) & FMask)
      if (!FSlots[hole]) return;
    // Later entries of the run whose home lies at or before the hole move
    // into it, so that every entry stays reachable from its home.
    for (size_t j = (hole + 1) & FMask; FSlots[j]; j = (j + 1) & FMask) {
      if (((j - Home(FSlots[j])) & FMask) >= ((j - hole) & FMask)) {
        FSlots[hole] = FSlots[j];
        hole = j;
      }
    }
    FSlots[hole] = 0;
    --FCount;
  }

 private:
  // Fibonacci hashing of the address without its alignment bits.
  size_t Home(uintptr_t address) const {
    return static_cast<size_t>((static_cast<uint64_t>(address >> 4) * 0x9E3779B97F4A7C15ull) >> FShift);
  }
  void Grow() {
    std::vector<uintptr_t> old(FSlots.size() ? 2 * FSlots.size() : 64, 0);
    old.swap(FSlots);
    FMask = FSlots.size() - 1;
    FShift = 64 - static_cast<unsigned>(std::countr_zero(FSlots.size()));
    FCount = 0;
    for (uintptr_t address : old)
      if (address) Insert(address);
  }

  std::vector<uintptr_t> FSlots;
  size_t FMask = 0;
  unsigned FShift = 64;
  size_t FCount = 0;
};

// The addresses of the live shared objects, spread over shards by address so
// that threads making and freeing objects rarely wait for each other.
class TLiveObjects {
 public:
  void Add(const void* p) {
    TShard& shard = ShardOf(p);
    std::lock_guard<std::mutex> guard(shard.Lock);
    shard.Addresses.Insert(reinterpret_cast<uintptr_t>(p));
  }
  void Remove(const void* p) {
    TShard& shard = ShardOf(p);
    std::lock_guard<std::mutex> guard(shard.Lock);
    shard.Addresses.Erase(reinterpret_cast<uintptr_t>(p));
  }
  bool Contains(const void* p) {
    TShard& shard = ShardOf(p);
    std::lock_guard<std::mutex> guard(shard.Lock);
    return shard.Addresses.Contains(reinterpret_cast<uintptr_t>(p));
  }

 private:
  static constexpr size_t kShards = 64;
  struct alignas(64) TShard {
    std::mutex Lock;
    TAddressSet Addresses;
  };
  TShard& ShardOf(const void* p) {
    // Heap addresses are 16-byte aligned: the bits above those pick the shard.
    return FShards[(reinterpret_cast<uintptr_t>(p) >> 4) % kShards];
  }
  std::array<TShard, kShards> FShards;
};

// Never destroyed: shared objects may outlive every other static.
TLiveObjects& LiveObjects() {
  static TLiveObjects* const registry = new TLiveObjects;
  return *registry;
}

}  // namespace

std::atomic<int32_t> RefreshCounter{0};
TLongOperationStartHook LongOperationStartHook = nullptr;
TLongOperationEndHook LongOperationEndHook = nullptr;
TStringHookProc StringHookProc = nullptr;

void TSharedObject::Register(const TSharedObject* obj) { LiveObjects().Add(obj); }

TSharedObject::~TSharedObject() {
  FRefCount.store(0, std::memory_order_relaxed);
  FCookie = 0;
  if constexpr (KeepsRegistry) LiveObjects().Remove(this);
}

void TSharedObject::ReleaseShared() {
  int32_t count = FRefCount.load(std::memory_order_acquire);
  for (;;) {
    if (count <= 0)
      throw EAssertionFailed(Format(SFreeRefCount, {ClassName(), count}));
    if (FRefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) break;
  }
  if (count == 1) delete this;
}

void* TSharedObject::GetHandle() {
  if (!FHandle) FHandle = this;
  return FHandle;
}

void TSharedObject::CheckValid() const {
  if (RefCount() == 0) throw Exception(kInvalidSharedObject);
}

bool TSharedObject::IsSharedObject(const void* p) {
  if (!p) return false;
  if constexpr (KeepsRegistry) return LiveObjects().Contains(p);
  return IsLiveWithoutLookup(p);
}

TSharedObject* CheckedVariantToSharedObject(const TVariant& v) {
  if (v.IsEmptyOrNull()) return nullptr;
  if (v.VarType() != varByRef)
    throw EAssertionFailed(Format("Variant of type (%s) does not carry a shared object",
                                  {VarTypeName(v.VarType())}));
  void* p = v.Pointer();
  if (!p) return nullptr;
  if (!TSharedObject::IsSharedObject(p)) throw Exception(kInvalidSharedObject);
  return static_cast<TSharedObject*>(p);
}

void NotifyLongOperationStart(TKxObject* sender, const TVariant& a1, const TVariant& a2,
                              const TVariant& a3, const TVariant& a4, const TVariant& a5) {
  if (LongOperationStartHook) LongOperationStartHook(sender, a1, a2, a3, a4, a5);
}

void NotifyLongOperationEnd() {
  if (LongOperationEndHook) LongOperationEndHook();
}

void StringHook(std::string& text, const TVariant& a1, const TVariant& a2, const TVariant& a3,
                const TVariant& a4, const TVariant& a5) {
  if (StringHookProc)
    StringHookProc(text, a1, a2, a3, a4, a5);
  else
    text.clear();
}

void RaiseError(const std::string& msg) { throw Exception(msg); }

void SharedObjectStartup() {
  LongOperationStartHook = nullptr;
  LongOperationEndHook = nullptr;
  StringHookProc = nullptr;
  RefreshCounter.store(1);
}

void SharedObjectShutdown() {}

}  // namespace kx
