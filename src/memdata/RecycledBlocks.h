// TRecycledBlocks<Size>: memory blocks of one size kept per thread for the
// next object of that size, and TRecycled<T>, the class-specific operator
// new and delete that take an object's memory from them.
//
// Some values are made once per fetched row and dropped together when the
// rows go (an interval's value object and its descriptor): by the
// thousand, in an order the allocator's own small caches do not hold.  A
// class deriving from TRecycled<T> takes its blocks from a list its thread
// keeps (a few instructions) and gives them back there; each thread keeps at
// most KeptBytes of each size (classes of one size share the list), and
// gives its list back to the allocator when it ends.  A block freed on another thread than the one that made it
// joins the freeing thread's list.  The memory comes from std::malloc
// (16-byte aligned).  Under AddressSanitizer a kept block is poisoned but
// for its link, so that a use after the object was deleted is reported.
//
// Thread-safe: each thread touches only its own lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kx {

template <size_t Size>
class TRecycledBlocks {
  static_assert(Size >= sizeof(void*));

 public:
  // At most this many bytes of blocks of each size kept per thread.
  static constexpr size_t KeptBytes = size_t{4} << 20;

  // A block of Size bytes; std::bad_alloc when the allocator fails.
  static void* Take() {
    TList& list = tList;
    if (void* block = list.Head) {
      Unpoison(block);
      list.Head = *static_cast<void**>(block);
      --list.Count;
      return block;
    }
    void* block = std::malloc(Size);
    if (!block) throw std::bad_alloc();
    return block;
  }

  // Gives a block of Take back (null ignored).
  static void Give(void* block) noexcept {
    if (!block) return;
    TList& list = tList;
    if (list.Closed || list.Count >= KeptBytes / Size) {
      std::free(block);
      return;
    }
    // The first block kept makes sure the list goes when the thread ends.
    if (!list.Registered) {
      list.Registered = true;
      static thread_local TRelease release;
      (void)release;
    }
    *static_cast<void**>(block) = list.Head;
    list.Head = block;
    ++list.Count;
    Poison(block);
  }

  // Blocks kept by the calling thread.
  static size_t KeptCount() { return tList.Count; }

 private:
  // Trivially destructible, so that it stays usable while the thread's
  // other objects are destroyed (a block given back then is freed).
  struct TList {
    void* Head;
    size_t Count;
    bool Registered;
    bool Closed;
  };
  struct TRelease {
    ~TRelease() {
      TList& list = tList;
      list.Closed = true;
      while (void* block = list.Head) {
        Unpoison(block);
        list.Head = *static_cast<void**>(block);
        std::free(block);
      }
      list.Count = 0;
    }
  };

  static void Poison([[maybe_unused]] void* block) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(void*), Size - sizeof(void*));
#endif
  }
  static void Unpoison([[maybe_unused]] void* block) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(block, Size);
#endif
  }

  static inline thread_local TList tList{};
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
