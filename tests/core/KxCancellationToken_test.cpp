/*
 * Checks a cancellation token through its whole life: registering callbacks, cancelling, waiting,
 * resetting and destroying it. A callback is a plain function with a data pointer, and it reports
 * by writing through that pointer to an object on the test's stack, which has to outlive the
 * cancellation. Most tests run on one thread, because Cancel calls the callbacks before it
 * returns. The last two block a second thread in WaitFor: cancellation makes that call raise,
 * while destruction makes it return wrSignaled.
 */
#include "core/KxCancellationToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/KxExceptions.h"

namespace kx {
namespace {

// Callbacks append their tag to the log their data points at.
struct TCallLog {
  std::vector<std::string> Calls;
};

void LogA(void* data) { static_cast<TCallLog*>(data)->Calls.push_back("A"); }
void LogB(void* data) { static_cast<TCallLog*>(data)->Calls.push_back("B"); }
// Both raising callbacks ignore their data, so they can be registered with nullptr. Their messages
// and classes differ so that the order and type of the collected failures can be told apart.
void RaiseFirst(void*) { throw Exception("first failure"); }
void RaiseSecond(void*) { throw InvalidOperationException("second failure"); }

TEST(CancellationToken, CancelRunsEachCallbackOnceInOrder) {
  TLqCancellationToken token;
  TCallLog log, other;
  token.Register(LogB, &log);
  token.Register(LogA, &log);
  token.Register(LogB, &log);  // the same pair again: stored once
  // Function and data together identify an entry, so LogA with another log is a new one and not a
  // duplicate.
  token.Register(LogA, &other);
  EXPECT_FALSE(token.IsCancellationRequested());
  token.Cancel();
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(other.Calls, (std::vector<std::string>{"A"}));
  EXPECT_TRUE(token.IsCancellationRequested());
  EXPECT_EQ(token.GetState(), ctsCanceled);
  token.Cancel();  // silent, runs nothing again
  EXPECT_EQ(log.Calls.size(), 2u);
}

TEST(CancellationToken, UnregisterRemovesOnlyTheEqualPair) {
  TLqCancellationToken token;
  TCallLog log, other;
  token.Register(LogA, &log);
  token.Register(LogA, &other);
  token.Register(LogB, &log);
  token.Unregister(LogA, &log);
  // Both halves are in use, LogB with log and LogA with other, but not as this pair, so nothing
  // may be removed.
  token.Unregister(LogB, &other);  // not registered: ignored
  token.Unregister(nullptr, &log);
  // If the null function were stored, the Cancel below would call it.
  token.Register(nullptr, &log);
  token.Cancel();
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"B"}));
  EXPECT_EQ(other.Calls, (std::vector<std::string>{"A"}));
}

TEST(CancellationToken, RegisterAfterCancelRunsAtOnceAndStoresNothing) {
  TLqCancellationToken token;
  token.Cancel();
  TCallLog log;
  token.Register(LogA, &log);
  // Register itself ran the callback, before returning.
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"A"}));
  // Nothing was stored: a reset and a new cancellation call nothing.
  token.Reset();
  token.Cancel();
  EXPECT_EQ(log.Calls.size(), 1u);
}

TEST(CancellationToken, FailingCallbacksAreCollectedAfterAllRan) {
  TLqCancellationToken token;
  TCallLog log;
  token.Register(RaiseFirst, nullptr);
  token.Register(LogA, &log);
  token.Register(RaiseSecond, nullptr);
  try {
    token.Cancel();
    FAIL() << "no AggregateException";
  } catch (const AggregateException& e) {
    // Messages are joined in registration order with a CR LF between them.
    EXPECT_EQ(e.Message(), "first failure\r\nsecond failure");
    ASSERT_EQ(e.InnerExceptions.size(), 2u);
    EXPECT_STREQ(e.InnerExceptions[1]->ClassName(), "InvalidOperationException");
  }
  // LogA is registered between the two failing callbacks, so its entry shows that the first
  // failure did not stop the run.
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"A"}));
  // The state is final even though Cancel left by an exception.
  EXPECT_EQ(token.GetState(), ctsCanceled);
}

TEST(CancellationToken, ThrowIfCancellationRequestedDuringNotification) {
  TLqCancellationToken token;
  struct TProbe {
    TLqCancellationToken* Token;
    std::string Seen;
  } probe{&token, ""};
  token.Register(
      [](void* data) {
        auto* p = static_cast<TProbe*>(data);
        EXPECT_EQ(p->Token->GetState(), ctsNotifying);
        // The exception is caught inside the callback; if it left, Cancel would collect it as a
        // failure and raise AggregateException.
        try {
          p->Token->ThrowIfCancellationRequested();
        } catch (const OperationCanceledException& e) {
          p->Seen = e.Message();
        }
      },
      &probe);
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
  token.Cancel();
  EXPECT_EQ(probe.Seen, "Operation canceled");
}

TEST(CancellationToken, CallbackMayRegisterOnTheSameToken) {
  // Callbacks run outside the lock: registering from one runs the new
  // callback at once (the token is cancelling) instead of deadlocking.
  TLqCancellationToken token;
  struct TNested {
    TLqCancellationToken* Token;
    TCallLog Log;
  } nested{&token, {}};
  token.Register(
      [](void* data) {
        auto* n = static_cast<TNested*>(data);
        n->Token->Register(LogB, &n->Log);
      },
      &nested);
  token.Cancel();
  // Exactly one entry: the new callback ran from Register and was not run again by the
  // cancellation in progress.
  EXPECT_EQ(nested.Log.Calls, (std::vector<std::string>{"B"}));
}

TEST(CancellationToken, ResetMakesItUsableAgain) {
  TLqCancellationToken token;
  token.Cancel();
  token.Reset();
  EXPECT_FALSE(token.IsCancellationRequested());
  EXPECT_EQ(token.WaitFor(0), wrTimeout);  // the event is no longer signalled
  TCallLog log;
  token.Register(LogA, &log);
  // After the reset, Register stores the callback again instead of running it at once.
  EXPECT_TRUE(log.Calls.empty());
  token.Cancel();
  EXPECT_EQ(log.Calls.size(), 1u);
  EXPECT_TRUE(token.CanBeCanceled());
}

TEST(CancellationToken, WaitForEndsWithTheCancellation) {
  TLqCancellationToken token;
  EXPECT_EQ(token.WaitFor(10), wrTimeout);
  std::atomic<bool> raised{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    // An exception leaving a thread's function would end the process, so it is turned into a flag
    // here.
    try {
      token.WaitFor(-1);
    } catch (const OperationCanceledException&) {
      raised = true;
    }
  });
  // The pause only makes it likely that the waiter is already blocked. The result does not depend
  // on it, because WaitFor raises on a token that is already cancelled, too.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  token.Cancel();
  waiter.join();
  EXPECT_TRUE(raised);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_THROW(token.WaitFor(0), OperationCanceledException);
}

TEST(CancellationToken, DestroyWakesAWaiter) {
  auto token = std::make_unique<TLqCancellationToken>();
  TLqCancellationToken* shared = token.get();
  std::atomic<int> result{-1};
  // This wait must end by returning: the lambda has no handler, so a raised exception would end
  // the process.
  std::thread waiter([&] { result = shared->WaitFor(-1); });
  // Time for the waiter to reach its wait before the token goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The waiter must not touch the token afterwards; under the sanitizers a
  // touch of freed memory would fail this test.
  token.reset();
  waiter.join();
  EXPECT_EQ(result.load(), wrSignaled);
}

}  // namespace
}  // namespace kx
