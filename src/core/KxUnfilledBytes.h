// Byte buffers that grow without filling: for buffers every reader reads
// only where a writer has written (received or built packets), so that
// sizing one of tens of kilobytes per connection costs no fill.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kx {

// An allocator whose value-less construction leaves an element of a trivial
// type unset; construction from values is the standard one.
template <class T>
struct TUnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUnfilledAllocator<U>;
  };
  TUnfilledAllocator() = default;
  template <class U>
  TUnfilledAllocator(const TUnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

// resize and the size constructor leave the new bytes unset.
using TUnfilledBytes = std::vector<uint8_t, TUnfilledAllocator<uint8_t>>;

}  // namespace kx
