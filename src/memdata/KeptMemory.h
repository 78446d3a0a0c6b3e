// TKeptMemory: allocations of one size kept after use for the next user of
// the same owner, so that a data object filled again (a query run again)
// takes its blocks back without asking the system for memory.
//
// glibc gives the top of its heap back to the system as soon as the free
// room there passes its trim threshold (128 KB by default), so a result's
// blocks freed one by one shrink the heap several times per query and the
// next query faults the same pages in again.  Kept blocks stay allocated, up
// to Limit bytes: a larger result gives the rest back, and Release (or the
// destructor, when the owner is closed for good) gives back all.
//
// Only allocations of one size are kept: giving one of another size (the
// owner's layout changed) frees those kept before.  The memory is from
// std::malloc and goes back with std::free.  While kept, an allocation's
// first 8 bytes link it to the next; under AddressSanitizer the rest is
// poisoned, so that a use after it was given back is still reported.
//
// Not thread-safe: it belongs to its owner's lock, if any.
//
// TrimHeapAfterFree is the other half: what is not kept may still stay with
// the process.  glibc returns only the top of its heap by itself, and a
// large result's blocks lie under small blocks that live on (a thread's
// slabs, the next query's rows), so hundreds of MB freed by a closed result
// stay resident until the heap's free pages are handed back explicitly.
// That walk costs some 10 ms per 100 MB of free heap, and the pages fault
// in again when next used, so it is made after large results only, when the
// data object that held one goes (MemData.cpp): a query run again on the
// same object fills the same memory instead.  It may be called from any
// thread (the allocator locks each of its arenas).
#pragma once

#include <cstddef>

namespace kx {

class TKeptMemory {
 public:
  explicit TKeptMemory(size_t limit) : Limit(limit) {}
  ~TKeptMemory() { Release(); }
  TKeptMemory(const TKeptMemory&) = delete;
  TKeptMemory& operator=(const TKeptMemory&) = delete;

  // A kept allocation of exactly `size` bytes, or null when none is kept.
  void* Take(size_t size);
  // Keeps `p`, a std::malloc allocation of `size` bytes, while the kept
  // bytes stay within Limit; frees it otherwise.  Null is ignored.
  void Give(void* p, size_t size);
  // Frees every kept allocation.
  void Release();

  size_t KeptBytes() const { return FCount * FSize; }

  // The most bytes kept; 0 keeps nothing.
  size_t Limit;

 private:
  struct TLink {
    TLink* Next;
  };
  TLink* FHead = nullptr;
  size_t FSize = 0;
  size_t FCount = 0;
};

// The bytes of record blocks from which a freed result is large enough for
// TrimHeapAfterFree: what a data object's block and string keepers hold at
// most together (4 + 4 MB), some 100,000 rows of a few columns.
inline constexpr size_t HeapTrimBytes = size_t{8} << 20;

// Once a result of `freedBytes` bytes of record blocks has been freed (its
// values too): gives the free pages of the allocator's heaps back to the
// system when `freedBytes` reaches HeapTrimBytes; nothing otherwise.
void TrimHeapAfterFree(size_t freedBytes);

}  // namespace kx
