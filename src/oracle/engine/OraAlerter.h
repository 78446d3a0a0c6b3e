// The Oracle alerter: database events through DBMS_ALERT or DBMS_PIPE.
//
// TOCIAlerter waits for the events named in EventNames and sends events.
// With _etAlert (the default) the names are alert names: Start registers
// them and a listen thread waits with DBMS_ALERT.WaitAny; SendEvent
// signals, which the server delivers when the signalling transaction
// commits (the alerter commits the user connection's internal transaction
// afterwards when both auto-commit settings are on).  With _etPipe the
// first name is a pipe: the thread waits with DBMS_PIPE.Receive_Message
// and hands every item of a message over as one event (a NUMBER with all
// its digits, a DATE as "YYYY-MM-DD HH:MI:SS"); SendEvent packs the message
// as one item and sends it.  An item of another kind (RAW, ROWID) ends the
// message: OnError gets an error naming its type, and the items from it on
// are not delivered; listening goes on.
//
// Names travel only as bind values, never as text of a block, so a name
// holding quotes or SQL is just a name to the server (which refuses what
// its packages refuse).
//
// Threads and ownership: the alerter owns a second connection, made from
// the user connection's settings at Start, and the listen command on it;
// only the listen thread uses them while it runs.  Sending uses the user
// connection (borrowed) from the caller's thread.  OnEvent (and OnError,
// for a failure that ends the listening or a message) runs on the process's main thread
// through SynchronizeMethod while the listen thread waits, so events come
// one at a time in arrival order; Stop, called on the main thread, runs the
// queued callbacks while it waits for the thread.  OnTimeOut runs on the
// listen thread.  Start, Stop, SendEvent and the settings belong to one
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/KxSync.h"
#include "engine/KxAlerter.h"
#include "engine/KxCommand.h"

namespace kx {

class TOCIConnection;

enum TOraEventType : uint8_t { _etAlert, _etPipe };

// Called after a wait that ran out with nothing received; setting Continue
// waits again.
using TOCIAlerterTimeoutCallback = std::function<void(bool& Continue)>;

inline constexpr const char* SMessageReceiveFailed = "Message receive failed. Status: %d";
inline constexpr const char* SMessageSendFailed = "Message send failed";
inline constexpr const char* SPipeItemNotRead =
    "Pipe message item of type %s cannot be read: the message ends at it";

// A message no client sends: the marker of "no own message to skip".
inline constexpr const char* kAlerterBlankMessage = "__Tamo_Blank_Message__";
// The message Stop sends to wake its own listen thread; never delivered.
inline constexpr const char* kAlerterTerminateMessage = "__Tamo_Terminate_Event__";
// DBMS_ALERT.MAXWAIT and DBMS_PIPE.MAXWAIT (1000 days in seconds): the
// wait of a negative Timeout.
inline constexpr int32_t kAlerterMaxWait = 86400000;
// The listen thread's stack.
inline constexpr size_t kAlerterThreadStack = 4194304;

// One received event.
struct TAlertEvent {
  std::string Name;
  std::string Message;
};

class TOCIAlerter : public TKxAlerter {
  KX_DECLARE_CLASS(TOCIAlerter, TKxAlerter)

 public:
  // Inactive, with its own (unconnected) connection.
  TOCIAlerter();
  // Stops first.
  ~TOCIAlerter() override;
  // The alerter class's virtual constructor.
  static std::unique_ptr<TKxAlerter> Create() { return std::make_unique<TOCIAlerter>(); }

  // 5, 1061, 1062, 1063, 1064; other codes go to the base.
  bool SetProp(int32_t prop, const TVariant& value) override;
  bool GetProp(int32_t prop, TVariant& value) override;
  // _etAlert: SignalAlert; _etPipe: PackMessage, then SendPipeMessage.
  void SendEvent(const std::string& eventName, const std::string& message) override;
  // Nothing when Active.  Needs a user connection and at least one event
  // name (an assertion failure otherwise).  Connects the own connection,
  // registers the alerts and starts the listen thread; a failure leaves the
  // alerter inactive and its own connection closed.
  void Start() override;
  // Nothing when not Active.  Wakes the listen thread with the terminate
  // message, waits for it to end, removes the alerts and disconnects the own
  // connection.  When the wake-up cannot be sent, the waiting call is broken
  // instead; that error is raised once the alerter has stopped.
  void Stop() override;

  // Empties the pipe of the first event name (through the user connection).
  void PurgePipe();
  // The alerter itself.
  void* GetHandle() { return this; }
  // Whether the listen thread still runs (it ends on a time-out it is not
  // told to outlast, and on an error).
  bool IsListening() const { return FThread != nullptr && !FThreadDone.load(); }
  TOCIConnection& OwnConnection() { return *FOwnConnection; }

  int32_t Timeout = -1;
  int32_t Interval = 0;
  TOraEventType EventType = _etAlert;
  bool SelfEvents = true;
  TOCIAlerterTimeoutCallback OnTimeOut;

 private:
  TOCIConnection* UserConnection();
  // An assertion failure when there is none.
  const std::string& FirstEventName();
  // dtWideString on a connection that uses Unicode, else dtString.
  static uint16_t TextType(TOCIConnection* connection);
  // A statement on an internal command of `connection`; `prepare` sets its
  // parameters before the execution, `read` reads them after.
  void RunInternal(TOCIConnection* connection, const std::string& sql,
                   const std::function<void(TKxCommand&)>& prepare,
                   const std::function<void(TKxCommand&)>& read = nullptr);
  void RegisterEvents();
  void UnregisterEvents();
  void SignalAlert(const std::string& name, const std::string& message);
  void PackMessage(const std::string& value);
  void SendPipeMessage(const std::string& name);
  // The next item of the received message as text; false when none is left
  // or the message ends at an item of a kind not read (reported to OnError).
  bool UnpackItem(std::string& text);
  // OnError on the main thread, as events are; nothing without one.
  void ReportError(const Exception& error);
  int32_t NextItemType();
  void PrepareListenCommand();

  void Execute();
  // Whether to go on waiting.
  bool ProcessResult();
  bool HandleStatus(int32_t status);
  // One event handed over (or skipped); false when nothing is left.
  bool ReceiveEvent();
  void DeliverEvent(const TAlertEvent& event);
  void SignalTerminate();
  void WaitForThread();

  std::unique_ptr<TOCIConnection> FOwnConnection;
  std::unique_ptr<TKxCommand> FListenCommand;
  std::unique_ptr<TThread> FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FThreadDone{true};
  std::mutex FLock;
  std::condition_variable FWake;
  // Guarded by FLock: SendEvent writes it, the listen thread reads it.
  std::string FLastSentMessage = kAlerterBlankMessage;
  bool FRegistered = false;
  bool FAutoCommit = true;
  const TAlertEvent* FCurrentEvent = nullptr;
};

}  // namespace kx
