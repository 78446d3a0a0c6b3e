// The Oracle command through a client library's statement cache: the
// client-library home on the stand-in client 19.3, whose OCIStmtPrepare2
// and OCIStmtRelease keep released statements per session
// (tests/oracle/standin/DirectStandIn.cpp).  What the server parses is read
// from its event log: a call 94 with the parse option (0x01) is a parse.
#include <gtest/gtest.h>

#include <charconv>
#include <dlfcn.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "../standin/StandInControls.h"
#include "OraEngineTestServer.h"
#include "engine/KxProps.h"
#include "oracle/engine/OraCommand.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraEngineServerTest;
using tnsserver::IsEventLine;

// The call 94 option that carries the statement text to parse.
constexpr uint32_t kParseOption = 0x01;

// The Oracle code of the error `action` raises: -1 for none, 0 for an
// error without a code.
int32_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EOraError& e) {
    return e.ErrorCode;
  } catch (const Exception&) {
    return 0;
  }
  return -1;
}

// Parse calls in the server's log so far.
int CountParses(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (!IsEventLine(line, "call") || line.find(" kind=execute ") == std::string::npos) continue;
    const size_t at = line.find(" options=0x");
    if (at == std::string::npos) continue;
    const char* begin = line.data() + at + 11;
    uint32_t options = 0;
    std::from_chars(begin, line.data() + line.size(), options, 16);
    if (options & kParseOption) ++count;
  }
  return count;
}

