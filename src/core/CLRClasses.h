// Raw data vocabulary: numbers to and from their bytes, raw memory blocks,
// block copies and pointer arithmetic.
//
// BitConverter and KxBitConverter turn numbers into their native bytes and
// back; Marshal reads and writes raw memory and is the library's general
// raw-memory allocator (AllocHGlobal / FreeHGlobal); Buffer copies byte
// ranges between arrays and raw memory.  These classes only hold class-level
// operations and are never instantiated.
//
// Byte order is the platform's native one, little-endian; nothing here swaps
// bytes.  No routine checks bounds: every index, offset and count is a
// precondition that the caller meets.  Everything is stateless and reentrant;
// the reads, writes and pointer routines are inline and allocate nothing.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "core/BitUtils.h"
#include "core/KxTypes.h"

namespace kx {

static_assert(std::endian::native == std::endian::little, "the byte routines assume a little-endian platform");

namespace detail {

template <typename T>
T LoadAt(const void* p, int64_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + offset, sizeof(T));
  return v;
}

template <typename T>
void StoreAt(void* p, int64_t offset, T v) {
  std::memcpy(static_cast<uint8_t*>(p) + offset, &v, sizeof(T));
}

// The one move behind every Buffer and Marshal copy; overlap-safe; nothing
// when Count <= 0 (no address is then looked at).
void MoveBytes(const void* src, int64_t srcOffset, void* dst, int64_t dstOffset, int32_t count);

}  // namespace detail

// Numbers to and from their native bytes.  A start index is a signed 32-bit
// count; the caller guarantees index + size <= the array's length.
class BitConverter {
 public:
  BitConverter() = delete;

  // A new array of exactly sizeof(value) bytes: 2, 4 or 8 for integers, 4 for
  // a float, 8 for a double.
  template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
             (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8))
  static TBytes GetBytes(T value) {
    TBytes result(sizeof(T));
    std::memcpy(result.data(), &value, sizeof(T));
    return result;
  }

  static int16_t ToInt16(const TBytes& value, int32_t startIndex) { return detail::LoadAt<int16_t>(value.data(), startIndex); }
  static uint16_t ToUInt16(const TBytes& value, int32_t startIndex) { return detail::LoadAt<uint16_t>(value.data(), startIndex); }
  static uint16_t ToUInt16(const void* value, int32_t startIndex) { return detail::LoadAt<uint16_t>(value, startIndex); }
  static int32_t ToInt32(const TBytes& value, int32_t startIndex) { return detail::LoadAt<int32_t>(value.data(), startIndex); }
  static int32_t ToInt32(const void* value, int32_t startIndex) { return detail::LoadAt<int32_t>(value, startIndex); }
  static uint32_t ToUInt32(const TBytes& value, int32_t startIndex) { return detail::LoadAt<uint32_t>(value.data(), startIndex); }
  static int64_t ToInt64(const TBytes& value, int32_t startIndex) { return detail::LoadAt<int64_t>(value.data(), startIndex); }
  static int64_t ToInt64(const void* value, int32_t startIndex) { return detail::LoadAt<int64_t>(value, startIndex); }
  static float ToSingle(const TBytes& value, int32_t startIndex) { return detail::LoadAt<float>(value.data(), startIndex); }
  static double ToDouble(const TBytes& value, int32_t startIndex) { return detail::LoadAt<double>(value.data(), startIndex); }
  static double ToDouble(const void* value, int32_t startIndex) { return detail::LoadAt<double>(value, startIndex); }

  static int64_t DoubleToInt64Bits(double value) { return std::bit_cast<int64_t>(value); }
  static double Int64BitsToDouble(int64_t value) { return std::bit_cast<double>(value); }
  static constexpr bool IsLittleEndian() { return true; }
};

// The remaining formats: 32-bit float bit patterns and the extended float.
//
// Extended-float image, 10 bytes, fixed (peers store it):
//   bytes 0-7  significand, explicit integer bit at bit 63 (little-endian)
//   bytes 8-9  sign (bit 15) and biased exponent (bits 0-14, bias 16383)
// On x86-64 `long double` is that x87 format, held in 16 bytes of which the
// first 10 are the image.
class KxBitConverter {
 public:
  KxBitConverter() = delete;

  static constexpr int kExtendedSize = 8 + 2;

  static float Int32BitsToSingle(int32_t value) { return std::bit_cast<float>(value); }
  static int32_t SingleToInt32Bits(float value) { return std::bit_cast<int32_t>(value); }
  // A new array of the 10 bytes of Value's extended image.
  static TBytes GetBytes(long double value);
  // The value held in the first 10 bytes of Value.
  static long double ToExtended(const TBytes& value);
};

static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= KxBitConverter::kExtendedSize,
              "long double must be the x87 80-bit extended format");

