// Cancellation token: lets one thread ask that work done for it elsewhere be
// abandoned.
//
// A token is a flag that moves once from not cancelled to cancelled, a
// manual-reset event signalled at that moment, and a list of (callback,
// data) pairs run once when it happens.  Code that blocks on behalf of a
// caller registers a routine that breaks its wait (the transports register
// one that closes the transport) and unregisters it afterwards; between
// steps it calls ThrowIfCancellationRequested.  A null token means no
// cancellation; nothing in the library creates one.
//
// Thread safety: every operation may be called from any thread.  Callbacks
// run outside the lock, so a callback may register or unregister on the same
// token.  Destroying the token while another thread waits in WaitFor wakes
// that thread; the waiter touches only state it shares with the token, which
// lives until the waiter has left.  The creator owns the token.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/KxObject.h"
#include "core/KxSync.h"

namespace kx {

inline constexpr const char* SOperationCanceled = "Operation canceled";

enum TLqCancellationTokenState : uint8_t {
  ctsInited = 0,     // not cancelled
  ctsNotifying = 1,  // cancellation under way: callbacks being run
  ctsCanceled = 2,   // cancelled, every callback run
};

enum TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError };

using TLqCancellationCallback = void (*)(void* data);

class TLqCancellationToken : public TKxObject {
  KX_DECLARE_CLASS(TLqCancellationToken, TKxObject)

 public:
  TLqCancellationToken();
  // Signals the event, waking any waiter.
  ~TLqCancellationToken() override;
  TLqCancellationToken(const TLqCancellationToken&) = delete;
  TLqCancellationToken& operator=(const TLqCancellationToken&) = delete;

  // Signals the event and runs the registered callbacks once, in registration
  // order, outside the lock.  A callback raising an Exception (or descendant)
  // does not stop the others: copies of their exceptions are raised together
  // as one AggregateException at the end.  Anything else a callback throws
  // propagates at once.  A second Cancel does nothing.
  void Cancel();
  // True from the moment a cancellation starts; takes no lock.
  bool IsCancellationRequested() const { return FShared->State.load(std::memory_order_acquire) != ctsInited; }
  bool CanBeCanceled() const { return true; }
  // Raises OperationCanceledException "Operation canceled" once a
  // cancellation has started.
  void ThrowIfCancellationRequested() const;
  // Waits up to timeoutMs (negative: no limit) for the event.  Raises when
  // cancelled (before or during the wait); wrSignaled when the event was set
  // without a cancellation (the token was destroyed or reset meanwhile; the
  // event is reset), wrTimeout otherwise.
  TWaitResult WaitFor(int64_t timeoutMs);
  // Adds (callback, data) unless already registered; on a token whose
  // cancellation has started, calls it at once in this thread and stores
  // nothing.  A null callback does nothing.
  void Register(TLqCancellationCallback callback, void* data);
  // Removes the first equal pair; an unknown pair or a null callback is
  // ignored.
  void Unregister(TLqCancellationCallback callback, void* data);
  // Back to not cancelled with no registrations; then the event is reset.
  void Reset();

  TLqCancellationTokenState GetState() const { return FShared->State.load(std::memory_order_acquire); }

 private:
  struct TRegistration {
    TLqCancellationCallback Callback;
    void* Data;
    bool operator==(const TRegistration&) const = default;
  };
  // Kept by a waiter for the length of its wait, so that the event it waits
  // on outlives a token destroyed meanwhile.
  struct TShared {
    std::atomic<TLqCancellationTokenState> State{ctsInited};
    TEvent Event{true, false};
    std::mutex Lock;
    std::vector<TRegistration> Registrations;
  };

  std::shared_ptr<TShared> FShared;
};

}  // namespace kx
