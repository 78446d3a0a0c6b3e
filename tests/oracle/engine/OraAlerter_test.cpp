// The Oracle alerter: its settings, and against the test server in each
// home, alerts and pipe messages between two connections, time-outs and
// the pause between waits, several events in turn, pipe NUMBER items with
// every digit and the error event of an item it does not read, Stop while
// the thread waits (also when the wake-up cannot be sent), and names
// holding quotes or SQL, which travel as bind values.
#include "oracle/engine/OraAlerter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OraCommandTestSupport.h"
#include "core/KxProcess.h"
#include "engine/KxProps.h"
#include "memdata/FieldDesc.h"
#include "oracle/engine/OraProps.h"

namespace kx {
namespace {

using oraenginetest::OutcomeOf;
using oraenginetest::THome;
using oraenginetest::TOraCommandServerTest;
using TAlerterClock = std::chrono::steady_clock;

// ---- settings (no server) ----

TEST(OraAlerterProps, CodesReadBackWhatWasSet) {
  struct TCase {
    int32_t Code;
    TVariant Value;
  };
  const TCase cases[] = {
      {prpAutoCommit, TVariant(false)},       {prpAlerterTimeout, TVariant(int32_t{7})},
      {prpAlerterInterval, TVariant(int32_t{3})}, {prpAlerterEventType, TVariant(int32_t{_etPipe})},
      {prpAlerterSelfEvents, TVariant(false)},
  };
  TOCIAlerter alerter;
  for (const TCase& c : cases) {
    EXPECT_TRUE(alerter.SetProp(c.Code, c.Value)) << c.Code;
    TVariant read;
    EXPECT_TRUE(alerter.GetProp(c.Code, read)) << c.Code;
    EXPECT_EQ(read.AsString(), c.Value.AsString()) << c.Code;
  }
  EXPECT_EQ(alerter.EventType, _etPipe);
  EXPECT_THROW(alerter.SetProp(prpAlerterTimeout + 100, TVariant(int32_t{1})), EAssertionFailed);
}

TEST(OraAlerterProps, DefaultsAndStartWithoutNames) {
  TOCIAlerter alerter;
  TVariant value;
  alerter.GetProp(prpAlerterTimeout, value);
  EXPECT_EQ(value.AsInt32(), -1);
  alerter.GetProp(prpAlerterEventType, value);
  EXPECT_EQ(value.AsInt32(), int32_t{_etAlert});
  alerter.GetProp(prpAlerterSelfEvents, value);
  EXPECT_TRUE(value.AsBoolean());
  TOCIConnection user;
  alerter.SetConnection(&user);
  EXPECT_THROW(alerter.Start(), EAssertionFailed);
  EXPECT_FALSE(alerter.GetActive());
  // Purging means the first name's pipe: without one, the same failure.
  EXPECT_THROW(alerter.PurgePipe(), EAssertionFailed);
}

// ---- against the test server ----

using TEvents = std::vector<std::pair<std::string, std::string>>;

class OraAlerterTest : public TOraCommandServerTest {
 protected:
  void SetUp() override {
    TOraCommandServerTest::SetUp();
    User = Connected();
    // The other session commits only when told to.
    Other = Connected(false);
  }
  void TearDown() override {
    Other.reset();
    User.reset();
    TOraCommandServerTest::TearDown();
  }

