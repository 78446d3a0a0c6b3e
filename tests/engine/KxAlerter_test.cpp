// The alerter base driven by a derivation over the SQLite test dialect: events
// are rows of a table, sent by one alerter and read by another that listens
// for their names; listening errors reach the error callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQLiteGeneratorDialect.h"
#include "core/KxExceptions.h"
#include "engine/KxAlerter.h"

namespace kx {
namespace {

using namespace gen_test;

using TNames = std::vector<std::string>;

// Events are rows of alerts(name, message); Poll reads the rows that came
// since Start and hands those of the listened names to OnEvent.
class TTableAlerter : public TKxAlerter {
 public:
  // The values are bound by position, so they are listed in the order of the markers in the
  // statement. Run commits the row.
  void SendEvent(const std::string& eventName, const std::string& message) override {
    Run("INSERT INTO alerts(name, message) VALUES (:name, :message)", {eventName, message});
  }
  // Refuses an empty name list before it touches any state, so a failed Start leaves the alerter
  // inactive. Remembering the highest rowid keeps events sent earlier from being delivered.
  void Start() override {
    if (EventNames.empty()) throw Exception("no events to listen for");
    FSeen = LastRowId();
    Active = true;
  }
  void Stop() override { Active = false; }

  // Does nothing while stopped. A database error goes to OnError and not to the caller; with no
  // OnError set it is dropped.
  void Poll() {
    if (!GetActive()) return;
    try {
      auto command = NewCommand("SELECT rowid, name, message FROM alerts WHERE rowid > :seen ORDER BY rowid");
      command->Params().FindParam("seen")->SetValue(TVariant(FSeen));
      command->Execute();
      for (const std::vector<TVariant>& row : command->Rows()) {
        // The mark moves before the name is compared and before the callback runs, so rows with
        // other names, and a row whose callback throws, are not read again.
        FSeen = row[0].AsInt64();
        const std::string name = row[1].AsString();
        for (const std::string& listened : EventNames)
          if (listened == name && OnEvent) OnEvent(name, row[2].AsString());
      }
    } catch (const Exception& e) {
      if (OnError) OnError(e);
    }
  }

 private:
  std::unique_ptr<sqlite_test::TSQLiteCommand> NewCommand(const std::string& sql) {
    auto command = std::make_unique<sqlite_test::TSQLiteCommand>();
    command->SetConnection(Connection);
    command->SetSQL(sql);
    return command;
  }
  // Value i goes to parameter i, so values must follow the order of the markers.
  void Run(const std::string& sql, const std::vector<std::string>& values) {
    auto command = NewCommand(sql);
    for (size_t i = 0; i < values.size(); ++i)
      command->Params().GetItem(static_cast<int32_t>(i))->SetValue(TVariant::FromUtf8(values[i]));
    command->Execute();
    // Commits whatever is open on the connection's internal transaction, so a sent event does not
    // stay pending.
    TKxTransaction* transaction = Connection->GetInternalTransaction();
    if (transaction->GetInTransaction()) transaction->Commit();
  }
  int64_t LastRowId() {
    // max is null for an empty table; coalesce turns that into 0, which lies below the first
    // rowid, 1.
    auto command = NewCommand("SELECT coalesce(max(rowid), 0) FROM alerts");
    command->Execute();
    return command->Rows().at(0).at(0).AsInt64();
  }

  // Highest rowid already handled; Poll asks only for rows above it.
  int64_t FSeen = 0;
};

TEST(KxAlerter, EventsReachTheListenedNames) {
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE alerts(name VARCHAR(30), message VARCHAR(100))");
  TTableAlerter sender, listener;
  sender.SetConnection(&s.Connection);
  listener.SetConnection(&s.Connection);
  EXPECT_EQ(listener.Connection, &s.Connection);
  // Becomes row 1. Start then sets the mark to 1, so Poll reads rows 2 to 4 and passes on 2 and 4.
  sender.SendEvent("early", "before start");

  TNames received;
  listener.OnEvent = [&received](const std::string& name, const std::string& message) {
    received.push_back(name + ":" + message);
  };
  EXPECT_FALSE(listener.GetActive());
  EXPECT_EQ(rs_test::ErrorText([&] { listener.Start(); }), "no events to listen for");
  listener.EventNames = {"orders", "stock"};
  listener.Start();
  EXPECT_TRUE(listener.GetActive());
  sender.SendEvent("orders", "new order 7");
  sender.SendEvent("other", "not listened");
  // The apostrophe needs no escaping because the text travels as a parameter.
  sender.SendEvent("stock", "it's low");
  listener.Poll();
  EXPECT_EQ(received, (TNames{"orders:new order 7", "stock:it's low"}));

  listener.Stop();
  EXPECT_FALSE(listener.GetActive());
  // Sending does not depend on the listener; the row is stored, but Poll returns before reading
  // it.
  sender.SendEvent("orders", "while stopped");
  listener.Poll();
  EXPECT_EQ(received.size(), 2u);
}

TEST(KxAlerter, ListeningErrorsReachTheErrorCallback) {
  TGeneratorSetup s;
  s.Database.Exec("CREATE TABLE alerts(name VARCHAR(30), message VARCHAR(100))");
  TTableAlerter listener;
  listener.SetConnection(&s.Connection);
  listener.EventNames = {"orders"};
  listener.Start();
  std::string error;
  listener.OnError = [&error](const Exception& e) { error = e.Message(); };
  // The table must still exist when Start reads its highest rowid, so it is dropped only
  // afterwards.
  s.Database.Exec("DROP TABLE alerts");
  listener.Poll();
  EXPECT_NE(error.find("no such table"), std::string::npos) << error;
}

TEST(KxAlerter, PropertyCodes) {
  TTableAlerter alerter;
  // The base accepts this code in SetProp but refuses it in GetProp below, where the failure text
  // carries the number of the code.
  EXPECT_TRUE(alerter.SetProp(prpAutoCommit, TVariant(true)));
  EXPECT_EQ(rs_test::ErrorText([&] { alerter.SetProp(1061, TVariant(int32_t{1})); }), "1061 (KxAccess)");
  TVariant value;
  EXPECT_EQ(rs_test::ErrorText([&] { alerter.GetProp(prpAutoCommit, value); }), "5 (KxAccess)");
  alerter.SetTransaction(nullptr);
  EXPECT_EQ(alerter.Transaction, nullptr);
}

}  // namespace
}  // namespace kx
