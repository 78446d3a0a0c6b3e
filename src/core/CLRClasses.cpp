/*
 * Implements the heap, block-move, extended-float and text-copy routines that are not inline.
 * Blocks come from malloc and realloc, so they must be released through FreeHGlobal or a
 * ReAllocHGlobal to size 0. The text routines copy what they read, so their results do not depend
 * on the source memory afterwards.
 */
#include "core/CLRClasses.h"

#include <cstdlib>

#include "core/KxExceptions.h"

namespace kx {

namespace {

[[noreturn]] void OutOfMemory() { throw EOutOfMemory(SOutOfMemory); }

}  // namespace

void detail::MoveBytes(const void* src, int64_t srcOffset, void* dst, int64_t dstOffset, int32_t count) {
  // Tested while still signed: a count of -1 cast to size_t would become a huge length.
  if (count > 0)
    std::memmove(static_cast<uint8_t*>(dst) + dstOffset, static_cast<const uint8_t*>(src) + srcOffset,
                 static_cast<size_t>(count));
}

TBytes KxBitConverter::GetBytes(long double value) {
  TBytes result(kExtendedSize);
  // Leaves out the padding after the 10 image bytes, whose content is unspecified.
  std::memcpy(result.data(), &value, kExtendedSize);
  return result;
}

long double KxBitConverter::ToExtended(const TBytes& value) {
  long double result = 0;
  std::memcpy(&result, value.data(), kExtendedSize);
  return result;
}

void* Marshal::AllocHGlobal(size_t size) {
  // malloc(0) may return null, which the check below would report as exhaustion.
  if (size == 0) return nullptr;
  void* p = std::malloc(size);
  if (!p) OutOfMemory();
  return p;
}

void* Marshal::ReAllocHGlobal(void* ptr, size_t size) {
  if (size == 0) {
    std::free(ptr);
    return nullptr;
  }
  void* p = std::realloc(ptr, size);
  if (!p) OutOfMemory();
  return p;
}

void Marshal::FreeHGlobal(void* ptr) noexcept { std::free(ptr); }

AnsiString Marshal::PtrToStringAnsi(const void* ptr) {
  if (!ptr) return AnsiString(std::string(), CP_ACP);
  return AnsiString(std::string(static_cast<const char*>(ptr)), CP_ACP);
}

AnsiString Marshal::PtrToStringAnsi(const void* ptr, int32_t len) {
  if (!ptr || len <= 0) return AnsiString(std::string(), CP_ACP);
  return AnsiString(std::string(static_cast<const char*>(ptr), static_cast<size_t>(len)), CP_ACP);
}

WideString Marshal::PtrToStringUni(const void* ptr) {
  if (!ptr) return WideString();
  // The text need not be 2-byte aligned: read it unit by unit.
  int32_t len = 0;
  while (detail::LoadAt<char16_t>(ptr, int64_t{len} * 2) != 0) ++len;
  return PtrToStringUni(ptr, len);
}

WideString Marshal::PtrToStringUni(const void* ptr, int32_t len) {
  if (!ptr || len <= 0) return WideString();
  WideString result(static_cast<size_t>(len), u'\0');
  // Length counts 16-bit units, so 3 units copy 6 bytes; memcpy also accepts an odd address.
  std::memcpy(result.data(), ptr, static_cast<size_t>(len) * 2);
  return result;
}

}  // namespace kx
