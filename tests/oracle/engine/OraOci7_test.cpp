// The Oracle 7.3 call style against the test server, on both roads to it:
// the 7.3 stand-in client library (a home that offers that style only) and
// the 19.3 stand-in with prpUseOCI7.  What this style does its own way: the
// describe table, binds and defines on cursor data areas, LONG values in
// pieces, errors and their texts, ROWIDs from the data area, the
// transaction and break calls on the logon data area, sharing a logon data
// area (also with an OCI 8 session, either way), and procedures described
// by odessp.  The shared command, fetch, REF cursor and record-set tables
// run in this style too, and on a third road: an OCI 8 session of the 19.3
// stand-in with a server that reports release 7.3.4 (home Server73).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OraCommandTestSupport.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraProps.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraTransaction.h"

namespace kx {
namespace {

using oraenginetest::OutcomeOf;
using oraenginetest::THome;
using oraenginetest::TOraCommandServerTest;
using oraenginetest::TOutcome;

// 2024-02-29 13:14:15 as days since 1899-12-30 (Python's datetime: 45351
// days and 47655 seconds).
constexpr double kLeapDayTime = 45351 + 47655.0 / 86400;

class OraOci7Test : public TOraCommandServerTest {
 protected:
  void SetUp() override {
    TOraCommandServerTest::SetUp();
    Connection = Connected();
  }
  void TearDown() override {
    Sets.clear();
    if (Connection) Connection->Disconnect();
    Connection.reset();
    TOraCommandServerTest::TearDown();
  }
  TOraParamDesc& Param(TOCICommand& command, const std::string& name, uint16_t dataType, TParamDirection direction,
                       int32_t size = 0) {
    auto& param = static_cast<TOraParamDesc&>(*command.Params().ParamByName(name));
    param.SetDataType(dataType);
    param.SetParamType(direction);
    if (size > 0) param.SetSize(size);
    return param;
  }
  TOCIRecordSet& NewSet(const std::string& sql) {
    std::unique_ptr<TKxRecordSet> made = Connection->GetRecordSetClass()();
    Sets.emplace_back(static_cast<TOCIRecordSet*>(made.release()));
    TOCIRecordSet& set = *Sets.back();
    set.SetConnection(Connection.get());
    set.SetSQL(sql);
    set.SetProp(prpFetchAll, TVariant(true));
    return set;
  }
  static std::vector<uint8_t*> Records(TOCIRecordSet& set) {
    std::vector<uint8_t*> records;
    for (PItemHeader item = set.FirstItem; item; item = item->Next)
      records.push_back(TBlockManager::GetRecordBuffer(item));
    return records;
  }
  static std::string BlobText(TOCIRecordSet& set, const char* field, uint8_t* record) {
    TBlob* blob = set.GetBlob(set.FieldByName(field), record);
    return blob ? blob->GetAsString() : std::string("(no blob)");
  }
  void Recreate(const std::string& table, const std::string& columns) {
    OutcomeOf([&] { Run(*Connection, "drop table " + table); });
    Run(*Connection, "create table " + table + " (" + columns + ")");
  }
  static std::string Pattern(size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
  }

