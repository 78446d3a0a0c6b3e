#include "core/KxFpu.h"

#include <cstdint>

namespace kx {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// x87 control word bits 0-5 and MXCSR bits 7-12 are the masks of the six
// exceptions, in the same order (IM, DM, ZM, OM, UM, PM).
constexpr uint16_t kX87Masks = 0x003F;
constexpr uint32_t kSseMasks = 0x1F80;

uint16_t ReadX87() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

uint32_t ReadMxcsr() {
  uint32_t csr;
  __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
  return csr;
}
#endif

}  // namespace

void MaskFPUExceptions() {
#if defined(__x86_64__) || defined(__i386__)
  uint16_t cw = static_cast<uint16_t>(ReadX87() | kX87Masks);
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
  uint32_t csr = ReadMxcsr() | kSseMasks;
  __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
#endif
}

bool FPUExceptionsMasked() {
#if defined(__x86_64__) || defined(__i386__)
  return (ReadX87() & kX87Masks) == kX87Masks && (ReadMxcsr() & kSseMasks) == kSseMasks;
#else
  return true;
#endif
}

}  // namespace kx
