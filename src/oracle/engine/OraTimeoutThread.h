// The command time-out thread of an Oracle connection.
//
// A connection makes one TTimeoutThread on the first command that has a
// time-out.  The command thread arms it (Start, with the seconds) before its
// statement call and disarms it (Stop) after; when an armed wait runs out
// the thread calls its break routine (OCIBreak on the connection's session)
// once and waits for the next arm.  The break runs under the thread's lock,
// which Stop also takes, so a call that has finished and disarmed is never
// broken afterwards, and once Stop has returned no break is running.
//
// The thread ends with its owner: Finish (also run by the destructor) wakes
// it wherever it waits, an armed wait included, and joins it, so nothing
// waits out a time-out on a dead server.  The break routine's exceptions are
// dropped (its status is of no use to the thread).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kx {

class TTimeoutThread {
 public:
  // Starts the thread, idle.
  explicit TTimeoutThread(std::function<void()> breakCall);
  // Finish.
  ~TTimeoutThread();
  TTimeoutThread(const TTimeoutThread&) = delete;
  TTimeoutThread& operator=(const TTimeoutThread&) = delete;

  // Arms a fresh wait of `seconds` (0 breaks at once).
  void Start(int32_t seconds);
  // Disarms; no break runs once this returns, until the next Start.
  void Stop();
  // Marks the thread terminated, wakes it and joins it; nothing the second
  // time.
  void Finish();
  // The breaks sent so far.
  int32_t BreakCount();

 private:
  void Execute();

  std::mutex FLock;
  std::condition_variable FChanged;
  bool FArmed = false;
  bool FTerminated = false;
  // Counts the arms, so that a wait notices a disarm followed by a new arm
  // that happened before it woke.
  uint64_t FArmCount = 0;
  int32_t FSeconds = 0;
  int32_t FBreakCount = 0;
  std::function<void()> FBreakCall;
  std::thread FThread;
};

}  // namespace kx
