#include "oracle/engine/OraAlerter.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "core/KxProcess.h"
#include "core/KxUnicode.h"
#include "core/KxWaitHook.h"
#include "engine/KxParamDesc.h"
#include "engine/KxProps.h"
#include "engine/KxTransaction.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraProps.h"

namespace kx {

namespace {

constexpr const char* kAlerterUnit = "OraAlerter";
// DBMS_PIPE.NEXT_ITEM_TYPE codes: 0 when no item is left; the items the
// alerter reads; and the names of the others it can meet, for the error
// that ends a message at one of them.
constexpr int32_t kPipeItemNone = 0;
constexpr int32_t kPipeItemNumber = 6;
constexpr int32_t kPipeItemText = 9;
constexpr int32_t kPipeItemDate = 12;
struct TPipeItemName {
  int32_t Code;
  const char* Name;
};
constexpr TPipeItemName kPipeItemNames[] = {{11, "ROWID"}, {23, "RAW"}};
// ORA-06550: the block did not compile (here: the package is not granted).
constexpr int32_t kOraBlockCompileError = 6550;
// How often Stop runs the callbacks queued for the main thread while it
// waits for the listen thread.
constexpr std::chrono::milliseconds kAlerterPumpSlice{10};

std::string AlerterText(const TVariant& value) { return value.IsNull() ? std::string() : value.AsString(); }

// Characters below 33 off both ends.
std::string AlerterTrim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) < 33) --last;
  return text.substr(first, last - first);
}

std::string AlerterTwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "YYYY-MM-DD HH:MI:SS" of a DATE item.
std::string AlerterDateText(double value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  std::string y = std::to_string(year);
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  return y + "-" + AlerterTwoDigits(month) + "-" + AlerterTwoDigits(day) + " " + AlerterTwoDigits(hour) + ":" +
         AlerterTwoDigits(minute) + ":" + AlerterTwoDigits(second);
}

// "RAW (23)", or the code alone for a type without a name here.
std::string PipeItemTypeText(int32_t type) {
  for (const TPipeItemName& item : kPipeItemNames)
    if (item.Code == type) return std::string(item.Name) + " (" + std::to_string(type) + ")";
  return std::to_string(type);
}

// The text of a NUMBER item: the double's text where that text is the value
// exactly ("42.5", "1E20"), else every digit of the value
// ("12345678901234567890", "0.1234567890123456789").
std::string AlerterNumberText(const TOCINumberValue& number) {
  const std::span<const uint8_t> bytes = number.Value();
  const std::string floatText = FloatToStr(TOCINumber::ToDouble(bytes));
  if (TOCINumber::IsInfinity(bytes)) return floatText;
  try {
    TSharedRef<TOraNumber> back = TOraNumber::CreateLocal();
    back->SetAsString(floatText);
    if (TOCINumber::Compare(back->GetOCINumber().Value(), bytes) == 0) return floatText;
  } catch (const Exception&) {
  }
  std::string text = TOCINumber::ToText(bytes);
  const char separator = FormatSettings().DecimalSeparator;
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() > digits && text[digits] == separator) text.insert(digits, 1, '0');
  return text;
}

// The block that runs `call` ("DBMS_ALERT.Register", ...) once per name,
// each name a bind value :<stem>1, :<stem>2, ...
std::string AlerterNamesBlock(const char* call, const char* stem, size_t count) {
  std::string sql = "begin\r";
  for (size_t i = 1; i <= count; ++i) sql += std::string("  ") + call + "(:" + stem + std::to_string(i) + ");\r";
  return sql + "end;";
}

void AlerterSetInt(TKxCommand& command, const char* name, TParamDirection direction, int32_t value = 0) {
  TParamDesc& p = *command.Params().ParamByName(name);
  p.SetDataType(dtInt32);
  p.SetParamType(direction);
  if (direction != pdOutput) p.SetValue(TVariant(value));
}

