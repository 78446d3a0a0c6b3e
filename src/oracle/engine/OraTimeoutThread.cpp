#include "oracle/engine/OraTimeoutThread.h"

#include <chrono>

namespace kx {

TTimeoutThread::TTimeoutThread(std::function<void()> breakCall)
    : FBreakCall(std::move(breakCall)), FThread([this] { Execute(); }) {}

TTimeoutThread::~TTimeoutThread() { Finish(); }

void TTimeoutThread::Start(int32_t seconds) {
  std::lock_guard guard(FLock);
  FSeconds = seconds < 0 ? 0 : seconds;
  FArmed = true;
  ++FArmCount;
  FChanged.notify_all();
}

void TTimeoutThread::Stop() {
  std::lock_guard guard(FLock);
  FArmed = false;
  FChanged.notify_all();
}

void TTimeoutThread::Finish() {
  {
    std::lock_guard guard(FLock);
    FTerminated = true;
    FChanged.notify_all();
  }
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

int32_t TTimeoutThread::BreakCount() {
  std::lock_guard guard(FLock);
  return FBreakCount;
}

void TTimeoutThread::Execute() {
  std::unique_lock lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FArmed || FTerminated; });
    if (FTerminated) return;
    const uint64_t arm = FArmCount;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FSeconds);
    const bool woken =
        FChanged.wait_until(lock, deadline, [&] { return !FArmed || FTerminated || FArmCount != arm; });
    if (FTerminated) return;
    if (woken) continue;
    // Still armed by the same Start: the call overran its time.
    ++FBreakCount;
    try {
      FBreakCall();
    } catch (...) {
    }
    FArmed = false;
  }
}

}  // namespace kx