  // An alerter on the user connection collecting its events into Events.
  std::unique_ptr<TOCIAlerter> MakeAlerter(std::vector<std::string> names, TOraEventType type = _etAlert) {
    auto alerter = std::make_unique<TOCIAlerter>();
    alerter->SetConnection(User.get());
    alerter->EventNames = std::move(names);
    alerter->EventType = type;
    alerter->OnEvent = [this](const std::string& name, const std::string& message) {
      Events.emplace_back(name, message);
    };
    alerter->OnError = [this](const Exception& e) { Errors.push_back(e.Message()); };
    return alerter;
  }
  // A name of this home and test: the homes share the server's alerts and
  // pipes.
  std::string Name(const std::string& stem) const {
    return stem + "_" + Case().Label + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Alert names: the server keeps them in capitals.
  std::string AlertName(const std::string& stem) const {
    std::string label = Case().Label;
    for (char& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return stem + "_" + label;
  }

  // Runs the callbacks the listen thread hands to this (the main) thread
  // until `done` or the time is up; answers `done`.
  bool PumpUntil(const std::function<bool()>& done, double seconds) {
    const auto end = TAlerterClock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (TAlerterClock::now() > end) return false;
      CheckSynchronize();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool EventCount(size_t count, double seconds = 5) {
    return PumpUntil([&] { return Events.size() >= count; }, seconds);
  }

  // A block on `connection` with text inputs bound by name.
  void Exec(TOCIConnection& connection, const std::string& sql,
            const std::vector<std::pair<std::string, std::string>>& texts = {}) {
    auto command = Command(connection, sql);
    for (const auto& [name, value] : texts) {
      TParamDesc& p = *command->Params().ParamByName(name);
      p.SetDataType(dtString);
      p.SetParamType(pdInput);
      p.SetValue(TVariant::FromUtf8(value));
    }
    command->Execute();
  }
  void Signal(TOCIConnection& connection, const std::string& name, const std::string& message, bool commit = true) {
    Exec(connection, "begin dbms_alert.signal(:n, :m); end;", {{"n", name}, {"m", message}});
    if (commit) Exec(connection, "commit");
  }
  // DBMS_ALERT.WAITONE on `connection`: (status, message).
  std::pair<int32_t, std::string> WaitOne(TOCIConnection& connection, const std::string& name, int32_t seconds) {
    auto command = Command(connection, "begin dbms_alert.waitone(:n, :m, :s, :t); end;");
    TParamDesc& n = *command->Params().ParamByName("n");
    n.SetDataType(dtString);
    n.SetParamType(pdInput);
    n.SetValue(TVariant::FromUtf8(name));
    TParamDesc& m = *command->Params().ParamByName("m");
    m.SetDataType(dtString);
    m.SetParamType(pdOutput);
    m.SetSize(1800);
    TParamDesc& s = *command->Params().ParamByName("s");
    s.SetDataType(dtInt32);
    s.SetParamType(pdOutput);
    TParamDesc& t = *command->Params().ParamByName("t");
    t.SetDataType(dtInt32);
    t.SetParamType(pdInput);
    t.SetValue(TVariant(seconds));
    command->Execute();
    const TVariant message = m.GetValue();
    return {s.GetValue().AsInt32(), message.IsNull() ? "" : message.AsString()};
  }
  // DBMS_PIPE.RECEIVE_MESSAGE on `connection`; the status.
  int32_t Receive(TOCIConnection& connection, const std::string& pipe, int32_t seconds) {
    auto command = Command(connection, "begin :s := dbms_pipe.receive_message(:p, :t); end;");
    TParamDesc& s = *command->Params().ParamByName("s");
    s.SetDataType(dtInt32);
    s.SetParamType(pdOutput);
    TParamDesc& p = *command->Params().ParamByName("p");
    p.SetDataType(dtString);
    p.SetParamType(pdInput);
    p.SetValue(TVariant::FromUtf8(pipe));
    TParamDesc& t = *command->Params().ParamByName("t");
    t.SetDataType(dtInt32);
    t.SetParamType(pdInput);
    t.SetValue(TVariant(seconds));
    command->Execute();
    return s.GetValue().AsInt32();
  }

  std::unique_ptr<TOCIConnection> User;
  std::unique_ptr<TOCIConnection> Other;
  TEvents Events;
  std::vector<std::string> Errors;
};

INSTANTIATE_TEST_SUITE_P(Homes, OraAlerterTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);
// The Oracle 7.3 call style: a server before release 8.0 through an OCI 8
// session, and the style asked for (prpUseOCI7).
INSTANTIATE_TEST_SUITE_P(Oracle73Style, OraAlerterTest, ::testing::Values(THome::Server73, THome::UseOCI7),
                         oraenginetest::HomeName);

TEST_P(OraAlerterTest, AlertsFromAnotherConnectionArriveAtCommitInTurn) {
  const std::string first = AlertName("EV_ONE");
  const std::string second = AlertName("EV_TWO");
  auto alerter = MakeAlerter({first, second});
  alerter->Start();
  ASSERT_TRUE(alerter->GetActive());
  // Not committed: nothing arrives.
  Signal(*Other, second, "held back", false);
  EXPECT_FALSE(EventCount(1, 1.0));
  Exec(*Other, "commit");
  ASSERT_TRUE(EventCount(1));
  Signal(*Other, first, "first message");
  ASSERT_TRUE(EventCount(2));
  Signal(*Other, second, "");
  ASSERT_TRUE(EventCount(3));
  const TEvents expected{{second, "held back"}, {first, "first message"}, {second, ""}};
  EXPECT_EQ(Events, expected);
  alerter->Stop();
  EXPECT_FALSE(alerter->GetActive());
  EXPECT_FALSE(alerter->IsListening());
  EXPECT_EQ(Events.size(), 3u) << "the terminate message is never delivered";
}

TEST_P(OraAlerterTest, SendEventSignalsThroughTheUserConnection) {
  const std::string name = AlertName("EV_SEND");
  auto alerter = MakeAlerter({name});
  alerter->Start();
  // Another session registered for the alert sees the committed signal.
  Exec(*Other, "begin dbms_alert.register(:n); end;", {{"n", name}});
  alerter->SendEvent(name, "to everyone");
  EXPECT_EQ(WaitOne(*Other, name, 5), (std::pair<int32_t, std::string>{0, "to everyone"}));
  ASSERT_TRUE(EventCount(1));
  EXPECT_EQ(Events, (TEvents{{name, "to everyone"}}));
  alerter->Stop();
}

TEST_P(OraAlerterTest, WithoutSelfEventsTheOwnSignalIsSkippedOnce) {
  const std::string name = AlertName("EV_SELF");
  auto alerter = MakeAlerter({name});
  alerter->SelfEvents = false;
  alerter->Start();
  alerter->SendEvent(name, "mine");
  EXPECT_FALSE(EventCount(1, 1.0));
  // The same text from another connection is delivered.
  Signal(*Other, name, "mine");
  ASSERT_TRUE(EventCount(1));
  EXPECT_EQ(Events, (TEvents{{name, "mine"}}));
  alerter->Stop();
}

TEST_P(OraAlerterTest, PipeItemsArriveAsEventsInPackingOrder) {
  const std::string pipe = Name("pipe");
  auto alerter = MakeAlerter({pipe}, _etPipe);
  alerter->Start();
  Exec(*Other,
       "declare r number; begin dbms_pipe.pack_message(42.5); dbms_pipe.pack_message('some text'); "
       "dbms_pipe.pack_message(to_date('2024-02-29 13:45:10', 'YYYY-MM-DD HH24:MI:SS')); "
       "r := dbms_pipe.send_message(:p); end;",
       {{"p", pipe}});
  ASSERT_TRUE(EventCount(3));
  EXPECT_TRUE(Errors.empty());
  // A RAW item is of no kind the alerter reads: the message ends there, and
  // the error event says so, naming the item's type.  The alerter listens on.
  Exec(*Other,
       "declare r number; begin dbms_pipe.pack_message('before'); dbms_pipe.pack_message(hextoraw('0102')); "
       "dbms_pipe.pack_message('after'); r := dbms_pipe.send_message(:p); end;",
       {{"p", pipe}});
  ASSERT_TRUE(EventCount(4));
  ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); }, 5));
  EXPECT_EQ(Errors, std::vector<std::string>{"Pipe message item of type RAW (23) cannot be read: the message ends at it"});
  // SendEvent packs one text item; an empty name means the first name.
  alerter->SendEvent("", "from the user connection");
  ASSERT_TRUE(EventCount(5));
  EXPECT_FALSE(EventCount(6, 0.5));
  const TEvents expected{{pipe, "42.5"},   {pipe, "some text"}, {pipe, "2024-02-29 13:45:10"},
                         {pipe, "before"}, {pipe, "from the user connection"}};
  EXPECT_EQ(Events, expected);
  EXPECT_EQ(Errors.size(), 1u);
  alerter->Stop();
  EXPECT_FALSE(alerter->IsListening());
}

TEST_P(OraAlerterTest, PipeNumbersArriveWithEveryDigit) {
  // A NUMBER item's text is the double's where that text is the value
  // exactly (callers that read "1E20" keep it), else every digit, as
  // python-oracledb unpacks them (tests/pytest/test_server_alerts.py).
  const struct {
    const char* Literal;
    const char* Text;
  } cases[] = {
      {"12345678901234567890", "12345678901234567890"},
      {"0.1234567890123456789", "0.1234567890123456789"},
      {"-0.1234567890123456789", "-0.1234567890123456789"},
      {"9007199254740993", "9007199254740993"},  // 2**53 + 1
      {"9007199254740992", "9007199254740992"},  // 2**53: a double, but not its 15 digits
      {"100000000000000000000", "1E20"},
      {"42.5", "42.5"},
      {"0.1", "0.1"},
      {"-7", "-7"},
      {"0", "0"},
  };
  const std::string pipe = Name("numbers");
  auto alerter = MakeAlerter({pipe}, _etPipe);
  alerter->Start();
  std::string block = "declare r number; begin ";
  TEvents expected;
  for (const auto& c : cases) {
    block += std::string("dbms_pipe.pack_message(") + c.Literal + "); ";
    expected.emplace_back(pipe, c.Text);
  }
  Exec(*Other, block + "r := dbms_pipe.send_message(:p); end;", {{"p", pipe}});
  ASSERT_TRUE(EventCount(expected.size()));
  EXPECT_EQ(Events, expected);
  EXPECT_TRUE(Errors.empty());
  alerter->Stop();
}

TEST_P(OraAlerterTest, PurgePipeEmptiesThePipe) {
  const std::string pipe = Name("purged");
  Exec(*Other, "declare r number; begin dbms_pipe.pack_message('x'); r := dbms_pipe.send_message(:p); end;",
       {{"p", pipe}});
  auto alerter = MakeAlerter({pipe}, _etPipe);
  alerter->PurgePipe();
  EXPECT_EQ(Receive(*Other, pipe, 0), 1);
}

TEST_P(OraAlerterTest, TimeOutEndsTheWaitUnlessTheCallbackGoesOn) {
  struct TCase {
    const char* Label;
    int32_t GoOnTimes;  // how often the time-out callback asks to go on; -1: no callback
    int32_t Interval;
    double ListenAtLeast;  // seconds the thread is still listening
    int32_t MinCalls;
  };
  const TCase cases[] = {
      {"no callback: ends after one wait", -1, 0, 0, 0},
      {"callback goes on twice", 2, 0, 1.5, 3},
      {"interval: waits again after the pause", 0, 1, 3.5, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    auto alerter = MakeAlerter({AlertName("EV_IDLE")});
    alerter->Timeout = 1;
    alerter->Interval = c.Interval;
    // Counted on the listen thread, read on this one while it listens.
    std::atomic<int32_t> calls{0};
    if (c.GoOnTimes >= 0)
      alerter->OnTimeOut = [&calls, &c](bool& goOn) { goOn = ++calls <= c.GoOnTimes; };
    const auto started = TAlerterClock::now();
    alerter->Start();
    if (c.Interval > 0) {
      // Time-outs keep coming: the pause then a new wait, without end.
      EXPECT_FALSE(PumpUntil([&] { return !alerter->IsListening(); }, c.ListenAtLeast));
    } else {
      EXPECT_TRUE(PumpUntil([&] { return !alerter->IsListening(); }, 10));
      EXPECT_GE(std::chrono::duration<double>(TAlerterClock::now() - started).count(), c.ListenAtLeast);
    }
    EXPECT_GE(calls.load(), c.MinCalls);
    // The alerter stays active until stopped.
    EXPECT_TRUE(alerter->GetActive());
    alerter->Stop();
    EXPECT_FALSE(alerter->IsListening());
  }
}

TEST_P(OraAlerterTest, StopEndsTheWaitingThread) {
  struct TCase {
    const char* Label;
    TOraEventType Type;
    bool UserAutoCommit;
    bool AlerterAutoCommit;
  };
  const TCase cases[] = {
      {"alert", _etAlert, true, true},
      {"alert, user connection without auto-commit", _etAlert, false, true},
      {"alert, alerter without auto-commit", _etAlert, true, false},
      {"pipe", _etPipe, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    User->AutoCommit = c.UserAutoCommit;
    auto alerter = MakeAlerter({c.Type == _etPipe ? Name("stop") : AlertName("EV_STOP")}, c.Type);
    alerter->SetProp(prpAutoCommit, TVariant(c.AlerterAutoCommit));
    alerter->Start();
    // Give the thread time to enter its wait.
    PumpUntil([] { return false; }, 0.3);
    const auto started = TAlerterClock::now();
    alerter->Stop();
    EXPECT_LT(std::chrono::duration<double>(TAlerterClock::now() - started).count(), 5.0);
    EXPECT_FALSE(alerter->IsListening());
    EXPECT_FALSE(alerter->OwnConnection().GetConnected());
    EXPECT_TRUE(Events.empty());
    // Started again, it listens again.
    alerter->Start();
    EXPECT_TRUE(alerter->IsListening());
    alerter->Stop();
  }
}

TEST_P(OraAlerterTest, AnEventWaitingForTheMainThreadIsDeliveredDuringStop) {
  const std::string name = AlertName("EV_LATE");
  auto alerter = MakeAlerter({name});
  alerter->Start();
  Signal(*Other, name, "late");
  // No pumping here: the listen thread holds the event until the main
  // thread runs its callbacks, which it does while Stop waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Events.empty());
  alerter->Stop();
  EXPECT_EQ(Events, (TEvents{{name, "late"}}));
  EXPECT_FALSE(alerter->IsListening());
}

TEST_P(OraAlerterTest, StopWithoutTheUserConnectionBreaksTheWait) {
  auto alerter = MakeAlerter({AlertName("EV_GONE")});
  alerter->Start();
  PumpUntil([] { return false; }, 0.3);
  User->Disconnect();
  const auto started = TAlerterClock::now();
  const oraenginetest::TOutcome outcome = OutcomeOf([&] { alerter->Stop(); });
  EXPECT_NE(outcome.Code, -1) << "the wake-up could not be sent";
  EXPECT_LT(std::chrono::duration<double>(TAlerterClock::now() - started).count(), 10.0);
  EXPECT_FALSE(alerter->GetActive());
  EXPECT_FALSE(alerter->IsListening());
  EXPECT_FALSE(alerter->OwnConnection().GetConnected());
}

TEST_P(OraAlerterTest, NamesWithQuotesOrSqlAreBoundNeverPasted) {
  // A name the server takes (quotes, a semicolon, blanks) must arrive as
  // itself; one that would close the literal and run SQL of its own is too
  // long for an alert name and refused, and its SQL never runs.
  const std::string quoted = AlertName("O'BRIEN; X'");
  const std::string probe = AlertName("EV_PROBE");
  const std::string injected = "a'); dbms_alert.signal('" + probe + "', 'ran'); commit; dbms_alert.register('b";

  auto alerter = MakeAlerter({quoted});
  alerter->Start();
  Signal(*Other, quoted, "quoted arrives");
  ASSERT_TRUE(EventCount(1));
  EXPECT_EQ(Events, (TEvents{{quoted, "quoted arrives"}}));
  alerter->Stop();

  Exec(*Other, "begin dbms_alert.register(:n); end;", {{"n", probe}});
  auto refused = MakeAlerter({injected});
  const oraenginetest::TOutcome outcome = OutcomeOf([&] { refused->Start(); });
  EXPECT_EQ(outcome.Code, 20000) << outcome.Message;
  EXPECT_FALSE(refused->GetActive());
  EXPECT_FALSE(refused->OwnConnection().GetConnected()) << "a failed start keeps no session";
  EXPECT_EQ(WaitOne(*Other, probe, 1).first, 1) << "the name's SQL ran";
  refused.reset();

  // A pipe named with quotes carries messages like any other.
  const std::string pipe = Name("it's '); --");
  auto piped = MakeAlerter({pipe}, _etPipe);
  piped->Start();
  piped->SendEvent(pipe, "through a quoted pipe");
  ASSERT_TRUE(EventCount(2));
  EXPECT_EQ(Events.back(), (std::pair<std::string, std::string>{pipe, "through a quoted pipe"}));
  piped->Stop();
}

}  // namespace
}  // namespace kx
