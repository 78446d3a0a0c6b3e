// TStringHeap: pooled storage for the text and byte values that live outside
// record buffers (dtExtString, dtExtWideString, dtExtVarBytes).
//
// Layouts (native byte order; the fetch paths write into them directly, so
// they are fixed):
//   block  = 8-byte link to the previous block | BlockSize (16376) bytes
//            = BlockAllocSize (16384) bytes in all
//   buffer = Size: int32 | UseCount: uint16 | data        (header 4 + 2 = 6)
// A buffer reference points at its data; the header lies 6 bytes before it.
// Small requests (size class n = (size + 7) / 8 up to 250, so up to 2000
// bytes) are carved from blocks with Size = n * 8 and recycled through 250
// free lists (a free buffer's first 8 data bytes link it to the next);
// larger ones are separate allocations of size + 6 bytes.  UseCount is 101
// for one user, +1 per further user up to 65535 (65435 users), 100 while the
// buffer is free.
//
// Not thread-safe unless SetThreadSafety(true); then every operation holds
// the heap's lock.  Clear() drops all blocks at once (large buffers are not
// tracked: their users give them back with DisposeBuf); up to KeptHeapBytes
// of them stay allocated for the next ones (TKeptMemory), until the heap is
// destroyed.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "memdata/KeptMemory.h"

namespace kx {

class TStringHeap {
 public:
  static constexpr int kSmallClasses = 250;
  static constexpr int kHeaderSize = 6;       // Size (4) + UseCount (2)
  static constexpr int kBlockLinkSize = 8;
  static constexpr uint16_t kFreeUseCount = 100;
  static constexpr uint16_t kOneUser = 101;
  // The count of a buffer with 65435 users, the most the 16-bit field holds.
  static constexpr uint16_t kMaxUseCount = 65535;
  // The most bytes of cleared blocks kept for the next ones (256 blocks).
  static constexpr size_t KeptHeapBytes = size_t{4} << 20;

  TStringHeap();
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // A buffer of at least `size` bytes (its data pointer); null for size <= 0.
  // The common case (no lock, a small buffer from a free list or from the
  // room of the current block) is inline: the fetch paths call it per row.
  void* NewBuf(int32_t size) {
    if (size > 0 && size <= kSmallClasses * 8 && !FLock) {
      const int32_t n = (size + 7) / 8;
      if (char* data = FSmallTab[n]) {
        std::memcpy(&FSmallTab[n], data, sizeof data);
        SetUseCount(data, kOneUser);
        FEmpty = false;
        return data;
      }
      const int32_t s = n * 8;
      // Room for this buffer and another after it: the slow path handles
      // the end of a block.
      if (FRoot && FBlockFree - s - kHeaderSize >= kLeastBlockRest) {
        char* data = FRoot + kBlockLinkSize + (kBlockBytes - FBlockFree) + kHeaderSize;
        std::memcpy(data - kHeaderSize, &s, 4);
        SetUseCount(data, kOneUser);
        FBlockFree -= s + kHeaderSize;
        FEmpty = false;
        return data;
      }
    }
    return NewBufSlow(size);
  }
  // Drops one use; the last use returns the buffer.  Null is ignored.
  // EAssertionFailed "DisposeBuf failed" for a free buffer.
  void DisposeBuf(void* data);
  // Adds one use.  Null is ignored.  EAssertionFailed "AddRefStr failed" for
  // a free buffer; EIntOverflow for a buffer that already has 65435 users
  // (UseCount 65535).  A failing call changes nothing.
  void AddRefStr(void* data);
  void Clear();
  void SetThreadSafety(bool value);

  // Copies of text with a terminating zero; null for a null source.  A
  // negative len means up to the first zero.  The Trimmed forms drop
  // trailing blanks and return the kept length in `len`.  Text
  // whose buffer would pass 2147483647 bytes raises EOutOfMemory.
  void* AllocStr(const char* src, int32_t len);
  void* AllocTrimmedStr(const char* src, int32_t& len);
  void* AllocWideStr(const char16_t* src, int32_t len);
  void* AllocTrimmedWideStr(const char16_t* src, int32_t& len);

  static bool IsSmallSize(int32_t sizeClass) { return sizeClass < kSmallClasses + 1; }

  // Header access for a buffer's data pointer.
  static int32_t BufSize(const void* data) {
    int32_t v;
    std::memcpy(&v, static_cast<const char*>(data) - kHeaderSize, 4);
    return v;
  }
  static uint16_t BufUseCount(const void* data) {
    uint16_t v;
    std::memcpy(&v, static_cast<const char*>(data) - 2, 2);
    return v;
  }

  bool Empty() const { return FEmpty; }
  bool HasLargeBuffers() const { return FHasLargeBuffers; }
  bool ThreadSafety() const { return FThreadSafety; }
  int32_t BlockFree() const { return FBlockFree; }
  // The current (newest) block; null before the first small allocation.
  const void* Root() const { return FRoot; }

 private:
  // BlockSize of SharedObject.h (the .cpp checks that they agree).
  static constexpr int32_t kBlockBytes = 16376;
  // A block with less room than this after a buffer has no room for another.
  static constexpr int32_t kLeastBlockRest = 14;
  static void SetUseCount(char* data, uint16_t count) { std::memcpy(data - 2, &count, 2); }
  void* NewBufSlow(int32_t size);
  void* NewBufLocked(int32_t size);
  void DisposeBufLocked(void* data);
  void ClearLocked();
  void NewBlock();
  void PushFree(char* data, int sizeClass);

  char* FSmallTab[kSmallClasses + 1] = {};  // index 1..250
  int32_t FBlockFree;
  char* FRoot = nullptr;
  bool FEmpty = true;
  bool FHasLargeBuffers = false;
  bool FThreadSafety = false;
  std::unique_ptr<std::mutex> FLock;
  // Cleared blocks kept for NewBlock.
  TKeptMemory FKept{KeptHeapBytes};
};

}  // namespace kx
