#include "oracle/engine/OraCommand.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/KxProps.h"
#include "OraEngineTestServer.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraEngineServerTest;

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// ---- the carriage-return pre-scan ----

TEST(OraRemoveCR, LineEndsOutsideLiteralsBecomeLineFeeds) {
  struct Case {
    const char* Label;
    std::string In;
    std::string Out;
  };
  const Case cases[] = {
      {"pairs", "select 1\r\nfrom dual\r\n", "select 1\nfrom dual\n"},
      {"lone CR", "select 1\rfrom dual", "select 1\nfrom dual"},
      {"pair in a literal stays", "select 'a\r\nb' from dual", "select 'a\r\nb' from dual"},
      {"pair after a literal", "select 'a'\r\nfrom dual", "select 'a'\nfrom dual"},
      {"q-quote holding a quote", "select q'[it's\r\n]'\r\nx", "select q'[it's\r\n]'\nx"},
      {"national q-quote", "select nQ'!it's\r\n!'\r\nx", "select nQ'!it's\r\n!'\nx"},
      // A delimiter of two and of three bytes: e-acute, U+4E2D.
      {"two-byte delimiter", "select q'\xC3\xA9it's\r\n\xC3\xA9'\r\nx", "select q'\xC3\xA9it's\r\n\xC3\xA9'\nx"},
      {"three-byte delimiter", "select q'\xE4\xB8\xAD'\r\n\xE4\xB8\xAD'\r\nx",
       "select q'\xE4\xB8\xAD'\r\n\xE4\xB8\xAD'\nx"},
      // The delimiter may be a quote; the literal ends at the second "''".
      {"quote delimiter", "select q'''\r\n''\r\nx", "select q'''\r\n''\nx"},
      // Not the word q: "aq" and a plain string, which ends at its quote.
      {"q ending a longer word", "select aq'[it'\r\n", "select aq'[it'\n"},
      // A blank is no delimiter: q and a plain string.
      {"blank after q'", "select q' a'\r\nx", "select q' a'\nx"},
      {"quote in a line comment", "-- it's\r\nselect 'x\r\n'", "-- it's\nselect 'x\r\n'"},
      {"quote in a block comment", "/* it's */\r\nselect 1", "/* it's */\nselect 1"},
      {"quote in a quoted name", "select \"a'b\"\r\nfrom t", "select \"a'b\"\nfrom t"},
      // After a unit's header the encoded body may hold lone quotes.
      {"wrapped body", "create procedure p wrapped\r\na'b\r\nc\r\n", "create procedure p wrapped\na'b\nc\n"},
      {"wrapped type", "create type t oid 'AB' wrapped\r\n'\r\n", "create type t oid 'AB' wrapped\n'\n"},
      // Elsewhere WRAPPED is a word: the literal after it keeps its CR.
      {"wrapped column", "update t set wrapped = 'a\r\nb'\r\n", "update t set wrapped = 'a\r\nb'\n"},
      {"wrapped in a comment", "select -- is wrapped\n'a\r\nb' from dual", "select -- is wrapped\n'a\r\nb' from dual"},
      {"unit called wrapped", "create procedure wrapped is x := 'a\r\nb'\r\n",
       "create procedure wrapped is x := 'a\r\nb'\n"},
      // "/*/" opens a comment; "*/*" opens none.
      {"slash star slash", "/*/ it's */ 'a\r\nb'\r\n", "/*/ it's */ 'a\r\nb'\n"},
      {"star slash star", "/* a */*'a\r\nb'\r\n", "/* a */*'a\r\nb'\n"},
      // A line comment ends at a lone CR, sent as a line feed.
      {"line comment to a lone CR", "x -- it's\r'a\r\nb'\r\n", "x -- it's\n'a\r\nb'\n"},
      {"last character kept", "x\r", "x\r"},
      {"empty", "", ""},
      {"no CR: as it is", "select 'a\nb' -- c\nfrom dual /* d */", "select 'a\nb' -- c\nfrom dual /* d */"},
      // No comment, name or literal can open: the line ends alone change.
      {"plain code", "begin\r  P(:A, :B);\r\rend;\r\n", "begin\n  P(:A, :B);\n\nend;\n"},
      {"plain code, last CR kept", "begin\r\nend;\r", "begin\nend;\r"},
      {"plain code, lone CR", "\r", "\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(OraRemoveCR(c.In), c.Out) << c.Label;
}

TEST(OraRemoveCR, PositionInTheSentTextMapsBackToTheCallersText) {
  // Third line of "select 1\r\nfrom dual\r\nwhere x": the "w" is at 19 in the
  // sent text (two LFs) and at 21 in the caller's (two CR LF pairs).
  const std::string text = "select 1\r\nfrom dual\r\nwhere x";
  int32_t position = 19;
  OraRemoveCR(text, position);
  EXPECT_EQ(position, 21);
  EXPECT_EQ(text[21], 'w');
  int32_t first = 0;
  OraRemoveCR(text, first);
  EXPECT_EQ(first, 0);
}

// ---- the statement kind of an OCI statement type ----

TEST(OraSQLTypeOfStmtType, MapsTheOCIStatementTypes) {
  // OCI statement types: 1 select, 2 update, 3 delete, 4 insert, 5 create,
  // 6 drop, 7 alter, 8 begin, 9 declare, 10 call; the command's kinds are
  // the Oracle 7 function codes (3 insert, 4 select, 5 update, 9 delete,
  // 34 PL/SQL block).
  const struct {
    uint16_t StmtType;
    uint16_t SQLType;
  } cases[] = {{1, 4}, {2, 5}, {3, 9}, {4, 3}, {5, 0}, {6, 0}, {7, 0}, {8, 34}, {9, 34}, {10, 0}, {14, 27}, {15, 27}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(OraSQLTypeOfStmtType(c.StmtType), c.SQLType) << c.StmtType;
}

// ---- properties without a session ----

TEST(OraCommandProps, DefaultsAndSettings) {
  TOCICommand command;
  TVariant v;
  EXPECT_TRUE(command.AutoCommit());
  EXPECT_EQ(command.GetCursorState(), csInactive);
  EXPECT_FALSE(command.GetPrepared());
  EXPECT_TRUE(command.IsValidBatchSQL());
  ASSERT_TRUE(command.GetProp(prpCacheLobs, v));
  EXPECT_TRUE(v.AsBoolean());
  ASSERT_TRUE(command.GetProp(prpRawAsString, v));
  EXPECT_TRUE(v.AsBoolean());
  // The non-blocking mode cannot be switched on.
  ASSERT_TRUE(command.SetProp(prpNonBlocking, TVariant(true)));
  ASSERT_TRUE(command.GetProp(prpNonBlocking, v));
  EXPECT_FALSE(v.AsBoolean());
  ASSERT_TRUE(command.SetProp(prpCommandTimeout, TVariant(int32_t{7})));
  ASSERT_TRUE(command.GetProp(prpCommandTimeout, v));
  EXPECT_EQ(v.AsInt32(), 7);
  EXPECT_THROW(command.SetProp(prpBCDPrecision, TVariant::FromUtf8("x,2")), Exception);
}

TEST(OraCommandProps, PrepareWithoutASessionIsRefused) {
  TOCICommand command;
  command.SetSQL("select 1 from dual");
  EXPECT_EQ(MessageOf([&] { command.Prepare(); }), SSessionNotDefined);
  TOCIConnection connection;
  command.SetConnection(&connection);
  EXPECT_EQ(MessageOf([&] { command.Prepare(); }), SSessionNotConnected);
  EXPECT_EQ(command.GetCursorState(), csInactive);
}

// ---- prepare against the test server ----

class OraCommandServerTest : public TOraEngineServerTest {
 protected:
  std::unique_ptr<TOCIConnection> Connected() {
    auto connection = MakeConnection(ServerText());
    connection->Connect("");
    return connection;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandServerTest, ::testing::Values(THome::Direct), oraenginetest::HomeName);

TEST_P(OraCommandServerTest, PrepareReadsTheKindAndReleaseEndsTheCursor) {
  auto connection = Connected();
  const int32_t contextRefs = connection->GetSvcCtx()->RefCount();
  const struct {
    const char* SQL;
    int32_t SQLType;
  } cases[] = {
      {"select 1 from dual", 4},
      {"insert into t values (:a)", 3},
      {"update t set a = :a", 5},
      {"delete from t", 9},
      {"begin null; end;", 34},
      {"", 0},
  };
  for (const auto& c : cases) {
    TOCICommand command;
    command.SetConnection(connection.get());
    command.SetSQL(c.SQL);
    command.Prepare();
    EXPECT_EQ(command.GetCursorState(), csPrepared) << c.SQL;
    EXPECT_TRUE(command.GetPrepared()) << c.SQL;
    EXPECT_NE(command.OwnCursor()->GetStmtHandle(), nullptr) << c.SQL;
    EXPECT_EQ(command.OwnCursor()->GetStatementMode(), smAllocated) << c.SQL;
    EXPECT_EQ(connection->GetSvcCtx()->RefCount(), contextRefs + 2) << c.SQL;  // command and cursor
    TVariant kind;
    ASSERT_TRUE(command.GetProp(prpSQLType, kind));
    EXPECT_EQ(kind.AsInt32(), c.SQLType) << c.SQL;
    // A second prepare keeps the statement.
    void* handle = command.OwnCursor()->GetStmtHandle();
    command.Prepare();
    EXPECT_EQ(command.OwnCursor()->GetStmtHandle(), handle) << c.SQL;
    command.Unprepare();
    EXPECT_EQ(command.GetCursorState(), csInactive) << c.SQL;
    EXPECT_EQ(command.OwnCursor()->GetStmtHandle(), nullptr) << c.SQL;
    EXPECT_EQ(command.GetSvcCtx(), nullptr) << c.SQL;
    EXPECT_EQ(connection->GetSvcCtx()->RefCount(), contextRefs) << c.SQL;
  }
  connection->Disconnect();
}

TEST_P(OraCommandServerTest, StatementCacheInDirectModeIsAClearError) {
  auto connection = MakeConnection(ServerText());
  connection->SetProp(prpStatementCache, TVariant(true));
  connection->Connect("");
  const int32_t contextRefs = connection->GetSvcCtx()->RefCount();
  TOCICommand command;
  command.SetConnection(connection.get());
  command.SetSQL("select 1 from dual");
  // The command's own switch is off: a plain statement handle.
  command.Prepare();
  EXPECT_EQ(command.OwnCursor()->GetStatementMode(), smAllocated);
  command.Unprepare();
  // Both on: refused, and nothing is held afterwards.
  command.SetProp(prpStatementCache, TVariant(true));
  EXPECT_EQ(MessageOf([&] { command.Prepare(); }), SStmtCacheNotSupportedWithDirect);
  EXPECT_EQ(command.GetCursorState(), csInactive);
  EXPECT_EQ(command.OwnCursor()->GetStmtHandle(), nullptr);
  EXPECT_EQ(command.GetSvcCtx(), nullptr);
  EXPECT_EQ(connection->GetSvcCtx()->RefCount(), contextRefs);
  // The switch off again: the command prepares as before.
  command.SetProp(prpStatementCache, TVariant(false));
  command.Prepare();
  EXPECT_TRUE(command.GetPrepared());
  command.Unprepare();
  connection->Disconnect();
}

TEST_P(OraCommandServerTest, ChangingTheConnectionOrDisconnectingClosesTheCursor) {
  auto connection = Connected();
  auto command = std::make_unique<TOCICommand>();
  command->SetConnection(connection.get());
  command->SetSQL("select 1 from dual");
  command->Prepare();
  command->SetConnection(nullptr);
  EXPECT_EQ(command->GetCursorState(), csInactive);
  EXPECT_EQ(command->OwnCursor()->GetStmtHandle(), nullptr);
  // A prepared command destroyed before its connection leaves nothing.
  command->SetConnection(connection.get());
  command->Prepare();
  command.reset();
  connection->Disconnect();
}

}  // namespace
}  // namespace kx
