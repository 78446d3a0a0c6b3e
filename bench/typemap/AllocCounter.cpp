#include "AllocCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> gNewCalls{0};

}  // namespace

// Neither side is inlined, so the compiler never sees malloc() paired with
// a delete expression or free() with a new expression.
[[gnu::noinline]] void* operator new(std::size_t size) {
  gNewCalls.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

uint64_t kx::bench::NewCalls() { return gNewCalls.load(std::memory_order_relaxed); }
