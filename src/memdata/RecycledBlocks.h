// TRecycledBlocks<Size>: memory blocks of one size cut from slabs, and
// TRecycled<T>, the class-specific operator new and delete that take an
// object's memory from them.
//
// Some values are made once per fetched row and dropped together when the
// rows go (an interval's value object and its descriptor): by the hundred
// thousand, more than any list of kept blocks could hold, and one malloc
// and free each would cost more than the value.  Blocks are cut in turn
// from a slab (16 KB) that the thread making them holds; a block given back
// only counts down its slab's blocks in use (an atomic count, so any thread
// may give it back), and the slab whose last block comes back is empty: the
// thread that gave the last block keeps up to KeptBytes of empty slabs for
// its next blocks when it cuts blocks of this size itself, and frees the
// others (a thread that only gives blocks back, closing what another thread
// fetched, would hold its slabs for nobody).  Blocks are not reused one by one: a slab serves again once
// all of its blocks are back.  A thread gives its empty slabs and the uncut
// rest of its slab back when it ends.  Each block is preceded by 16 bytes
// that name its slab (what the allocator's own head of a small block
// takes).  The memory comes from std::malloc (blocks 16-byte aligned when
// Size is a multiple of 16).  Under AddressSanitizer a block given back is
// poisoned, so that a use after the object was deleted is reported.
//
// Thread-safe: each thread touches only its own slab and list of empty
// slabs; the count of a slab is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kx {

template <size_t Size>
class TRecycledBlocks {
 public:
  static constexpr size_t SlabBytes = size_t{16} << 10;
  // At most this many bytes of empty slabs kept per thread for each size.
  static constexpr size_t KeptBytes = size_t{4} << 20;

 private:
  // The head of a slab; its blocks follow.
  struct alignas(16) TSlab {
    std::atomic<size_t> InUse;  // blocks not given back, counting those not cut yet
    TSlab* Next;                // the next empty slab kept
  };
  static constexpr size_t kHead = (sizeof(TSlab) + 15) / 16 * 16;
  // Before each block: its slab.
  static constexpr size_t kPrefix = 16;
  static constexpr size_t kStride = kPrefix + Size;
  static_assert(Size >= 1 && kStride <= (SlabBytes - kHead) / 8, "too large a block for the slabs");

 public:
  static constexpr size_t BlocksPerSlab = (SlabBytes - kHead) / kStride;

  // A block of Size bytes; std::bad_alloc when the allocator fails.
  static void* Take() {
    TState& state = tState;
    if (state.Cut == state.End) NewSlab(state);
    *reinterpret_cast<TSlab**>(state.Cut) = state.Slab;
    void* block = state.Cut + kPrefix;
    state.Cut += kStride;
    Unpoison(block);
    return block;
  }

  // Gives a block of Take back (null ignored), from any thread.
  static void Give(void* block) noexcept {
    if (!block) return;
    Poison(block);
    TSlab* slab = SlabOf(block);
    if (slab->InUse.fetch_sub(1, std::memory_order_acq_rel) == 1) Emptied(slab);
  }

  // Empty slabs kept by the calling thread.
  static size_t KeptSlabs() { return tState.KeptCount; }
  // Whether the calling thread has cut blocks of this size.
  static bool Cuts() { return tState.Registered; }

 private:
  // Trivially destructible, so that it stays usable while the thread's
  // other objects are destroyed (a slab emptied then is freed).
  struct TState {
    TSlab* Slab;  // the slab the thread cuts from
    char* Cut;    // the prefix of its next block
    char* End;    // where its whole blocks end
    TSlab* Kept;
    size_t KeptCount;
    bool Registered;
    bool Closed;
  };
  struct TRelease {
    ~TRelease() {
      TState& state = tState;
      state.Closed = true;
      ReleaseRest(state);
      while (TSlab* slab = state.Kept) {
        state.Kept = slab->Next;
        std::free(slab);
      }
      state.KeptCount = 0;
    }
  };

  static TSlab* SlabOf(const void* block) {
    return *reinterpret_cast<TSlab* const*>(static_cast<const char*>(block) - kPrefix);
  }

  // The thread's first slab makes sure its slabs go when it ends.
  static void Register(TState& state) {
    if (state.Registered) return;
    state.Registered = true;
    static thread_local TRelease release;
    (void)release;
  }

  // Gives back the blocks of the thread's slab not cut yet.
  static void ReleaseRest(TState& state) {
    if (state.Cut == state.End) return;
    TSlab* slab = state.Slab;
    const size_t rest = static_cast<size_t>(state.End - state.Cut) / kStride;
    state.Slab = nullptr;
    state.Cut = state.End = nullptr;
    if (slab->InUse.fetch_sub(rest, std::memory_order_acq_rel) == rest) Emptied(slab);
  }

  static void NewSlab(TState& state) {
    Register(state);
    TSlab* slab = state.Kept;
    if (slab) {
      state.Kept = slab->Next;
      --state.KeptCount;
    } else {
      slab = static_cast<TSlab*>(std::malloc(SlabBytes));
      if (!slab) throw std::bad_alloc();
    }
    new (slab) TSlab{BlocksPerSlab, nullptr};
    state.Slab = slab;
    state.Cut = reinterpret_cast<char*>(slab) + kHead;
    state.End = state.Cut + BlocksPerSlab * kStride;
  }

  // A slab whose blocks are all back: kept by the thread that gave the last
  // one when that thread cuts blocks of this size (its first slab
  // registered it), within KeptBytes; else freed.
  static void Emptied(TSlab* slab) noexcept {
    TState& state = tState;
    if (!state.Registered || state.Closed || (state.KeptCount + 1) * SlabBytes > KeptBytes) {
      for (size_t i = 0; i < BlocksPerSlab; ++i) Unpoison(reinterpret_cast<char*>(slab) + kHead + i * kStride + kPrefix);
      std::free(slab);
      return;
    }
    slab->Next = state.Kept;
    state.Kept = slab;
    ++state.KeptCount;
  }

  static void Poison([[maybe_unused]] void* block) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(block, Size);
#endif
  }
  static void Unpoison([[maybe_unused]] void* block) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(block, Size);
#endif
  }

  static inline thread_local TState tState{};
};

// Base of a class whose objects take their memory from TRecycledBlocks:
// class TValue : public TBase, public TRecycled<TValue>.  Objects of a
// derived class of another size use the global operators.
template <class T>
struct TRecycled {
  static void* operator new(size_t size) {
    return size == sizeof(T) ? TRecycledBlocks<sizeof(T)>::Take() : ::operator new(size);
  }
  static void operator delete(void* block, size_t size) noexcept {
    if (size == sizeof(T))
      TRecycledBlocks<sizeof(T)>::Give(block);
    else
      ::operator delete(block);
  }
};

}  // namespace kx
