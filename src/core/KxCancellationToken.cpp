/*
 * Carries a cancellation from one thread to others by an atomic state, an event and a callback
 * list, held together in FShared. State changes and list accesses happen under its lock, while
 * callbacks and waits run outside it. A Register racing with Cancel therefore either gets into the
 * list Cancel takes or calls its callback itself.
 */
#include "core/KxCancellationToken.h"

#include <algorithm>
#include <utility>

#include "core/KxExceptions.h"

namespace kx {

TLqCancellationToken::TLqCancellationToken() : FShared(std::make_shared<TShared>()) {}

TLqCancellationToken::~TLqCancellationToken() { FShared->Event.SetEvent(); }

void TLqCancellationToken::Cancel() {
  std::vector<TRegistration> toRun;
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    // Only the first caller gets past this; relaxed order is enough because every store to State
    // is made under the same lock.
    if (FShared->State.load(std::memory_order_relaxed) != ctsInited) return;
    // The state first: a waiter the event wakes must find it cancelled.
    FShared->State.store(ctsNotifying, std::memory_order_release);
    FShared->Event.SetEvent();
    // Emptying the list means each pair runs once. From here Unregister finds nothing to remove
    // and may return while the callback is still running, so data must stay valid until then.
    toRun.swap(FShared->Registrations);
  }
  std::vector<std::unique_ptr<Exception>> errors;
  for (const TRegistration& r : toRun) {
    try {
      r.Callback(r.Data);
    } catch (const Exception& e) {
      // The caught exception ends with its handler, so a copy is kept for the aggregate.
      errors.push_back(CloneException(&e));
    }
  }
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->State.store(ctsCanceled, std::memory_order_release);
  }
  if (!errors.empty()) throw AggregateException(std::move(errors));
}

void TLqCancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException(SOperationCanceled);
}

TWaitResult TLqCancellationToken::WaitFor(int64_t timeoutMs) {
  // The local copy keeps the event alive if the token is destroyed during the wait; after the wait
  // only this copy is used.
  std::shared_ptr<TShared> shared = FShared;
  ThrowIfCancellationRequested();
  if (!shared->Event.WaitFor(timeoutMs)) return wrTimeout;
  if (shared->State.load(std::memory_order_acquire) != ctsInited)
    throw OperationCanceledException(SOperationCanceled);
  shared->Event.ResetEvent();
  return wrSignaled;
}

void TLqCancellationToken::Register(TLqCancellationCallback callback, void* data) {
  if (!callback) return;
  const TRegistration r{callback, data};
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    if (FShared->State.load(std::memory_order_relaxed) == ctsInited) {
      auto& list = FShared->Registrations;
      if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
      return;
    }
  }
  // Reached only once cancellation has started, with the lock already released so that the
  // callback may use the token.
  callback(data);
}

void TLqCancellationToken::Unregister(TLqCancellationCallback callback, void* data) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(FShared->Lock);
  auto& list = FShared->Registrations;
  auto it = std::find(list.begin(), list.end(), TRegistration{callback, data});
  if (it != list.end()) list.erase(it);
}

void TLqCancellationToken::Reset() {
  {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->State.store(ctsInited, std::memory_order_release);
    FShared->Registrations.clear();
  }
  FShared->Event.ResetEvent();
}

}  // namespace kx
