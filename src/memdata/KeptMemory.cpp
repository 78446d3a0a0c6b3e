/*
 * Keeps freed blocks of one size on a linked stack threaded through the blocks themselves, so the
 * block given last is taken first.
 */
#include "memdata/KeptMemory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KX_POISON(p, n) ((void)(p), (void)(n))
#define KX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kx {

void* TKeptMemory::Take(size_t size) {
  if (!FHead || size != FSize) return nullptr;
  TLink* link = FHead;
  FHead = link->Next;
  --FCount;
  KX_UNPOISON(link, size);
  return link;
}

void TKeptMemory::Give(void* p, size_t size) {
  if (!p) return;
  // Release must run before FSize changes, because it unpoisons the kept blocks by their old size.
  if (size != FSize) {
    Release();
    FSize = size;
  }
  // A block too small for the link cannot be kept. With a Limit of 4096 and blocks of 1024, the
  // fifth is freed: 5 * 1024 > 4096.
  if (size < sizeof(TLink) || (FCount + 1) * size > Limit) {
    std::free(p);
    return;
  }
  auto* link = static_cast<TLink*>(p);
  link->Next = FHead;
  FHead = link;
  ++FCount;
  KX_POISON(reinterpret_cast<char*>(p) + sizeof(TLink), size - sizeof(TLink));
}

void TrimHeapAfterFree(size_t freedBytes) {
  if (freedBytes < HeapTrimBytes) return;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void TKeptMemory::Release() {
  while (TLink* link = FHead) {
    FHead = link->Next;
    KX_UNPOISON(link, FSize);
    std::free(link);
  }
  FCount = 0;
}

}  // namespace kx