// The basic interface of reference-counted objects: the data model's shared
// values implement it, so raw-memory code can hold them without knowing them.
class IKxUnknown {
 public:
  virtual void InterfaceAddRef() = 0;
  virtual void InterfaceRelease() = 0;

 protected:
  ~IKxUnknown() = default;
};

// Raw memory.  An offset is a signed 32-bit byte count added to the address
// (0 when omitted).
class Marshal {
 public:
  Marshal() = delete;

  // A block of Size bytes from the general heap, not zeroed; null for Size 0.
  // An exhausted heap raises EOutOfMemory.
  static void* AllocHGlobal(size_t size);
  // The block resized to Size bytes, keeping the first min(old, new) bytes;
  // the result may move (the old address is then invalid).  A null Ptr
  // allocates; Size 0 frees and gives null.  On EOutOfMemory Ptr stays valid.
  static void* ReAllocHGlobal(void* ptr, size_t size);
  // Returns the block to the heap; null does nothing.
  static void FreeHGlobal(void* ptr) noexcept;

  static uint8_t ReadByte(const void* ptr, int32_t offset = 0) { return detail::LoadAt<uint8_t>(ptr, offset); }
  static int8_t ReadSByte(const void* ptr, int32_t offset = 0) { return detail::LoadAt<int8_t>(ptr, offset); }
  static int16_t ReadInt16(const void* ptr, int32_t offset = 0) { return detail::LoadAt<int16_t>(ptr, offset); }
  static uint16_t ReadUInt16(const void* ptr, int32_t offset = 0) { return detail::LoadAt<uint16_t>(ptr, offset); }
  static int32_t ReadInt32(const void* ptr, int32_t offset = 0) { return detail::LoadAt<int32_t>(ptr, offset); }
  static int64_t ReadInt64(const void* ptr, int32_t offset = 0) { return detail::LoadAt<int64_t>(ptr, offset); }
  static void* ReadIntPtr(const void* ptr, int32_t offset = 0) { return detail::LoadAt<void*>(ptr, offset); }
  static double ReadDouble(const void* ptr, int32_t offset = 0) { return detail::LoadAt<double>(ptr, offset); }

  static void WriteByte(void* ptr, uint8_t value) { detail::StoreAt(ptr, 0, value); }
  static void WriteByte(void* ptr, int32_t offset, uint8_t value) { detail::StoreAt(ptr, offset, value); }
  static void WriteInt16(void* ptr, int16_t value) { detail::StoreAt(ptr, 0, value); }
  static void WriteInt16(void* ptr, int32_t offset, int16_t value) { detail::StoreAt(ptr, offset, value); }
  static void WriteInt32(void* ptr, int32_t value) { detail::StoreAt(ptr, 0, value); }
  static void WriteInt32(void* ptr, int32_t offset, int32_t value) { detail::StoreAt(ptr, offset, value); }
  static void WriteInt64(void* ptr, int64_t value) { detail::StoreAt(ptr, 0, value); }
  static void WriteInt64(void* ptr, int32_t offset, int64_t value) { detail::StoreAt(ptr, offset, value); }
  static void WriteIntPtr(void* ptr, const void* value) { detail::StoreAt(ptr, 0, value); }
  static void WriteIntPtr(void* ptr, int32_t offset, const void* value) { detail::StoreAt(ptr, offset, value); }
  static void WriteDouble(void* ptr, double value) { detail::StoreAt(ptr, 0, value); }
  static void WriteDouble(void* ptr, int32_t offset, double value) { detail::StoreAt(ptr, offset, value); }

  // Length bytes from Source[StartIndex] to Destination; nothing when
  // Length <= 0.
  static void CopyToPtr(const TBytes& source, int32_t startIndex, void* destination, int32_t length) {
    detail::MoveBytes(source.data(), startIndex, destination, 0, length);
  }
  // Length bytes from Source to Destination[StartIndex]; nothing when
  // Length <= 0.
  static void CopyFromPtr(const void* source, TBytes& destination, int32_t startIndex, int32_t length) {
    detail::MoveBytes(source, 0, destination.data(), startIndex, length);
  }

  // The zero-terminated 8-bit text at Ptr (empty for null), or exactly Len
  // bytes from Ptr, zero bytes included.  The result carries the process's
  // default code page.
  static AnsiString PtrToStringAnsi(const void* ptr);
  static AnsiString PtrToStringAnsi(const void* ptr, int32_t len);
  // The zero-terminated UTF-16 text at Ptr (empty for null), or exactly Len
  // 16-bit units from Ptr.
  static WideString PtrToStringUni(const void* ptr);
  static WideString PtrToStringUni(const void* ptr, int32_t len);