class OraCommandCacheTest : public TOraEngineServerTest {
 protected:
  // A connection with the statement cache of `size` statements.
  std::unique_ptr<TOCIConnection> Connected(int32_t size) {
    auto connection = MakeConnection(ServerText());
    connection->SetProp(prpStatementCache, TVariant(true));
    connection->SetProp(prpStatementCacheSize, TVariant(size));
    connection->Connect("");
    return connection;
  }
  std::string Table(const std::string& stem) const { return stem + "_cache_" + Case().Label; }
  std::unique_ptr<TOCICommand> Command(TOCIConnection& connection, const std::string& sql, bool cached = true) {
    auto command = std::make_unique<TOCICommand>();
    command->SetConnection(&connection);
    command->SetProp(prpStatementCache, TVariant(cached));
    command->SetSQL(sql);
    return command;
  }
  // Prepares, executes and releases `sql`; the handle it ran on.
  void* Run(TOCIConnection& connection, const std::string& sql, bool cached = true) {
    auto command = Command(connection, sql, cached);
    command->Prepare();
    void* handle = command->OwnCursor()->GetStmtHandle();
    command->Execute();
    command->Unprepare();
    return handle;
  }
  // A one-row query's first column as a 32-bit integer.
  int32_t QueryInt(TOCICommand& command) {
    command.Prepare();
    TOCIFieldDesc field(TDataTypeTraits::Base());
    field.DataType = dtInt32;
    field.Size = 4;
    field.ActualFieldNo = 1;
    int32_t value = -1;
    int16_t indicator = -1;
    command.DefineData(field, &value, &indicator, nullptr, 0, 0, 0);
    EXPECT_EQ(command.Fetch(1), 1);
    command.Unprepare();
    return indicator == 0 ? value : -1;
  }
  // A one-row query's first column as text.
  std::string QueryText(TOCICommand& command) {
    command.Prepare();
    TOCIFieldDesc field(TDataTypeTraits::Base());
    field.DataType = dtString;
    field.Size = 20;
    field.Length = 20;
    field.ActualFieldNo = 1;
    char value[24] = {};
    int16_t indicator = -1;
    uint16_t length = 0;
    command.DefineData(field, value, &indicator, &length, 0, 0, 0);
    try {
      EXPECT_EQ(command.Fetch(1), 1);
    } catch (...) {
      command.Unprepare();
      throw;
    }
    command.Unprepare();
    return indicator == 0 ? std::string(value, length) : "(null)";
  }
  int Parses() const { return CountParses(Server->Log()); }
  TStandInStmtCacheCounts Counts() const {
    TStandInStmtCacheCounts counts;
    void* library = dlopen(Case().Library, RTLD_LAZY | RTLD_NOLOAD);
    auto proc = library ? reinterpret_cast<TStandInStmtCacheCountsProc>(dlsym(library, "StandInStmtCacheCounts"))
                        : nullptr;
    if (proc) proc(&counts);
    if (library) dlclose(library);
    return counts;
  }
  int64_t CachedStatements(TOCIConnection& connection) const {
    void* library = dlopen(Case().Library, RTLD_LAZY | RTLD_NOLOAD);
    auto proc = library ? reinterpret_cast<TStandInCachedStatementsProc>(dlsym(library, "StandInCachedStatements"))
                        : nullptr;
    const int64_t count = proc ? proc(connection.GetSvcCtx()->Handle) : -2;
    if (library) dlclose(library);
    return count;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandCacheTest, ::testing::Values(THome::Client19), oraenginetest::HomeName);

TEST_P(OraCommandCacheTest, ASecondPrepareOfTheSameTextIsAHitWithoutANewParse) {
  auto connection = Connected(4);
  const std::string t = Table("hit");
  Run(*connection, "create table " + t + " (n number)");
  const std::string insert = "insert into " + t + " values (7)";
  const int before = Parses();
  void* first = Run(*connection, insert);
  EXPECT_EQ(Parses(), before + 1);
  EXPECT_EQ(CachedStatements(*connection), 2);
  const TStandInStmtCacheCounts counts = Counts();
  void* second = Run(*connection, insert);
  EXPECT_EQ(second, first);
  EXPECT_EQ(Parses(), before + 1) << "the cached statement was parsed again";
  EXPECT_EQ(Counts().Hits, counts.Hits + 1);
  auto count = Command(*connection, "select count(*) from " + t);
  EXPECT_EQ(QueryInt(*count), 2);
  Run(*connection, "drop table " + t);
  connection->Disconnect();
}

TEST_P(OraCommandCacheTest, TheCacheSizeIsHonouredLeastRecentlyUsedFirst) {
  auto connection = Connected(2);
  const std::string texts[] = {"select 1 from dual", "select 2 from dual", "select 3 from dual"};
  for (const std::string& text : texts) Run(*connection, text);
  EXPECT_EQ(CachedStatements(*connection), 2);
  // The first went for the third; the third is still there.
  int before = Parses();
  Run(*connection, texts[2]);
  EXPECT_EQ(Parses(), before);
  Run(*connection, texts[0]);
  EXPECT_EQ(Parses(), before + 1);
  // That pushed out the second, the least recently used.
  before = Parses();
  Run(*connection, texts[1]);
  EXPECT_EQ(Parses(), before + 1);
  EXPECT_EQ(CachedStatements(*connection), 2);
  connection->Disconnect();
}

TEST_P(OraCommandCacheTest, ACommandThatDoesNotCacheReleasesWithoutKeeping) {
  auto connection = Connected(4);
  const std::string text = "select 11 from dual";
  const struct {
    const char* Label;
    bool CommandCache;
    bool Fails;
  } cases[] = {
      {"the command's property off", false, false},
      {"a failed execution", true, true},
  };
  for (const auto& c : cases) {
    const std::string sql = c.Fails ? "insert into no_such_table_in_cache values (1)" : text;
    const TStandInStmtCacheCounts counts = Counts();
    auto command = Command(*connection, sql, c.CommandCache);
    command->Prepare();
    EXPECT_EQ(command->OwnCursor()->GetStatementMode(), smCached) << c.Label;
    EXPECT_EQ(ErrorCodeOf([&] { command->Execute(); }), c.Fails ? 942 : -1) << c.Label;
    command->Unprepare();
    EXPECT_EQ(Counts().ReleasedDeleted, counts.ReleasedDeleted + 1) << c.Label;
    EXPECT_EQ(Counts().Cached, counts.Cached) << c.Label;
    EXPECT_EQ(CachedStatements(*connection), 0) << c.Label;
    const int before = Parses();
    if (!c.Fails) Run(*connection, sql, c.CommandCache);
    EXPECT_EQ(Parses(), before + (c.Fails ? 0 : 1)) << c.Label;
  }
  connection->Disconnect();
}

TEST_P(OraCommandCacheTest, TwoCommandsNeverShareACachedStatement) {
  auto connection = Connected(4);
  const std::string text = "select 5 from dual";
  Run(*connection, text);
  auto a = Command(*connection, text);
  auto b = Command(*connection, text);
  a->Prepare();
  b->Prepare();
  EXPECT_NE(a->OwnCursor()->GetStmtHandle(), b->OwnCursor()->GetStmtHandle());
  EXPECT_EQ(QueryInt(*a), 5);
  EXPECT_EQ(QueryInt(*b), 5);
  EXPECT_LE(CachedStatements(*connection), 1);
  connection->Disconnect();
}

TEST_P(OraCommandCacheTest, ACachedQueryOverATableMadeAgainFailsOnceAndIsParsedAgain) {
  auto connection = Connected(4);
  const std::string t = Table("remade");
  const std::string query = "select * from " + t;
  const auto remake = [&](const std::string& columns, const std::string& value) {
    Run(*connection, "drop table " + t, false);
    Run(*connection, "create table " + t + " (" + columns + ")", false);
    Run(*connection, "insert into " + t + " values (" + value + ")", false);
  };
  Run(*connection, "create table " + t + " (n number)", false);
  Run(*connection, "insert into " + t + " values (3)", false);
  EXPECT_EQ(QueryText(*Command(*connection, query)), "3");
  // Another column of another type: the cached statement's reply
  // describes columns other than those it was described with, so it
  // fails once (ORA-00932) without a parse and is not kept; the next
  // prepare parses the text again and reads the new column.
  remake("s varchar2(5)", "'x9'");
  int before = Parses();
  EXPECT_EQ(ErrorCodeOf([&] { QueryText(*Command(*connection, query)); }), 932);
  EXPECT_EQ(Parses(), before) << "the failing statement came from the cache";
  EXPECT_EQ(CachedStatements(*connection), 0);
  EXPECT_EQ(QueryText(*Command(*connection, query)), "x9");
  EXPECT_EQ(Parses(), before + 1);
  // Read as a NUMBER column, which the new one is not: the cached
  // statement fails once and is not kept, so the next prepare parses the
  // text again and the statement works.
  remake("t varchar2(5)", "'y7'");
  before = Parses();
  EXPECT_NE(ErrorCodeOf([&] { QueryInt(*Command(*connection, query)); }), -1);
  EXPECT_EQ(Parses(), before) << "the failing statement came from the cache";
  EXPECT_EQ(CachedStatements(*connection), 0);
  EXPECT_EQ(QueryText(*Command(*connection, query)), "y7");
  EXPECT_EQ(Parses(), before + 1);
  // Kept again.
  EXPECT_EQ(QueryText(*Command(*connection, query)), "y7");
  EXPECT_EQ(Parses(), before + 1);
  Run(*connection, "drop table " + t, false);
  connection->Disconnect();
}

}  // namespace
}  // namespace kx
