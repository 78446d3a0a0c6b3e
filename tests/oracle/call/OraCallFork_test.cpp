// The call layer in a process forked from the one that made a service
// context: a call that may reach the server is refused before it is made,
// and any failure on that context reads as the refusal, whatever the
// library said; this process's own contexts are untouched.  The child is
// simulated in process (SimulatedFork.h).
#include <gtest/gtest.h>

#include "SimulatedFork.h"
#include "core/KxFork.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraEnvironment.h"

namespace kx {
namespace {

using test::TSimulatedChild;

// A detached service context, freed with its last reference.
struct TDetachedContext {
  TDetachedContext() : Context(new TOCISvcCtx(nullptr, false)) { Context->AddRef(); }
  ~TDetachedContext() { Context->ReleaseRef(); }
  TOCISvcCtx* Context;
};

TEST(OCIForkTest, ACallOnAnotherProcesssServiceContextIsRefusedBeforeItIsMade) {
  TDetachedContext parents;
  TOCI8API api(nullptr);
  int calls = 0;
  const auto call = [&] {
    ++calls;
    return -1;
  };
  EXPECT_EQ(OCIBlocking(*parents.Context, call), -1);
  EXPECT_EQ(calls, 1);
  {
    TSimulatedChild child;
    EXPECT_FALSE(parents.Context->OwnedHere());
    EXPECT_THROW(OCIBlocking(*parents.Context, call), EForkedAway);
    EXPECT_EQ(calls, 1);
    // A failure is the refusal, before the library's error is read; a
    // success passes.
    EXPECT_THROW(api.CheckOCIResult(-1, parents.Context), EForkedAway);
    EXPECT_NO_THROW(api.CheckOCIStatus(0, parents.Context));
    // The child's own context works.
    TDetachedContext own;
    EXPECT_TRUE(own.Context->OwnedHere());
    EXPECT_EQ(OCIBlocking(*own.Context, call), -1);
    EXPECT_EQ(calls, 2);
  }
  EXPECT_TRUE(parents.Context->OwnedHere());
}

}  // namespace
}  // namespace kx
