// The core start-up table runs again cleanly after a shut-down: every step
// undoes what it did, and the second start-up gives a working library.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/KxFpu.h"
#include "core/KxStartup.h"
#include "core/KxTimeStamp.h"

namespace kx {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Unmasks division by zero in both control registers of this thread.
void UnmaskZeroDivide() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  cw = static_cast<uint16_t>(cw & ~0x0004);
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
  uint32_t csr;
  __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
  csr &= ~0x0200u;
  __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
}
#endif

TEST(CoreStartup, ShutdownThenStartupAgain) {
  ASSERT_TRUE(LibraryStarted());
  EXPECT_TRUE(FPUExceptionsMasked());
  TVariant kept = MakeSQLTimeStampVariant({2021, 3, 4, 5, 6, 7, 8});
  kept.Clear();  // variants of a kind do not outlive its registration

  RunShutdown();
  EXPECT_FALSE(LibraryStarted());
  EXPECT_EQ(SQLTimeStampVariantCode(), varEmpty);
#if defined(__x86_64__) || defined(__i386__)
  UnmaskZeroDivide();
  EXPECT_FALSE(FPUExceptionsMasked());
#endif

  RunStartup({CoreStartupSteps()});
  ASSERT_TRUE(LibraryStarted());
  EXPECT_TRUE(FPUExceptionsMasked());
  ASSERT_NE(SQLTimeStampVariantCode(), varEmpty);
  TVariant v = MakeSQLTimeStampVariant({2021, 3, 4, 5, 6, 7, 8});
  TVariant w = v;
  EXPECT_EQ(VariantToSQLTimeStamp(w).Fractions, 8u);
  TVariant o = MakeSQLTimeStampOffsetVariant({2021, 3, 4, 5, 6, 7, 8, 1, 0});
  EXPECT_TRUE(IsSQLTimeStampOffsetVariant(o));

  // A second start-up without a shut-down does nothing.
  uint16_t code = SQLTimeStampVariantCode();
  RunStartup({CoreStartupSteps()});
  EXPECT_EQ(SQLTimeStampVariantCode(), code);
}

}  // namespace
}  // namespace kx
