#include "core/KxSync.h"

#include <cstring>

#include "core/KxExceptions.h"

namespace kx {

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSignaled = true;
  }
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FLock);
  FSignaled = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSignaled;
}

bool TEvent::WaitFor(int64_t timeoutMs) {
  // A timeout the clock cannot add to its current time (about 146 years and
  // more) is no limit at all.
  using namespace std::chrono;
  constexpr int64_t kLongestWaitMs = duration_cast<milliseconds>(steady_clock::duration::max()).count() / 2;
  std::unique_lock<std::mutex> lock(FLock);
  bool ok;
  if (timeoutMs < 0 || timeoutMs > kLongestWaitMs)
    ok = (FCond.wait(lock, [this] { return FSignaled; }), true);
  else
    ok = FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSignaled; });
  if (ok && !FManualReset) FSignaled = false;
  return ok;
}

TThread::TThread(std::function<void()> body, size_t stackSize) : FBody(std::move(body)) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) {
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, stackSize < minimum ? minimum : stackSize);
  }
  int rc = pthread_create(&FHandle, &attr, &TThread::Entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw Exception(std::string("Thread creation error: ") + std::strerror(rc));
  FStarted = true;
}

TThread::~TThread() {
  if (Joinable()) Join();
}

void TThread::Join() {
  if (!Joinable()) return;
  pthread_join(FHandle, nullptr);
  FJoined = true;
}

void* TThread::Entry(void* arg) {
  auto* self = static_cast<TThread*>(arg);
  try {
    self->FBody();
  } catch (...) {
    // A thread body reports its failures through its own state; nothing may
    // escape into the thread runtime.
  }
  return nullptr;
}

}  // namespace kx