// An input text: its size is the length of the value (UTF-16 units for a
// wide parameter, bytes otherwise).
void AlerterSetTextIn(TKxCommand& command, const std::string& name, uint16_t dataType, const std::string& value) {
  TParamDesc& p = *command.Params().ParamByName(name);
  p.SetDataType(dataType);
  p.SetParamType(pdInput);
  const size_t length = dataType == dtWideString ? Utf8ToUtf16(value).size() : value.size();
  if (length > 0) p.SetSize(static_cast<int32_t>(length));
  p.SetValue(TVariant::FromUtf8(value));
}

void AlerterSetTextOut(TKxCommand& command, const char* name, uint16_t dataType, int32_t size) {
  TParamDesc& p = *command.Params().ParamByName(name);
  p.SetDataType(dataType);
  p.SetParamType(pdOutput);
  p.SetSize(size);
}

TVariant AlerterValue(TKxCommand& command, const char* name) { return command.Params().ParamByName(name)->GetValue(); }

}  // namespace

TOCIAlerter::TOCIAlerter() : FOwnConnection(std::make_unique<TOCIConnection>()) {}

TOCIAlerter::~TOCIAlerter() {
  try {
    Stop();
  } catch (...) {
  }
  FListenCommand.reset();
  FOwnConnection.reset();
}

bool TOCIAlerter::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    case prpAutoCommit: FAutoCommit = value.AsBoolean(); return true;
    case prpAlerterTimeout: Timeout = value.AsInt32(); return true;
    case prpAlerterInterval: Interval = value.AsInt32(); return true;
    case prpAlerterEventType: EventType = static_cast<TOraEventType>(value.AsInt32()); return true;
    case prpAlerterSelfEvents: SelfEvents = value.AsBoolean(); return true;
    default: return TKxAlerter::SetProp(prop, value);
  }
}

bool TOCIAlerter::GetProp(int32_t prop, TVariant& value) {
  switch (prop) {
    case prpAutoCommit: value = TVariant(FAutoCommit); return true;
    case prpAlerterTimeout: value = TVariant(Timeout); return true;
    case prpAlerterInterval: value = TVariant(Interval); return true;
    case prpAlerterEventType: value = TVariant(static_cast<int32_t>(EventType)); return true;
    case prpAlerterSelfEvents: value = TVariant(SelfEvents); return true;
    default: return TKxAlerter::GetProp(prop, value);
  }
}

void TOCIAlerter::SendEvent(const std::string& eventName, const std::string& message) {
  if (EventType == _etAlert) {
    SignalAlert(eventName, message);
  } else {
    PackMessage(message);
    SendPipeMessage(eventName);
  }
}