  std::unique_ptr<TOCIConnection> Connection;
  std::vector<std::unique_ptr<TOCIRecordSet>> Sets;
};

INSTANTIATE_TEST_SUITE_P(Homes, OraOci7Test, ::testing::Values(THome::Client73, THome::UseOCI7),
                         oraenginetest::HomeName);

TEST_P(OraOci7Test, TheSessionUsesTheOracle7Style) {
  EXPECT_EQ(Connection->GetCallStyle(), TOCICallStyle::OCI73);
  EXPECT_EQ(Connection->GetCallStyleCommand(), TOCICallStyle::OCI73);
  EXPECT_NE(Connection->GetLDA(), nullptr);
  // The 7.3 home offers that style alone; the 19.3 one both.
  const TOCICallStyleSet flags = Home()->Flags;
  EXPECT_TRUE(HasCallStyle(flags, TOCICallStyle::OCI73));
  EXPECT_EQ(HasCallStyle(flags, TOCICallStyle::OCI80), GetParam() == THome::UseOCI7);
  // The version comes from the product table (the test server's row), the
  // longest string from the style.
  EXPECT_EQ(Connection->GetServerVersion(), "19.0.0.0.0");
  EXPECT_EQ(Connection->GetServerVersionFull(), "Oracle Database 19c Enterprise Edition19.0.0.0.0");
  EXPECT_EQ(Connection->GetServerVersionNumber(), 19000);
  EXPECT_EQ(Connection->GetMaxStringSize(), 2000);
  // Non-blocking mode on and off, a break with nothing running, a ping.
  EXPECT_EQ(OutcomeOf([&] { Connection->SetNonBlocking(true); }).Message, "(no error)");
  EXPECT_EQ(OutcomeOf([&] { Connection->SetNonBlocking(false); }).Message, "(no error)");
  EXPECT_EQ(OutcomeOf([&] { Connection->BreakExec(); }).Message, "(no error)");
  EXPECT_EQ(OutcomeOf([&] { Connection->Ping(); }).Message, "(no error)");
  EXPECT_EQ(Integers(*Connection, "select 7 from dual"), std::vector<int32_t>{7});
}

TEST_P(OraOci7Test, EveryMappedColumnTypeIsDescribedAndRead) {
  // The describe's table for the Oracle 7 types, and each value read back.
  const std::string t = Table("o7_types");
  Recreate(t, "v varchar2(10), c char(5), i number(5), d number(10,2), f number, dt date, r raw(4), l long");
  Run(*Connection, "insert into " + t +
                       " values ('abc', 'xy', 12345, 123.45, 0.5, to_date('2024-02-29 13:14:15', "
                       "'YYYY-MM-DD HH24:MI:SS'), hextoraw('0A0B0C0D'), 'long text')");
  TOCIRecordSet& set = NewSet("select v, c, i, d, f, dt, r, l, rowid rid from " + t);
  set.Open();
  const struct {
    const char* Name;
    uint16_t DataType;
    uint16_t SubDataType;
    uint16_t Length;
    uint16_t Scale;
    int32_t Size;
  } columns[] = {
      {"V", dtString, dtString, 10, 0, 13},
      {"C", dtString, dtFixedChar, 5, 0, 8},
      // NUMBER as its text: the digits, sign and point (and zeros after the
      // point of a scale beyond the precision); without precision, the
      // widest text the server writes and a minus sign.
      {"I", dtString, dtNumber, 7, 0, 10},
      {"D", dtString, dtNumber, 12, 2, 15},
      {"F", dtString, dtNumberFloating, 65, 39, 68},
      {"DT", dtDateTime, 0, 0, 0, 7},
      // RAW as text by default (prpRawAsString): two digits a byte.
      {"R", dtString, 0, 8, 0, 11},
      {"L", dtMemo, 0, 0, 0, 8},
      {"RID", dtString, dtRowId, 18, 0, 21},
  };
  ASSERT_EQ(set.Fields->Count(), static_cast<int32_t>(std::size(columns)));
  for (const auto& c : columns) {
    SCOPED_TRACE(c.Name);
    auto* field = static_cast<TOCIFieldDesc*>(set.FieldByName(c.Name));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->DataType, c.DataType);
    EXPECT_EQ(field->SubDataType, c.SubDataType);
    EXPECT_EQ(field->Length, c.Length);
    EXPECT_EQ(field->Scale, c.Scale);
    EXPECT_EQ(field->Size, c.Size);
  }
  EXPECT_TRUE(static_cast<TOCIFieldDesc*>(set.FieldByName("C"))->Fixed);
  const auto records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  auto value = [&](const char* name) {
    TVariant v;
    set.GetFieldAsVariant(set.FieldByName(name), records[0], v);
    return v;
  };
  EXPECT_EQ(value("V").AsString(), "abc");
  EXPECT_EQ(value("C").AsString().substr(0, 2), "xy");
  EXPECT_EQ(value("I").AsString(), "12345");
  EXPECT_EQ(value("D").AsString(), "123.45");
  EXPECT_EQ(value("F").AsString(), ".5");
  EXPECT_NEAR(value("DT").AsDouble(), kLeapDayTime, 1e-9);
  EXPECT_EQ(value("R").AsString(), "0A0B0C0D");
  EXPECT_EQ(BlobText(set, "L", records[0]), "long text");
  EXPECT_EQ(value("RID").AsString().size(), 18u);
  set.Close();
  // A type the Oracle 7 interface does not know.
  TOCIRecordSet& newer = NewSet("select systimestamp from dual");
  EXPECT_EQ(OutcomeOf([&] { newer.Open(); }).Message, "Data type is not supported");
  Run(*Connection, "drop table " + t);
}

TEST_P(OraOci7Test, ACursorWithoutItsDataAreaIsRefused) {
  // A cursor handed to a command starts the count from its data area's:
  // one without a data area has none to give, and is refused naming the
  // style; the command keeps its own cursor.
  TSharedRef<TOraCursor> cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
  cursor->Init(Connection->GetSvcCtx(), TOCICallStyle::OCI73);
  auto reader = std::make_unique<TOCICommand>();
  reader->SetConnection(Connection.get());
  EXPECT_EQ(OutcomeOf([&] { reader->SetCursor(cursor.Get()); }).Message, SRefCursorOCI73);
  EXPECT_EQ(reader->GetCursor(), reader->OwnCursor());
}

TEST_P(OraOci7Test, DmlWithBindsReportsKindsAndRows) {
  // Binds by name of each kind the style exchanges; the SQL function codes
  // and row counts come from the cursor data area.
  const std::string t = Table("o7_dml");
  Recreate(t, "n number(9), s varchar2(20), f number, d date");
  for (int32_t i = 1; i <= 3; ++i) {
    auto insert = Command(*Connection, "insert into " + t + " values (:n, :s, :f, :d)");
    Param(*insert, "n", dtInt32, pdInput).SetValue(TVariant(i));
    Param(*insert, "s", dtString, pdInput, 20).SetValue(TVariant::FromUtf8("row " + std::to_string(i)));
    Param(*insert, "f", dtFloat, pdInput).SetValue(TVariant(i + 0.25));
    Param(*insert, "d", dtDateTime, pdInput).SetValue(TVariant::FromDate(kLeapDayTime + i));
    insert->Execute();
    TVariant kind;
    insert->GetProp(prpSQLType, kind);
    EXPECT_EQ(kind.AsInt32(), 3);
  }
  const struct {
    std::string SQL;
    int32_t SQLType;
    int32_t Rows;
  } cases[] = {
      {"update " + t + " set s = 'two' where n >= 2", 5, 2},
      {"delete from " + t + " where n = 3", 9, 1},
      {"begin null; end;", 34, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    auto command = Command(*Connection, c.SQL);
    command->Execute();
    TVariant kind;
    TVariant rows;
    command->GetProp(prpSQLType, kind);
    command->GetProp(prpRowsProcessedOra, rows);
    EXPECT_EQ(kind.AsInt32(), c.SQLType);
    EXPECT_EQ(rows.AsInt32(), c.Rows);
  }
  TOCIRecordSet& set = NewSet("select n, s, f, d from " + t + " order by n");
  set.Open();
  const auto records = Records(set);
  ASSERT_EQ(records.size(), 2u);
  const char* texts[] = {"row 1", "two"};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    TVariant n, s, f, d;
    set.GetFieldAsVariant(set.FieldByName("N"), records[i], n);
    set.GetFieldAsVariant(set.FieldByName("S"), records[i], s);
    set.GetFieldAsVariant(set.FieldByName("F"), records[i], f);
    set.GetFieldAsVariant(set.FieldByName("D"), records[i], d);
    EXPECT_EQ(n.AsInt32(), static_cast<int32_t>(i + 1));
    EXPECT_EQ(s.AsString(), texts[i]);
    // A NUMBER reads as its text in this style.
    EXPECT_EQ(f.AsString(), std::to_string(i + 1) + ".25");
    EXPECT_NEAR(d.AsDouble(), kLeapDayTime + static_cast<double>(i + 1), 1e-9);
  }
  set.Close();
  Run(*Connection, "drop table " + t);
}

TEST_P(OraOci7Test, PlsqlBlockWithInAndOutBinds) {
  auto command = Command(*Connection, "begin :o := :i * 2; :u := upper(:t); :nothing := null; :io := :io || '!'; end;");
  Param(*command, "i", dtInt32, pdInput).SetValue(TVariant(int32_t{21}));
  Param(*command, "o", dtInt32, pdOutput);
  Param(*command, "t", dtString, pdInput, 10).SetValue(TVariant::FromUtf8("abc"));
  // Exactly as long as its buffer: the terminator still fits.
  Param(*command, "u", dtString, pdOutput, 3);
  Param(*command, "nothing", dtString, pdOutput, 5);
  Param(*command, "io", dtString, pdInputOutput, 20).SetValue(TVariant::FromUtf8("hey"));
  command->Execute();
  EXPECT_EQ(command->Params().ParamByName("io")->GetValue().AsString(), "hey!");
  EXPECT_EQ(command->Params().ParamByName("o")->GetValue().AsInt32(), 42);
  EXPECT_EQ(command->Params().ParamByName("u")->GetValue().AsString(), "ABC");
  EXPECT_TRUE(command->Params().ParamByName("nothing")->GetNull());
}

TEST_P(OraOci7Test, LongValuesTravelInPieces) {
  // In: a LONG larger than a piece, one in three pieces, an empty one; a
  // LONG RAW.  Out of a block: a LONG in pieces.  Read back: two LONG
  // columns in one row, each in pieces of the blob's piece size, and an
  // empty LONG as NULL without pieces.
  const std::string t = Table("o7_long");
  const std::string raw = Table("o7_lraw");
  Recreate(t, "id number(9), l long");
  Recreate(raw, "id number(9), b long raw");
  const std::string big = Pattern(150000);
  const std::string binary = Pattern(70000);
  auto insert = [&](const std::string& table, int32_t id, uint16_t dataType, const std::vector<std::string>& parts) {
    auto command = Command(*Connection, "insert into " + table + " values (" + std::to_string(id) + ", :v)");
    TOraParamDesc& v = Param(*command, "v", dataType, pdInput);
    v.AllocBuffer();
    TBlob* blob = v.GetAsBlob();
    ASSERT_NE(blob, nullptr);
    for (const std::string& part : parts) blob->Write(blob->GetSize(), static_cast<uint32_t>(part.size()), part.data());
    if (parts.empty()) v.SetNull(true);
    command->Execute();
  };
  insert(t, 1, dtMemo, {big});
  insert(t, 2, dtMemo, {"first piece, ", "second piece, ", "third piece"});
  insert(t, 3, dtMemo, {});
  // Empty, not null: one empty last piece; the server keeps it as NULL.
  insert(t, 4, dtMemo, {""});
  insert(raw, 1, dtBlob, {binary});
  insert(raw, 2, dtBlob, {"raw"});
  insert(raw, 3, dtBlob, {"x"});
  insert(raw, 4, dtBlob, {"y"});

  TOCIRecordSet& set = NewSet("select a.id, a.l, b.b from " + t + " a, " + raw + " b where a.id = b.id order by a.id");
  set.Open();
  const auto records = Records(set);
  ASSERT_EQ(records.size(), 4u);
  const std::string longs[] = {big, "first piece, second piece, third piece", "", ""};
  const std::string raws[] = {binary, "raw", "x", "y"};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(BlobText(set, "L", records[i]), longs[i]);
    EXPECT_EQ(BlobText(set, "B", records[i]), raws[i]);
  }
  // 150000 bytes: 65502 + 65502 + 18996, the last piece shrunk.
  std::vector<int32_t> sizes;
  for (PPieceHeader p = set.GetBlob(set.FieldByName("L"), records[0])->FirstPiece(); p; p = p->Next)
    sizes.push_back(p->Size);
  EXPECT_EQ(sizes, std::vector<int32_t>({65502, 65502, 18996}));
  EXPECT_EQ(set.GetBlob(set.FieldByName("L"), records[2])->FirstPiece(), nullptr);
  EXPECT_TRUE(set.GetNull(set.FieldByName("L"), records[2]));
  EXPECT_FALSE(set.GetNull(set.FieldByName("L"), records[1]));
  set.Close();

