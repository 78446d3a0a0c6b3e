#include "memdata/StringHeap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

#include "core/CoreUtils.h"
#include "core/KxExceptions.h"
#include "memdata/SharedObject.h"

namespace kx {

namespace {

const char kTooManyUsers[] = "String heap buffer cannot take more than 65435 users";

void SetSize(char* data, int32_t size) { std::memcpy(data - TStringHeap::kHeaderSize, &size, 4); }

char* GetLink(const char* p) {
  char* link;
  std::memcpy(&link, p, sizeof link);
  return link;
}
void SetLink(char* p, char* link) { std::memcpy(p, &link, sizeof link); }

// len, or for len < 0 the characters up to the first zero.
template <typename Char>
int32_t TextLength(const Char* src, int32_t len) {
  if (len >= 0) return len;
  const size_t n = std::char_traits<Char>::length(src);
  if (n > static_cast<size_t>(INT32_MAX)) throw EOutOfMemory(SOutOfMemory);
  return static_cast<int32_t>(n);
}

// A copy of len characters at src (len < 0: up to the first zero) and one
// zero character after them.
template <typename Char>
void* AllocText(TStringHeap& heap, const Char* src, int32_t len) {
  if (!src) return nullptr;
  len = TextLength(src, len);
  const size_t bytes = static_cast<size_t>(len) * sizeof(Char);
  // A buffer's size is an int32: longer text has no buffer.
  if (bytes > static_cast<size_t>(INT32_MAX) - sizeof(Char)) throw EOutOfMemory(SOutOfMemory);
  char* data = static_cast<char*>(heap.NewBuf(static_cast<int32_t>(bytes + sizeof(Char))));
  if (bytes) std::memcpy(data, src, bytes);
  std::memset(data + bytes, 0, sizeof(Char));
  return data;
}

// The same without trailing blanks; len becomes the kept length.
template <typename Char>
void* AllocTrimmedText(TStringHeap& heap, const Char* src, int32_t& len) {
  if (!src) return nullptr;
  len = TrimmedLength(src, TextLength(src, len));
  return AllocText(heap, src, len);
}

void* CheckedAlloc(size_t size) {
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

// Runs `body` under the heap's lock when it has one.
template <typename F>
auto Locked(std::mutex* lock, F&& body) {
  if (!lock) return body();
  std::lock_guard<std::mutex> guard(*lock);
  return body();
}

}  // namespace

TStringHeap::TStringHeap() : FBlockFree(BlockSize) {}

TStringHeap::~TStringHeap() {
  ClearLocked();
}

void TStringHeap::NewBlock() {
  static_assert(kBlockBytes == BlockSize);
  void* kept = FKept.Take(BlockAllocSize);
  char* block = static_cast<char*>(kept ? kept : CheckedAlloc(BlockAllocSize));
  SetLink(block, FRoot);
  FRoot = block;
  FBlockFree = BlockSize;
}

void TStringHeap::PushFree(char* data, int sizeClass) {
  SetLink(data, FSmallTab[sizeClass]);
  FSmallTab[sizeClass] = data;
}

void* TStringHeap::NewBufSlow(int32_t size) {
  if (size <= 0) return nullptr;
  return Locked(FLock.get(), [&] { return NewBufLocked(size); });
}

void* TStringHeap::NewBufLocked(int32_t size) {
  FEmpty = false;
  int32_t n = static_cast<int32_t>((static_cast<int64_t>(size) + 7) / 8);
  if (n <= kSmallClasses) {
    if (char* data = FSmallTab[n]) {
      FSmallTab[n] = GetLink(data);
      SetUseCount(data, kOneUser);
      return data;
    }
    int32_t s = n * 8;
    if (!FRoot) {
      NewBlock();
    } else if (FBlockFree < s + kHeaderSize) {
      // The tail of the block becomes a free buffer of the largest class it holds.
      int32_t k = (FBlockFree - kHeaderSize) / 8;
      if (k > 0) {
        char* tail = FRoot + kBlockLinkSize + (BlockSize - FBlockFree) + kHeaderSize;
        SetSize(tail, k * 8);
        SetUseCount(tail, kFreeUseCount);
        PushFree(tail, k);
      }
      NewBlock();
    }
    char* data = FRoot + kBlockLinkSize + (BlockSize - FBlockFree) + kHeaderSize;
    SetSize(data, s);
    FBlockFree -= s + kHeaderSize;
    if (FBlockFree < kLeastBlockRest) {
      // Too little left for another buffer: the last bytes join this one
      // when it stays small, and the next request opens a new block.
      int32_t rest = FBlockFree / 8 * 8;
      if (s + rest <= kSmallClasses * 8) SetSize(data, s + rest);
      NewBlock();
    }
    SetUseCount(data, kOneUser);
    return data;
  }
  char* raw = static_cast<char*>(CheckedAlloc(static_cast<size_t>(size) + kHeaderSize));
  char* data = raw + kHeaderSize;
  SetSize(data, size);
  SetUseCount(data, kOneUser);
  FHasLargeBuffers = true;
  return data;
}

void TStringHeap::DisposeBuf(void* data) {
  if (!data) return;
  Locked(FLock.get(), [&] { DisposeBufLocked(data); });
}

void TStringHeap::DisposeBufLocked(void* p) {
  char* data = static_cast<char*>(p);
  uint16_t count = BufUseCount(data);
  if (count < kOneUser) throw EAssertionFailed("DisposeBuf failed");
  if (count > kOneUser) {
    SetUseCount(data, static_cast<uint16_t>(count - 1));
    return;
  }
  int32_t n = static_cast<int32_t>((static_cast<int64_t>(BufSize(data)) + 7) / 8);
  if (n <= 0) throw EAssertionFailed("SmallTab in DisposeBuf failed");
  SetUseCount(data, kFreeUseCount);
  if (n <= kSmallClasses)
    PushFree(data, n);
  else
    std::free(data - kHeaderSize);
}

void TStringHeap::AddRefStr(void* p) {
  if (!p) return;
  Locked(FLock.get(), [&] {
    char* data = static_cast<char*>(p);
    uint16_t count = BufUseCount(data);
    if (count <= kFreeUseCount) throw EAssertionFailed("AddRefStr failed");
    // One more would wrap the 16-bit count to 0: the buffer could then never
    // be given back, and the next DisposeBuf would refuse it.
    if (count == kMaxUseCount) throw EIntOverflow(kTooManyUsers);
    SetUseCount(data, static_cast<uint16_t>(count + 1));
  });
}

void TStringHeap::Clear() {
  // Empty is read under the lock too: another thread may be allocating.
  Locked(FLock.get(), [&] {
    if (!FEmpty) ClearLocked();
  });
}

void TStringHeap::ClearLocked() {
  while (FRoot) {
    char* prev = GetLink(FRoot);
    FKept.Give(FRoot, BlockAllocSize);
    FRoot = prev;
  }
  FBlockFree = BlockSize;
  for (auto& head : FSmallTab) head = nullptr;
  FEmpty = true;
  FHasLargeBuffers = false;
}

void TStringHeap::SetThreadSafety(bool value) {
  if (value == FThreadSafety) return;
  FThreadSafety = value;
  if (value)
    FLock = std::make_unique<std::mutex>();
  else
    FLock.reset();
}

void* TStringHeap::AllocStr(const char* src, int32_t len) { return AllocText(*this, src, len); }

void* TStringHeap::AllocTrimmedStr(const char* src, int32_t& len) { return AllocTrimmedText(*this, src, len); }

void* TStringHeap::AllocWideStr(const char16_t* src, int32_t len) { return AllocText(*this, src, len); }

void* TStringHeap::AllocTrimmedWideStr(const char16_t* src, int32_t& len) {
  return AllocTrimmedText(*this, src, len);
}

}  // namespace kx
