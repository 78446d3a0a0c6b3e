// Floating-point exception masks of the calling thread.
//
// The library's start-up masks all six floating-point exceptions (invalid
// operation, denormal operand, division by zero, overflow, underflow,
// inexact result) in the x87 control word and in the SSE control register of
// the loading thread, so floating-point errors there give infinities and
// NaNs instead of traps.  Other threads and the rest of the floating-point
// state (rounding, precision) are left as they are.  On processors without
// these registers both routines do nothing / report true.
#pragma once

namespace kx {

// Masks the six exceptions in the calling thread; start-up step.
void MaskFPUExceptions();
// Whether all six are masked in both control registers of the calling thread.
bool FPUExceptionsMasked();

}  // namespace kx