  // Out of a block, within what a PL/SQL LONG holds.
  auto block = Command(*Connection, "begin select substr(l, 1, 30000) into :o from " + t + " where id = 1; end;");
  Param(*block, "o", dtMemo, pdOutput);
  block->Execute();
  TBlob* out = static_cast<TOraParamDesc*>(block->Params().ParamByName("o"))->GetAsBlob();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetAsString(), big.substr(0, 30000));
  Run(*Connection, "drop table " + t);
  Run(*Connection, "drop table " + raw);
}

TEST_P(OraOci7Test, CommitAndRollbackOnTheLogonDataArea) {
  auto other = Connected();
  const std::string t = Table("o7_tx");
  Recreate(t, "n number(9)");
  Connection->AutoCommit = false;
  Run(*Connection, "insert into " + t + " values (1)");
  EXPECT_EQ(Integers(*other, "select count(*) from " + t), std::vector<int32_t>{0});
  Connection->GetInternalTransaction()->Rollback();
  EXPECT_EQ(Integers(*Connection, "select count(*) from " + t), std::vector<int32_t>{0});
  Run(*Connection, "insert into " + t + " values (2)");
  Connection->GetInternalTransaction()->Commit();
  EXPECT_EQ(Integers(*other, "select n from " + t), std::vector<int32_t>{2});
  // Auto-commit: a commit call after the statement.
  Connection->AutoCommit = true;
  Run(*Connection, "insert into " + t + " values (3)");
  EXPECT_EQ(Integers(*other, "select count(*) from " + t), std::vector<int32_t>{2});
  Run(*Connection, "drop table " + t);
  other->Disconnect();
}