void TOCIAlerter::Start() {
  if (Active) return;
  TOCIConnection* user = UserConnection();
  if (EventNames.empty() || !user) AssertionFailure(kAlerterUnit);
  FOwnConnection->Assign(user);
  FOwnConnection->OnError = nullptr;
  FOwnConnection->Connect("");
  try {
    if (EventType == _etAlert && !FRegistered) RegisterEvents();
    if (!FListenCommand) FListenCommand = FOwnConnection->CreateInternalCommand();
    Active = true;
    PrepareListenCommand();
    FListenCommand->Prepare();
    FTerminated = false;
    FThreadDone = false;
    FThread = std::make_unique<TThread>([this] { Execute(); }, kAlerterThreadStack);
  } catch (...) {
    FThreadDone = true;
    Active = false;
    // No session of a failed start stays open (its registrations go with
    // it on the server).
    FRegistered = false;
    try {
      if (FListenCommand) FListenCommand->Unprepare();
      FOwnConnection->Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TOCIAlerter::Stop() {
  if (!Active) return;
  Active = false;
  std::exception_ptr wakeError;
  try {
    SignalTerminate();
  } catch (...) {
    wakeError = std::current_exception();
    // The wake-up did not go: interrupt the waiting call, else the thread
    // would wait out its whole time-out.
    try {
      FOwnConnection->BreakExec();
    } catch (...) {
    }
  }
  WaitForThread();
  try {
    FListenCommand->Unprepare();
  } catch (...) {
  }
  try {
    if (EventType == _etAlert) UnregisterEvents();
  } catch (...) {
  }
  try {
    FOwnConnection->Disconnect();
  } catch (...) {
  }
  if (wakeError) std::rethrow_exception(wakeError);
}

void TOCIAlerter::PurgePipe() {
  // DBMS_PIPE.PURGE is a procedure: it answers nothing.
  RunInternal(UserConnection(), "begin DBMS_PIPE.Purge(:Name); end;", [&](TKxCommand& command) {
    AlerterSetTextIn(command, "Name", TextType(UserConnection()), FirstEventName());
  });
}

// ---- statements ----

TOCIConnection* TOCIAlerter::UserConnection() { return dynamic_cast<TOCIConnection*>(Connection); }

const std::string& TOCIAlerter::FirstEventName() {
  if (EventNames.empty()) AssertionFailure(kAlerterUnit);
  return EventNames.front();
}

uint16_t TOCIAlerter::TextType(TOCIConnection* connection) {
  return connection && connection->UseUnicode() ? dtWideString : dtString;
}

void TOCIAlerter::RunInternal(TOCIConnection* connection, const std::string& sql,
                              const std::function<void(TKxCommand&)>& prepare,
                              const std::function<void(TKxCommand&)>& read) {
  if (!connection) AssertionFailure(kAlerterUnit);
  std::unique_ptr<TKxCommand> command = connection->GetInternalCommand();
  try {
    command->SetSQL(sql);
    if (prepare) prepare(*command);
    command->Execute();
    if (read) read(*command);
  } catch (...) {
    connection->ReleaseInternalCommand(command);
    throw;
  }
  connection->ReleaseInternalCommand(command);
}

void TOCIAlerter::RegisterEvents() {
  TOCIConnection* own = FOwnConnection.get();
  const uint16_t textType = TextType(own);
  try {
    RunInternal(own, AlerterNamesBlock("DBMS_ALERT.Register", "Name", EventNames.size()), [&](TKxCommand& command) {
      for (size_t i = 0; i < EventNames.size(); ++i)
        AlerterSetTextIn(command, "Name" + std::to_string(i + 1), textType, AlerterTrim(EventNames[i]));
    });
  } catch (const EOraError& e) {
    if (e.ErrorCode != kOraBlockCompileError) throw;
    throw EOraError(kOraBlockCompileError, "Please execute GRANT EXECUTE ON DBMS_ALERT TO " + own->GetUsername() +
                                               " as SYS\r\r" + e.Message());
  }
  FRegistered = true;
}

void TOCIAlerter::UnregisterEvents() {
  FRegistered = false;
  if (EventType != _etAlert) return;
  TOCIConnection* own = FOwnConnection.get();
  const uint16_t textType = TextType(own);
  RunInternal(own, AlerterNamesBlock("DBMS_ALERT.Remove", "Name", EventNames.size()), [&](TKxCommand& command) {
    for (size_t i = 0; i < EventNames.size(); ++i)
      AlerterSetTextIn(command, "Name" + std::to_string(i + 1), textType, AlerterTrim(EventNames[i]));
  });
}

void TOCIAlerter::SignalAlert(const std::string& name, const std::string& message) {
  TOCIConnection* user = UserConnection();
  if (!SelfEvents) {
    std::lock_guard<std::mutex> guard(FLock);
    FLastSentMessage = message;
  }
  const uint16_t textType = TextType(user);
  RunInternal(user, "begin DBMS_ALERT.Signal(:Name, :Message); end;", [&](TKxCommand& command) {
    AlerterSetTextIn(command, "Name", textType, name);
    AlerterSetTextIn(command, "Message", textType, message);
  });
  if (FAutoCommit && user->AutoCommit) user->GetInternalTransaction()->Commit();
}

void TOCIAlerter::PackMessage(const std::string& value) {
  if (value.empty()) return;
  TOCIConnection* user = UserConnection();
  RunInternal(user, "begin DBMS_PIPE.Pack_Message(:Item); end;",
              [&](TKxCommand& command) { AlerterSetTextIn(command, "Item", TextType(user), value); });
}

void TOCIAlerter::SendPipeMessage(const std::string& name) {
  TOCIConnection* user = UserConnection();
  const std::string pipe = name.empty() ? FirstEventName() : name;
  int32_t result = 0;
  RunInternal(
      user, "begin :Result := DBMS_PIPE.Send_Message(:Name); end;",
      [&](TKxCommand& command) {
        AlerterSetInt(command, "Result", pdOutput);
        AlerterSetTextIn(command, "Name", TextType(user), pipe);
      },
      [&](TKxCommand& command) {
        const TVariant value = AlerterValue(command, "Result");
        result = value.IsNull() ? -1 : value.AsInt32();
      });
  if (result != 0) throw Exception(SMessageSendFailed);
}

int32_t TOCIAlerter::NextItemType() {
  int32_t type = 0;
  RunInternal(
      FOwnConnection.get(), "begin :Result := DBMS_PIPE.Next_Item_Type; end;",
      [&](TKxCommand& command) { AlerterSetInt(command, "Result", pdOutput); },
      [&](TKxCommand& command) {
        const TVariant value = AlerterValue(command, "Result");
        type = value.IsNull() ? 0 : value.AsInt32();
      });
  return type;
}

bool TOCIAlerter::UnpackItem(std::string& text) {
  const int32_t type = NextItemType();
  if (type == kPipeItemNone) return false;
  if (type != kPipeItemNumber && type != kPipeItemText && type != kPipeItemDate) {
    // The message ends at an item the alerter does not read; the next
    // receive drops the items left, so the caller learns of them here.
    ReportError(Exception(Format(SPipeItemNotRead, {PipeItemTypeText(type)})));
    return false;
  }
  TOCIConnection* own = FOwnConnection.get();
  // A NUMBER comes as its own bytes, every digit (VARNUM in both call
  // styles).
  RunInternal(
      own, "begin DBMS_PIPE.Unpack_Message(:Item); end;",
      [&](TKxCommand& command) {
        if (type == kPipeItemText) {
          AlerterSetTextOut(command, "Item", TextType(own), own->GetMaxStringSize());
        } else {
          TParamDesc& p = *command.Params().ParamByName("Item");
          p.SetDataType(type != kPipeItemNumber ? dtDateTime : dtNumber);
          p.SetParamType(pdOutput);
        }
      },
      [&](TKxCommand& command) {
        const TVariant value = AlerterValue(command, "Item");
        auto* number = type == kPipeItemNumber && !value.IsNull()
                           ? dynamic_cast<TOraNumber*>(VariantToSharedObject(value))
                           : nullptr;
        if (value.IsNull() || (number && number->GetIsNull()))
          text.clear();
        else if (number)
          text = AlerterNumberText(number->GetOCINumber());
        else if (type == kPipeItemNumber)
          text = FloatToStr(value.AsDouble());
        else if (type == kPipeItemDate)
          text = AlerterDateText(value.AsDateTime());
        else
          text = value.AsString();
      });
  return true;
}

void TOCIAlerter::PrepareListenCommand() {
  TOCIConnection* own = FOwnConnection.get();
  const uint16_t textType = TextType(own);
  const int32_t wait = Timeout < 0 ? kAlerterMaxWait : Timeout;
  TKxCommand& command = *FListenCommand;
  if (EventType == _etAlert) {
    // An 8.0.5 client forgets the registrations of the session between
    // calls: they go into the waiting block itself.
    const bool registerAgain = own->GetHome()->Version / 10 == 805;
    std::string sql = "begin ";
    if (registerAgain)
      for (size_t i = 1; i <= EventNames.size(); ++i) sql += "  DBMS_ALERT.Register(:RegName" + std::to_string(i) + ");\r";
    command.SetSQL(sql + "DBMS_ALERT.WaitAny(:Name, :Message, :Status, :TimeOut); end;");
    if (registerAgain)
      for (size_t i = 0; i < EventNames.size(); ++i)
        AlerterSetTextIn(command, "RegName" + std::to_string(i + 1), textType, AlerterTrim(EventNames[i]));
    const int32_t size = own->GetMaxStringSize();
    AlerterSetTextOut(command, "Name", textType, size);
    AlerterSetTextOut(command, "Message", textType, size);
    AlerterSetInt(command, "Status", pdOutput);
    AlerterSetInt(command, "TimeOut", pdInput, wait);
  } else {
    command.SetSQL("begin :Status := DBMS_PIPE.Receive_Message(:Name, :TimeOut); end;");
    AlerterSetInt(command, "Status", pdOutput);
    AlerterSetTextIn(command, "Name", textType, FirstEventName());
    AlerterSetInt(command, "TimeOut", pdInput, wait);
  }
}

// ---- the listen thread ----

void TOCIAlerter::Execute() {
  try {
    bool goOn = true;
    while (goOn && !FTerminated) {
      FListenCommand->Execute();
      if (FTerminated) break;
      goOn = ProcessResult();
      if (!goOn && !FTerminated && Interval > 0) {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait_for(lock, std::chrono::seconds(Interval), [this] { return FTerminated.load(); });
        goOn = !FTerminated;
      }
    }
  } catch (const Exception& e) {
    if (!FTerminated && OnError) {
      try {
        SynchronizeMethod(nullptr, [this, &e] { OnError(e); });
      } catch (...) {
      }
    }
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FThreadDone = true;
  }
  FWake.notify_all();
}

void TOCIAlerter::ReportError(const Exception& error) {
  if (!OnError) return;
  SynchronizeMethod(nullptr, [this, &error] { OnError(error); });
}

bool TOCIAlerter::ProcessResult() {
  const TVariant value = AlerterValue(*FListenCommand, "Status");
  const int32_t status = value.IsNull() ? -1 : value.AsInt32();
  if (status != 0) return HandleStatus(status);
  while (ReceiveEvent()) {
  }
  return true;
}

bool TOCIAlerter::HandleStatus(int32_t status) {
  if (status != 1) throw Exception(Format(SMessageReceiveFailed, {status}));
  if (Timeout < 0) return true;
  bool goOn = false;
  if (OnTimeOut) OnTimeOut(goOn);
  return goOn;
}

bool TOCIAlerter::ReceiveEvent() {
  TAlertEvent event;
  bool more = false;
  if (EventType == _etAlert) {
    event.Name = AlerterText(AlerterValue(*FListenCommand, "Name"));
    event.Message = AlerterText(AlerterValue(*FListenCommand, "Message"));
  } else {
    if (!UnpackItem(event.Message)) return false;
    event.Name = FirstEventName();
    more = true;
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (event.Message == FLastSentMessage) {
      FLastSentMessage = kAlerterBlankMessage;
      return more;
    }
  }
  if (event.Message != kAlerterTerminateMessage) DeliverEvent(event);
  return more;
}

void TOCIAlerter::DeliverEvent(const TAlertEvent& event) {
  if (!OnEvent) return;
  SynchronizeMethod(nullptr, [this, &event] {
    FCurrentEvent = &event;
    try {
      OnEvent(FCurrentEvent->Name, FCurrentEvent->Message);
    } catch (...) {
      FCurrentEvent = nullptr;
      throw;
    }
    FCurrentEvent = nullptr;
  });
}

void TOCIAlerter::SignalTerminate() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTerminated = true;
  }
  FWake.notify_all();
  SendEvent(FirstEventName(), kAlerterTerminateMessage);
  TOCIConnection* user = UserConnection();
  if (EventType == _etAlert && !(FAutoCommit && user->AutoCommit)) user->GetInternalTransaction()->Commit();
}

void TOCIAlerter::WaitForThread() {
  if (!FThread) return;
  while (!FThreadDone) {
    CheckSynchronize();
    TKxBlockingWait released;
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait_for(lock, kAlerterPumpSlice, [this] { return FThreadDone.load(); });
  }
  FThread->Join();
  FThread.reset();
}

}  // namespace kx