  // The address of the string's own characters, no copy; for an empty string
  // a shared constant empty text.  Valid while the string lives unchanged;
  // temporaries are refused at compile time for that reason.
  static const char* StringToPtrAnsi(const std::string& s) { return s.empty() ? kEmptyAnsi : s.data(); }
  static const char* StringToPtrAnsi(const AnsiString& s) { return StringToPtrAnsi(s.Data); }
  static const char16_t* StringToPtrUni(const WideString& s) { return s.empty() ? kEmptyUni : s.data(); }
  static const char* StringToPtrAnsi(std::string&&) = delete;
  static const char* StringToPtrAnsi(AnsiString&&) = delete;
  static const char16_t* StringToPtrUni(WideString&&) = delete;
  // Pairs with the two above; the string owns the memory, so nothing to do.
  static void FreeStringPtr(const void*) noexcept {}

  // The object's interface reference with its count raised by one; null for
  // null.  AddRef and Release raise and lower the count.
  static IKxUnknown* GetIUnknownForObject(IKxUnknown* obj) {
    if (obj) obj->InterfaceAddRef();
    return obj;
  }
  static void AddRef(IKxUnknown* intf) { intf->InterfaceAddRef(); }
  static void Release(IKxUnknown* intf) { intf->InterfaceRelease(); }

 private:
  static constexpr char kEmptyAnsi[1] = {0};
  static constexpr char16_t kEmptyUni[1] = {0};
};

// Block copies with move semantics (the ranges may overlap); nothing when
// Count <= 0; array lengths never change.  A "fixed" block is caller-sized
// memory given as a span (a TBytes converts to one).
class Buffer {
 public:
  Buffer() = delete;

  static void BlockCopy(const TBytes& src, int32_t srcOffset, TBytes& dst, int32_t dstOffset, int32_t count) {
    detail::MoveBytes(src.data(), srcOffset, dst.data(), dstOffset, count);
  }
  static void BlockCopyFixed(std::span<const uint8_t> src, int32_t srcOffset, std::span<uint8_t> dst,
                             int32_t dstOffset, int32_t count) {
    detail::MoveBytes(src.data(), srcOffset, dst.data(), dstOffset, count);
  }
  static void BlockCopyFixedToArray(std::span<const uint8_t> src, int32_t srcOffset, TBytes& dst, int32_t dstOffset,
                                    int32_t count) {
    detail::MoveBytes(src.data(), srcOffset, dst.data(), dstOffset, count);
  }
  // From a fixed block or a TBytes to raw memory.
  static void BlockCopyToPtr(std::span<const uint8_t> src, int32_t srcOffset, void* dst, int32_t dstOffset,
                             int32_t count) {
    detail::MoveBytes(src.data(), srcOffset, dst, dstOffset, count);
  }
  static void BlockCopyPtrToFixed(const void* src, int32_t srcOffset, std::span<uint8_t> dst, int32_t dstOffset,
                                  int32_t count) {
    detail::MoveBytes(src, srcOffset, dst.data(), dstOffset, count);
  }
  static void BlockCopyFromPtr(const void* src, int32_t srcOffset, TBytes& dst, int32_t dstOffset, int32_t count) {
    detail::MoveBytes(src, srcOffset, dst.data(), dstOffset, count);
  }
  static void BlockCopyPtr(const void* src, int32_t srcOffset, void* dst, int32_t dstOffset, int32_t count) {
    detail::MoveBytes(src, srcOffset, dst, dstOffset, count);
  }

  static uint8_t GetByte(std::span<const uint8_t> array, int32_t index) { return array[static_cast<size_t>(index)]; }
  static void SetByte(std::span<uint8_t> array, int32_t index, uint8_t value) {
    array[static_cast<size_t>(index)] = value;
  }
};

// P + Offset bytes, as the same pointer type.
template <typename T>
inline T* PtrOffset(T* p, int32_t offset) {
  using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(p) + offset);
}

// P - Q in bytes.
inline int64_t PtrSubtract(const void* p, const void* q) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(q));
}

// 1 when P lies above Q, -1 below, 0 when equal; addresses compare as
// unsigned numbers.
inline int PtrCompare(const void* p, const void* q) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(q);
  return a > b ? 1 : (a < b ? -1 : 0);
}
// The same for P + OffsetP against Q + OffsetQ (32-bit offsets widen to this
// form).
inline int PtrCompare(const void* p, int64_t offsetP, const void* q, int64_t offsetQ) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(offsetP);
  uintptr_t b = reinterpret_cast<uintptr_t>(q) + static_cast<uintptr_t>(offsetQ);
  return a > b ? 1 : (a < b ? -1 : 0);
}

// A set of 256 members, eight 32-bit words: member n is bit (n mod 32) of
// word (n div 32).  Used for character classes.
using TBitSet256 = std::array<uint32_t, 8>;

// Whether member (Bit mod 256) is in Set.
inline bool IsBitSet(uint32_t bit, const TBitSet256& set) {
  bit &= 255;
  return ((set[bit >> 5] >> (bit & 31)) & 1u) != 0;
}

// The four bytes of Value in reverse order (Swap32).
constexpr uint32_t SwapLongBytes(uint32_t value) { return Swap32(value); }

}  // namespace kx