TEST_P(OraOci7Test, ErrorsCarryTheirCodeTextAndPosition) {
  // The code and text come from the cursor data area and oerhms; the
  // parse error offset from the data area.
  const std::string t = Table("o7_err");
  Recreate(t, "n number(9) not null");
  const struct {
    std::string SQL;
    int32_t Code;
    std::string Text;
  } cases[] = {
      {"select * from no_such_table_o7", 942, "ORA-00942: table or view does not exist"},
      {"insert into " + t + " values (null)", 1400, "ORA-01400: cannot insert NULL into"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    auto command = Command(*Connection, c.SQL);
    const TOutcome outcome = OutcomeOf([&] { command->Execute(); });
    EXPECT_EQ(outcome.Code, c.Code);
    EXPECT_EQ(outcome.Message.substr(0, c.Text.size()), c.Text);
    EXPECT_EQ(Connection->GetLastError(), c.Code);
  }
  auto missing = Command(*Connection, "select * from no_such_table_o7");
  OutcomeOf([&] { missing->Prepare(); });
  EXPECT_EQ(missing->ParseErrorOffset(), 14);
  // The session goes on.
  EXPECT_EQ(Integers(*Connection, "select 1 from dual"), std::vector<int32_t>{1});
  Run(*Connection, "drop table " + t);
}

TEST_P(OraOci7Test, RowIdOfTheLastRowComesFromTheDataArea) {
  const std::string t = Table("o7_rowid");
  Recreate(t, "n number(9)");
  auto insert = Command(*Connection, "insert into " + t + " values (5)");
  insert->SetProp(prpReturnRowId, TVariant(true));
  insert->Execute();
  const std::string rowid = insert->LastRowId();
  EXPECT_EQ(rowid.size(), 18u);
  TOCIRecordSet& set = NewSet("select rowid rid from " + t);
  set.Open();
  const auto records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  TVariant read;
  set.GetFieldAsVariant(set.FieldByName("RID"), records[0], read);
  EXPECT_EQ(read.AsString(), rowid);
  set.Close();
  Run(*Connection, "drop table " + t);
}

TEST_P(OraOci7Test, ABreakEndsALongCallFromAnotherThread) {
  auto command = Command(*Connection, "BEGIN DBMS_SESSION.SLEEP(30); END;");
  std::string breakFailure;
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    breakFailure = OutcomeOf([&] { Connection->BreakExec(); }).Message;
  });
  const TOutcome outcome = OutcomeOf([&] { command->Execute(); });
  breaker.join();
  EXPECT_EQ(breakFailure, "(no error)");
  EXPECT_EQ(outcome.Code, 1013) << outcome.Message;
  EXPECT_EQ(Integers(*Connection, "select 3 from dual"), std::vector<int32_t>{3});
}

TEST_P(OraOci7Test, AnotherConnectionSharesTheLogonDataArea) {
  // AssignConnect shares the service context and the logon data area; the
  // borrower's disconnect leaves the owner's session alone.
  TOCIConnection borrower;
  borrower.AssignConnect(Connection.get());
  EXPECT_TRUE(borrower.GetConnected());
  EXPECT_EQ(borrower.GetLDA(), Connection->GetLDA());
  EXPECT_EQ(borrower.GetCallStyle(), TOCICallStyle::OCI73);
  EXPECT_EQ(Integers(borrower, "select 11 from dual"), std::vector<int32_t>{11});
  borrower.Disconnect();
  EXPECT_EQ(Integers(*Connection, "select 12 from dual"), std::vector<int32_t>{12});
  // SetLDA on a connection of the style: the area of another session.
  auto other = MakeConnection(ServerText());
  other->SetProp(prpUseOCI7, TVariant(true));
  other->SetLDA(Connection->GetLDA());
  EXPECT_TRUE(other->GetConnected());
  EXPECT_EQ(Integers(*other, "select 13 from dual"), std::vector<int32_t>{13});
  other->SetLDA(nullptr);
  EXPECT_FALSE(other->GetConnected());
  EXPECT_EQ(Integers(*Connection, "select 14 from dual"), std::vector<int32_t>{14});
}

TEST_P(OraOci7Test, AnOci8SessionAndAnOracle7LogonLendEachOtherTheirSession) {
  if (GetParam() != THome::UseOCI7) GTEST_SKIP() << "the 7.3 client has no OCI 8 calls";
  const std::string t = Table("o7_lent");
  Recreate(t, "n number(9)");
  // A row one connection leaves uncommitted and the other sees: both run
  // on one session.  The writer's rollback takes it back.
  auto oneSession = [&](TOCIConnection& writer, TOCIConnection& reader, int32_t value) {
    writer.AutoCommit = false;
    Run(writer, "insert into " + t + " values (" + std::to_string(value) + ")");
    EXPECT_EQ(Integers(reader, "select n from " + t), std::vector<int32_t>{value});
    writer.GetInternalTransaction()->Rollback();
    EXPECT_EQ(Integers(reader, "select n from " + t), std::vector<int32_t>{});
  };
  // One way: the logon data area of an OCI 8 session (OCISvcCtxToLda),
  // taken by a connection of the Oracle 7 style, whose statements run
  // through the Oracle 7 calls on that session.
  auto owner = MakeConnection(ServerText());
  owner->SetProp(prpUseOCI7, TVariant(false));
  owner->Connect("");
  ASSERT_EQ(owner->GetCallStyle(), TOCICallStyle::OCI80);
  auto borrower = MakeConnection(ServerText());
  borrower->SetLDA(owner->GetLDA());
  EXPECT_TRUE(borrower->GetConnected());
  EXPECT_EQ(borrower->GetCallStyleCommand(), TOCICallStyle::OCI73);
  oneSession(*borrower, *owner, 21);
  borrower->SetLDA(nullptr);
  EXPECT_FALSE(borrower->GetConnected());
  owner->Disconnect();
  // And back: the area of an Oracle 7 logon (olog) taken by a connection of
  // the OCI 8 style, which runs its statements on that session through the
  // service context OCILdaToSvcCtx gives.
  auto taker = MakeConnection(ServerText());
  taker->SetProp(prpUseOCI7, TVariant(false));
  taker->SetCallStyle(TOCICallStyle::OCI80);
  taker->SetLDA(Connection->GetLDA());
  EXPECT_TRUE(taker->GetConnected());
  EXPECT_EQ(taker->GetCallStyleCommand(), TOCICallStyle::OCI80);
  oneSession(*Connection, *taker, 22);
  taker->SetLDA(nullptr);
  EXPECT_FALSE(taker->GetConnected());
  Connection->AutoCommit = true;
  Run(*Connection, "drop table " + t);
}

TEST_P(OraOci7Test, AProcedureIsDescribedByOdessp) {
  // The call of a procedure by name: its arguments come from odessp on the
  // session's logon data area, in order, with their directions; the call
  // runs.
  const std::string proc = Table("o7_proc");
  Run(*Connection, "create or replace procedure " + proc +
                       " (a in number, b out number, c in out varchar2) is begin b := a + 1; c := c || '!'; end;");
  auto command = std::make_unique<TOCICommand>();
  command->SetConnection(Connection.get());
  EXPECT_EQ(command->CreateProcCall(proc, true), "begin\r  " + proc + "(:A, :B, :C);\rend;");
  ASSERT_EQ(command->Params().Count(), 3);
  const struct {
    const char* Name;
    TParamDirection Direction;
  } expected[] = {{"A", pdInput}, {"B", pdOutput}, {"C", pdInputOutput}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(command->Params().GetItem(i)->GetName(), expected[i].Name);
    EXPECT_EQ(command->Params().GetItem(i)->GetParamType(), expected[i].Direction);
  }
  command->Params().ParamByName("A")->SetValue(TVariant(int32_t{41}));
  // The describe gives a text argument no length: the caller sizes it.
  command->Params().ParamByName("C")->SetSize(20);
  command->Params().ParamByName("C")->SetValue(TVariant::FromUtf8("hey"));
  command->Execute();
  EXPECT_EQ(command->Params().ParamByName("B")->GetValue().AsInt32(), 42);
  EXPECT_EQ(command->Params().ParamByName("C")->GetValue().AsString(), "hey!");
  auto other = std::make_unique<TOCICommand>();
  other->SetConnection(Connection.get());
  // The describe's own error: DBMS_DESCRIBE's "object does not exist".
  EXPECT_EQ(OutcomeOf([&] { other->CreateProcCall(Table("o7_no_such_proc"), true); }).Code, 6564);
  Run(*Connection, "drop procedure " + proc);
}

TEST_P(OraOci7Test, IndexByTablesTravelWithStrides) {
  // A PL/SQL index-by table bound through obindps with its strides: in,
  // and in out with the count the server returns.
  const std::string pk = Table("o7_tables");
  Run(*Connection, "create or replace package " + pk +
                       " as type nums is table of number index by binary_integer;"
                       " procedure total(a in nums, s out number, n out number);"
                       " procedure doubled(a in out nums); end;");
  Run(*Connection, "create or replace package body " + pk +
                       " as procedure total(a in nums, s out number, n out number) is begin s := 0; n := a.count;"
                       " for i in 1 .. a.count loop s := s + a(i); end loop; end;"
                       " procedure doubled(a in out nums) is begin for i in 1 .. a.count loop a(i) := a(i) * 2;"
                       " end loop; end; end;");
  auto total = std::make_unique<TOCICommand>();
  total->SetConnection(Connection.get());
  total->CreateProcCall(pk + ".total", true);
  auto& a = static_cast<TOraParamDesc&>(*total->Params().ParamByName("A"));
  ASSERT_TRUE(a.GetIsTable());
  a.SetArraySize(3);
  for (int32_t i = 0; i < 3; ++i) a.SetItemAsFloat(i, 1.5 * (i + 1));
  total->Execute();
  EXPECT_DOUBLE_EQ(total->Params().ParamByName("S")->GetValue().AsDouble(), 9.0);
  EXPECT_EQ(total->Params().ParamByName("N")->GetValue().AsInt32(), 3);

  auto doubled = std::make_unique<TOCICommand>();
  doubled->SetConnection(Connection.get());
  doubled->CreateProcCall(pk + ".doubled", true);
  auto& d = static_cast<TOraParamDesc&>(*doubled->Params().ParamByName("A"));
  d.SetArraySize(4);
  for (int32_t i = 0; i < 4; ++i) d.SetItemAsFloat(i, i + 1);
  doubled->Execute();
  EXPECT_EQ(d.GetTableLength(), 4u);
  for (int32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(d.GetItemAsFloat(i), 2.0 * (i + 1)) << i;
  Run(*Connection, "drop package " + pk);
}

}  // namespace
}  // namespace kx
