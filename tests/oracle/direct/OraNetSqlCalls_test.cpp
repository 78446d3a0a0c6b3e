// Direct-mode statement calls end to end against the TNS test server's SQL
// engine: array DML and array fetch across packets and SDU sizes, prefetch
// and re-execution, DML RETURNING of several rows, batch errors with a row
// offset of 0, implicit results, cursor cells closed with their parent's
// run, PL/SQL out and in/out binds, ORA errors with their parse offsets,
// describe at several field versions, and a break from another thread
// during a held fetch.
//
// Expected values are the rows the tests insert, the server's documented
// data and procedures (tests/server/README.md, KX_DOUBLE doubles its
// argument), Oracle's published error codes, and the offsets python-oracledb
// sees for the same statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OraNetSqlFixture.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::netsql {
namespace {

class NetSqlCallsTest : public TSqlServerTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }
};

// The label of row i, as the array insert binds it.
std::string LabelOf(int32_t i) { return "row " + std::to_string(i); }

// Inserts ids 0..count-1 with their labels in one array execution.
void InsertRows(TSqlSession& session, const std::string& table, int32_t count) {
  TSqlStatement insert(session, "INSERT INTO " + table + " VALUES (:id, :label)");
  std::vector<int32_t> ids(static_cast<size_t>(count));
  constexpr int32_t kLabelSize = 20;
  std::vector<char> labels(static_cast<size_t>(count) * kLabelSize);
  std::vector<uint16_t> lengths(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    ids[static_cast<size_t>(i)] = i;
    const std::string label = LabelOf(i);
    std::memcpy(&labels[static_cast<size_t>(i) * kLabelSize], label.data(), label.size());
    lengths[static_cast<size_t>(i)] = static_cast<uint16_t>(label.size());
  }
  insert.BindByName("id", ids.data(), sizeof(int32_t), kSqltInt);
  insert.BindByName("label", labels.data(), kLabelSize, kSqltChr, nullptr, lengths.data());
  ASSERT_EQ(insert.Execute(static_cast<uint32_t>(count)), OCI_SUCCESS) << insert.LastError();
  EXPECT_EQ(insert.AttrU32(kAttrRowCount), static_cast<uint32_t>(count));
}

// Fetches id and label in arrays of `batch` rows; the ids and labels seen.
struct TFetchedRows {
  std::vector<int32_t> Ids;
  std::vector<std::string> Labels;
  std::string Error;
};

TFetchedRows FetchAll(TSqlStatement& st, uint32_t batch) {
  TFetchedRows out;
  std::vector<int32_t> ids(batch);
  constexpr int32_t kLabelSize = 24;
  std::vector<char> labels(batch * kLabelSize);
  std::vector<uint16_t> lengths(batch);
  st.Define(1, ids.data(), sizeof(int32_t), kSqltInt);
  st.Define(2, labels.data(), kLabelSize, kSqltChr, nullptr, lengths.data());
  int32_t status = st.Execute(0);
  if (status != OCI_SUCCESS) {
    out.Error = st.LastError();
    return out;
  }
  uint32_t seen = 0;
  for (;;) {
    status = st.Fetch(batch);
    if (status != OCI_SUCCESS && status != OCI_NO_DATA) {
      out.Error = st.LastError();
      return out;
    }
    const uint32_t total = st.AttrU32(kAttrRowCount);
    for (uint32_t r = 0; r < total - seen; ++r) {
      out.Ids.push_back(ids[r]);
      out.Labels.emplace_back(&labels[r * kLabelSize], lengths[r]);
    }
    seen = total;
    if (status == OCI_NO_DATA) return out;
  }
}

TEST_F(NetSqlCallsTest, ArrayInsertAndArrayFetchAcrossPacketsAndSduSizes) {
  struct Row {
    const char* Scenario;
    int32_t Rows;
    uint32_t Batch;
  };
  const Row rows[] = {{"", 700, 100}, {"sdu-512", 300, 64}, {"sdu-2048", 1000, 333}, {"bitvector", 50, 7}};
  int table = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("scenario ") + row.Scenario);
    TSqlSession session(Text(row.Scenario));
    ASSERT_TRUE(session.LoggedOn()) << session.LastError();
    const std::string name = "E2E_ARRAY_" + std::to_string(++table);
    ASSERT_EQ(RunSql(session, "CREATE TABLE " + name + " (ID NUMBER, LABEL VARCHAR2(20))"), OCI_SUCCESS)
        << session.LastError();
    InsertRows(session, name, row.Rows);
    TSqlStatement select(session, "SELECT ID, LABEL FROM " + name + " ORDER BY ID");
    const TFetchedRows fetched = FetchAll(select, row.Batch);
    ASSERT_EQ(fetched.Error, "");
    ASSERT_EQ(fetched.Ids.size(), static_cast<size_t>(row.Rows));
    for (int32_t i = 0; i < row.Rows; ++i) {
      ASSERT_EQ(fetched.Ids[static_cast<size_t>(i)], i);
      ASSERT_EQ(fetched.Labels[static_cast<size_t>(i)], LabelOf(i));
    }
    EXPECT_EQ(RunSql(session, "DROP TABLE " + name), OCI_SUCCESS);
  }
}

TEST_F(NetSqlCallsTest, PrefetchedRowsAndReexecution) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_PREFETCH (ID NUMBER, LABEL VARCHAR2(20))"), OCI_SUCCESS);
  InsertRows(session, "E2E_PREFETCH", 25);
  for (uint32_t prefetch : {0u, 1u, 10u, 100u}) {
    SCOPED_TRACE("prefetch " + std::to_string(prefetch));
    TSqlStatement select(session, "SELECT ID, LABEL FROM E2E_PREFETCH ORDER BY ID");
    select.SetPrefetch(prefetch);
    for (int round = 0; round < 2; ++round) {  // the second round executes the statement again
      SCOPED_TRACE("round " + std::to_string(round));
      const TFetchedRows fetched = FetchAll(select, 1);
      ASSERT_EQ(fetched.Error, "");
      ASSERT_EQ(fetched.Ids.size(), 25u);
      for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(fetched.Ids[static_cast<size_t>(i)], i);
      EXPECT_EQ(select.AttrU32(kAttrRowCount), 25u);
    }
  }
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_PREFETCH"), OCI_SUCCESS);
}

// The log lines after the last call the server logged as a query execution.
std::string LogAfterLastQueryExecution(const std::string& log) {
  const size_t at = log.rfind("event=call kind=execute");
  return at == std::string::npos ? std::string() : log.substr(log.find('\n', at) + 1);
}

TEST_F(NetSqlCallsTest, AnExecutionAgainBringsTheFirstPrefetchBlock) {
  // Executed again, a query asks for its rows with the execution (option
  // 0x40 of call 94): the server logs the first block (the prefetch count)
  // as fetched by that call, before any fetch call.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_AHEAD (ID NUMBER, LABEL VARCHAR2(20))"), OCI_SUCCESS);
  InsertRows(session, "E2E_AHEAD", 25);
  for (uint32_t prefetch : {1u, 10u, 25u, 100u}) {
    SCOPED_TRACE("prefetch " + std::to_string(prefetch));
    TSqlStatement select(session, "SELECT ID, LABEL FROM E2E_AHEAD ORDER BY ID");
    select.SetPrefetch(prefetch);
    ASSERT_EQ(FetchAll(select, 4).Ids.size(), 25u);
    const TFetchedRows again = FetchAll(select, 4);
    ASSERT_EQ(again.Error, "");
    ASSERT_EQ(again.Ids.size(), 25u);
    for (int32_t i = 0; i < 25; ++i) {
      EXPECT_EQ(again.Ids[static_cast<size_t>(i)], i);
      EXPECT_EQ(again.Labels[static_cast<size_t>(i)], LabelOf(i));
    }
    EXPECT_EQ(select.AttrU32(kAttrRowCount), 25u);
    const std::string log = Server->Log();
    const uint32_t options = static_cast<uint32_t>(std::stoul(tnsserver::LastEventField(log, "call", "options"), nullptr, 16));
    EXPECT_EQ(options & 0x40, 0x40u);
    const std::string after = LogAfterLastQueryExecution(log);
    const std::string firstFetch = after.substr(0, after.find('\n'));
    EXPECT_TRUE(tnsserver::IsEventLine(firstFetch, "fetch")) << firstFetch;
    EXPECT_EQ(tnsserver::LastEventField(firstFetch, "fetch", "at"), std::to_string(std::min(prefetch, 25u)));
  }
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_AHEAD"), OCI_SUCCESS);
}

TEST_F(NetSqlCallsTest, ADefineMadeAfterTheExecutionStillGetsItsValues) {
  // The rows came with the execution in the columns' types; the caller
  // then defines the NUMBER column as text, which the server converts: the
  // fetch still gives each id as its decimal text.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_REDEFINE (ID NUMBER, LABEL VARCHAR2(20))"), OCI_SUCCESS);
  InsertRows(session, "E2E_REDEFINE", 12);
  TSqlStatement select(session, "SELECT ID, LABEL FROM E2E_REDEFINE ORDER BY ID");
  select.SetPrefetch(5);
  ASSERT_EQ(FetchAll(select, 4).Ids.size(), 12u);
  int32_t id = 0;
  char label[24] = {};
  select.Define(1, &id, sizeof id, kSqltInt);
  select.Define(2, label, sizeof label, kSqltStr);
  ASSERT_EQ(select.Execute(0), OCI_SUCCESS) << select.LastError();
  char idText[8] = {};
  select.Define(1, idText, sizeof idText, kSqltStr);
  for (int32_t i = 0; i < 12; ++i) {
    ASSERT_EQ(select.Fetch(1), OCI_SUCCESS) << i << ": " << select.LastError();
    EXPECT_EQ(std::string(idText), std::to_string(i));
    EXPECT_EQ(std::string(label), LabelOf(i));
  }
  EXPECT_EQ(select.Fetch(1), OCI_NO_DATA);
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_REDEFINE"), OCI_SUCCESS);
}

TEST_F(NetSqlCallsTest, AnErrorAfterSomeRowsComesAfterThoseRows) {
  // The third label is no number: under an INTEGER define the server's
  // conversion ends the rows there with ORA-01722 (Oracle's published
  // code).  Fetched one at a time the first two rows come, then the error,
  // however many rows the server sent ahead.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_LATE (ID NUMBER, LABEL VARCHAR2(20))"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_LATE VALUES (1, '11')"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_LATE VALUES (2, '12')"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_LATE VALUES (3, 'x')"), OCI_SUCCESS);
  for (uint32_t prefetch : {0u, 1u, 10u}) {
    TSqlStatement select(session, "SELECT LABEL FROM E2E_LATE ORDER BY ID");
    select.SetPrefetch(prefetch);
    int32_t value = 0;
    select.Define(1, &value, sizeof value, kSqltInt);
    for (int round = 0; round < 2; ++round) {  // the second round executes the statement again
      SCOPED_TRACE("prefetch " + std::to_string(prefetch) + " round " + std::to_string(round));
      ASSERT_EQ(select.Execute(0), OCI_SUCCESS) << select.LastError();
      ASSERT_EQ(select.Fetch(1), OCI_SUCCESS) << select.LastError();
      EXPECT_EQ(value, 11);
      ASSERT_EQ(select.Fetch(1), OCI_SUCCESS) << select.LastError();
      EXPECT_EQ(value, 12);
      EXPECT_EQ(select.Fetch(1), OCI_ERROR);
      EXPECT_EQ(select.LastCode(), 1722) << select.LastError();
    }
  }
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_LATE"), OCI_SUCCESS);
}

TEST_F(NetSqlCallsTest, AnExecutionAgainThatFailsReportsItsError) {
  // A query executed again after its table went: the execution fails with
  // ORA-00942 (Oracle's published code), whatever the prefetch count.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  for (uint32_t prefetch : {0u, 1u, 10u}) {
    SCOPED_TRACE("prefetch " + std::to_string(prefetch));
    ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_GONE (ID NUMBER, LABEL VARCHAR2(20))"), OCI_SUCCESS);
    InsertRows(session, "E2E_GONE", 3);
    TSqlStatement select(session, "SELECT ID, LABEL FROM E2E_GONE ORDER BY ID");
    select.SetPrefetch(prefetch);
    ASSERT_EQ(FetchAll(select, 2).Ids.size(), 3u);
    ASSERT_EQ(RunSql(session, "DROP TABLE E2E_GONE"), OCI_SUCCESS);
    EXPECT_EQ(select.Execute(0), OCI_ERROR);
    EXPECT_EQ(select.LastCode(), 942) << select.LastError();
  }
}

TEST_F(NetSqlCallsTest, DmlReturningOfSeveralRows) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_RETURNING (ID NUMBER, LABEL VARCHAR2(20))"), OCI_SUCCESS);
  InsertRows(session, "E2E_RETURNING", 5);
  TSqlStatement update(session,
                       "UPDATE E2E_RETURNING SET ID = ID * 10 WHERE ID BETWEEN 1 AND 3 RETURNING ID, LABEL INTO :ids, "
                       ":labels");
  std::array<int32_t, 8> ids{};
  std::array<char, 8 * 20> labels{};
  std::array<uint16_t, 8> lengths{};
  uint32_t idCount = 0, labelCount = 0;
  update.BindByName("ids", ids.data(), sizeof(int32_t), kSqltInt, nullptr, nullptr, 8, &idCount);
  update.BindByName("labels", labels.data(), 20, kSqltChr, nullptr, lengths.data(), 8, &labelCount);
  ASSERT_EQ(update.Execute(), OCI_SUCCESS) << update.LastError();
  EXPECT_EQ(update.AttrU32(kAttrRowCount), 3u);
  ASSERT_EQ(idCount, 3u);
  ASSERT_EQ(labelCount, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ids[i], static_cast<int32_t>(i + 1) * 10);
    EXPECT_EQ(std::string(&labels[i * 20], lengths[i]), LabelOf(static_cast<int32_t>(i + 1)));
  }
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_RETURNING"), OCI_SUCCESS);
}

TEST_F(NetSqlCallsTest, BatchErrorsIncludingRowOffsetZero) {
  // As python-oracledb sees the same rows: (0, ORA-00001), (2, ORA-01400).
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_BATCH (ID NUMBER PRIMARY KEY, V VARCHAR2(10) NOT NULL)"),
            OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_BATCH VALUES (1, 'one')"), OCI_SUCCESS);
  TSqlStatement insert(session, "INSERT INTO E2E_BATCH VALUES (:1, :2)");
  std::array<int32_t, 4> ids = {1, 2, 3, 4};
  std::array<char, 4 * 4> values = {'d', 'u', 'p', 0, 'b', 0, 0, 0, 0, 0, 0, 0, 'd', 0, 0, 0};
  std::array<uint16_t, 4> lengths = {3, 1, 0, 1};
  std::array<int16_t, 4> indicators = {0, 0, -1, 0};
  insert.BindByPos(1, ids.data(), sizeof(int32_t), kSqltInt);
  insert.BindByPos(2, values.data(), 4, kSqltChr, indicators.data(), lengths.data());
  const int32_t status = insert.Execute(4, 0, kModeBatchErrors);
  EXPECT_TRUE(status == OCI_SUCCESS_WITH_INFO || status == OCI_ERROR) << status;
  EXPECT_EQ(insert.LastCode(), 24381) << insert.LastError();
  const auto* error = TNetHandle::HandleAs<TNetErrorHandle>(session.Error);
  ASSERT_EQ(error->Errors.Count(), 2);
  EXPECT_EQ(error->Errors.Item(0)->FirstValue, 0);
  EXPECT_EQ(error->Errors.Item(0)->SecondValue, 1);
  EXPECT_TRUE(error->Errors.Item(0)->Message.starts_with("ORA-00001")) << error->Errors.Item(0)->Message;
  EXPECT_EQ(error->Errors.Item(1)->FirstValue, 2);
  EXPECT_EQ(error->Errors.Item(1)->SecondValue, 1400);
  EXPECT_TRUE(error->Errors.Item(1)->Message.starts_with("ORA-01400")) << error->Errors.Item(1)->Message;
  EXPECT_EQ(insert.AttrU32(kAttrRowCount), 2u);
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_BATCH"), OCI_SUCCESS);
}

TEST_F(NetSqlCallsTest, ImplicitResultsAreFetchedThroughTheirStatements) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_IMPLICIT (ID NUMBER, LABEL VARCHAR2(20))"), OCI_SUCCESS);
  InsertRows(session, "E2E_IMPLICIT", 250);
  TSqlStatement block(session,
                      "DECLARE C1 SYS_REFCURSOR; C2 SYS_REFCURSOR; BEGIN "
                      "OPEN C1 FOR SELECT ID, LABEL FROM E2E_IMPLICIT ORDER BY ID; DBMS_SQL.RETURN_RESULT(C1); "
                      "OPEN C2 FOR SELECT 7, 'two' FROM DUAL; DBMS_SQL.RETURN_RESULT(C2); END;");
  ASSERT_EQ(block.Execute(), OCI_SUCCESS) << block.LastError();
  EXPECT_EQ(block.AttrU32(kAttrImplicitResultCount), 2u);
  std::vector<size_t> counts;
  for (uint32_t index = 0;; ++index) {
    void* result = nullptr;
    uint32_t type = 0;
    if (DirectOCIStmtGetNextResult(block.Handle, session.Error, &result, &type, index) != OCI_SUCCESS) break;
    EXPECT_EQ(type, 1u);
    std::array<int32_t, 50> ids{};
    std::array<char, 50 * 24> labels{};
    std::array<uint16_t, 50> lengths{};
    void* define = nullptr;
    DirectOCIDefineByPos(result, &define, session.Error, 1, ids.data(), sizeof(int32_t), kSqltInt, nullptr,
                         nullptr, nullptr, 0);
    DirectOCIDefineByPos(result, &define, session.Error, 2, labels.data(), 24, kSqltChr, nullptr, lengths.data(),
                         nullptr, 0);
    std::vector<int32_t> seen;
    std::string lastLabel;
    for (uint32_t total = 0;;) {
      const int32_t status = DirectOCIStmtFetch(result, session.Error, 50, 0, 0);
      ASSERT_TRUE(status == OCI_SUCCESS || status == OCI_NO_DATA) << session.LastError();
      uint32_t now = 0;
      DirectOCIAttrGetInt(result, OCI_HTYPE_STMT, &now, nullptr, kAttrRowCount, session.Error);
      for (uint32_t r = 0; r < now - total; ++r) {
        seen.push_back(ids[r]);
        lastLabel.assign(&labels[r * 24], lengths[r]);
      }
      total = now;
      if (status == OCI_NO_DATA) break;
    }
    counts.push_back(seen.size());
    if (index == 0) {
      for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int32_t>(i));
      EXPECT_EQ(lastLabel, LabelOf(249));
    } else {
      EXPECT_EQ(seen, std::vector<int32_t>{7});
      EXPECT_EQ(lastLabel, "two");
    }
  }
  EXPECT_EQ(counts, (std::vector<size_t>{250, 1}));
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_IMPLICIT"), OCI_SUCCESS);
}

// The closes the log holds (calls of their own, and the cursors of
// piggy-backed closes) from line `since` on.
int ClosesSince(const std::string& log, size_t since) {
  int closes = 0;
  std::istringstream lines(log);
  size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    if (number++ < since) continue;
    if (tnsserver::IsEventLine(line, "call") && line.find(" kind=close ") != std::string::npos) ++closes;
    const size_t cursors = line.find(" cursors=");
    if (tnsserver::IsEventLine(line, "piggyback") && cursors != std::string::npos)
      closes += std::stoi(line.substr(cursors + 9));
  }
  return closes;
}

size_t LogLines(const std::string& log) { return static_cast<size_t>(std::count(log.begin(), log.end(), '\n')); }

// The rows of a cursor cell's statement, or its error.
std::string CellRows(TSqlSession& session, void* cell) {
  std::array<int32_t, 8> values{};
  void* define = nullptr;
  DirectOCIDefineByPos(cell, &define, session.Error, 1, values.data(), sizeof(int32_t), kSqltInt, nullptr, nullptr,
                       nullptr, 0);
  const int32_t status = DirectOCIStmtFetch(cell, session.Error, 8, 0, 0);
  if (status != OCI_SUCCESS && status != OCI_NO_DATA) return session.LastError();
  uint32_t count = 0;
  DirectOCIAttrGetInt(cell, OCI_HTYPE_STMT, &count, nullptr, kAttrRowCount, session.Error);
  std::string rows;
  for (uint32_t r = 0; r < count; ++r) rows += (r ? "," : "") + std::to_string(values[r]);
  return rows;
}

// A query's cursor cell is the server's to close with the run of its
// parent: once the parent ran again or closed, the cell's statement sends
// no close (its number may name another cursor by then) and fetches
// nothing; before that, freeing it closes its cursor.
TEST_F(NetSqlCallsTest, ACursorCellClosesWithItsParentsRun) {
  enum class TEnd { CellFreedFirst, ParentRunAgain, ParentFreed };
  for (const TEnd end : {TEnd::CellFreedFirst, TEnd::ParentRunAgain, TEnd::ParentFreed}) {
    SCOPED_TRACE(static_cast<int>(end));
    TSqlSession session(Text());
    ASSERT_TRUE(session.LoggedOn()) << session.LastError();
    auto parent = std::make_unique<TSqlStatement>(
        session, "SELECT LEVEL N, CURSOR(SELECT LEVEL * 2 V FROM DUAL CONNECT BY LEVEL <= 3) C FROM DUAL "
                 "CONNECT BY LEVEL <= 2");
    void* cell = nullptr;
    ASSERT_EQ(DirectOCIHandleAlloc(session.Environment, &cell, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
    int32_t n = 0;
    parent->Define(1, &n, sizeof n, kSqltInt);
    parent->Define(2, &cell, sizeof cell, 116);
    ASSERT_EQ(parent->Execute(0), OCI_SUCCESS) << parent->LastError();
    ASSERT_EQ(parent->Fetch(1), OCI_SUCCESS) << parent->LastError();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(CellRows(session, cell), "2,4,6");
    if (end == TEnd::ParentRunAgain) {
      ASSERT_EQ(parent->Execute(0), OCI_SUCCESS) << parent->LastError();
    }
    if (end == TEnd::ParentFreed) parent.reset();
    // A close of the parent's own waits for the next call.
    ASSERT_EQ(session.Commit(), OCI_SUCCESS) << session.LastError();
    const size_t since = LogLines(Server->Log());
    if (end != TEnd::CellFreedFirst) {
      EXPECT_EQ(CellRows(session, cell), "1001 ORA-01001: invalid cursor");
    }
    ASSERT_EQ(DirectOCIHandleFree(cell, OCI_HTYPE_STMT), OCI_SUCCESS);
    ASSERT_EQ(session.Commit(), OCI_SUCCESS) << session.LastError();
    EXPECT_EQ(ClosesSince(Server->Log(), since), end == TEnd::CellFreedFirst ? 1 : 0);
  }
}

TEST_F(NetSqlCallsTest, PlsqlOutAndInOutBinds) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  {
    // KX_DOUBLE doubles its IN OUT argument.
    TSqlStatement call(session, "BEGIN KX_DOUBLE(:x); END;");
    int64_t x = 21;
    call.BindByName("x", &x, sizeof x, kSqltInt);
    ASSERT_EQ(call.Execute(), OCI_SUCCESS) << call.LastError();
    EXPECT_EQ(x, 42);
    x = -4000000000;
    ASSERT_EQ(call.Execute(), OCI_SUCCESS) << call.LastError();
    EXPECT_EQ(x, -8000000000);
  }
  {
    TSqlStatement block(session, "BEGIN :a := UPPER(:b) || '\xC3\xA9'; :c := :d * 2; :e := NULL; END;");
    std::array<char, 16> a{};
    uint16_t aLength = 0;
    std::string b = "abc";
    int32_t c = 0, d = 17;
    std::array<char, 8> e{};
    int16_t eIndicator = 0;
    block.BindByName("a", a.data(), static_cast<int32_t>(a.size()), kSqltChr, nullptr, &aLength);
    block.BindByName("b", b.data(), static_cast<int32_t>(b.size()), kSqltChr);
    block.BindByName("c", &c, sizeof c, kSqltInt);
    block.BindByName("d", &d, sizeof d, kSqltInt);
    block.BindByName("e", e.data(), static_cast<int32_t>(e.size()), kSqltChr, &eIndicator);
    ASSERT_EQ(block.Execute(), OCI_SUCCESS) << block.LastError();
    EXPECT_EQ(std::string(a.data(), aLength), "ABC\xC3\xA9");
    EXPECT_EQ(c, 34);
    EXPECT_EQ(eIndicator, -1);
  }
}

TEST_F(NetSqlCallsTest, BindsByNameAndPositionMixOnABlockAndAnUnboundOneIsRefused) {
  // In a block a name is one bind, whichever of its positions reaches it:
  // ":1, :b, :1" has positions 1 and 3 for :1 and 2 for :b.  Bound in full
  // the block gives 7 * 10 + 5 = 75 (python-oracledb, binding [5, 7] by
  // position or {"1": 5, "b": 7} by name, gets the same from the server);
  // a placeholder left unbound has no value to send and is refused before
  // the call is written, so the session stays in step.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  struct Row {
    const char* Label;
    const char* Sql;
    // The binds, in order: a name, or the text of a position ("#3").
    std::vector<std::string> Binds;
    int32_t Code;  // 0: runs
  };
  const Row rows[] = {
      {"position then name", "BEGIN :1 := :b * 10 + :1; END;", {"#1", "b"}, 0},
      {"name then position", "BEGIN :1 := :b * 10 + :1; END;", {"b", "#1"}, 0},
      {"name 1, position 2", "BEGIN :1 := :b * 10 + :1; END;", {"1", "#2"}, 0},
      {"the second :1 by position", "BEGIN :1 := :b * 10 + :1; END;", {"#3", "b"}, 0},
      {"only :b", "BEGIN :1 := :b * 10 + :1; END;", {"b"}, 1008},
      {"positions 1 and 2 of :a, :a, :b", "BEGIN :a := :a * 10 + :b; END;", {"#1", "#2"}, 1008},
      {"one occurrence of a repeated SQL name", "SELECT :x + :x FROM DUAL", {"#1"}, 1008},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Label);
    {
      TSqlStatement statement(session, row.Sql);
      std::array<int32_t, 2> values = {5, 7};
      for (size_t i = 0; i < row.Binds.size(); ++i) {
        const std::string& bind = row.Binds[i];
        // :1 (or the first bind) takes 5, the other 7.
        int32_t* value = &values[bind == "1" || bind == "#1" || bind == "#3" ? 0 : 1];
        if (bind.front() == '#')
          statement.BindByPos(static_cast<uint32_t>(std::stoi(bind.substr(1))), value, sizeof *value, kSqltInt);
        else
          statement.BindByName(bind, value, sizeof *value, kSqltInt);
      }
      const int32_t status = statement.Execute(row.Sql[0] == 'S' ? 0 : 1);
      if (row.Code == 0) {
        ASSERT_EQ(status, OCI_SUCCESS) << statement.LastError();
        EXPECT_EQ(values[0], 75);
      } else {
        EXPECT_EQ(status, OCI_ERROR);
        EXPECT_EQ(statement.LastCode(), row.Code) << statement.LastError();
      }
    }
    TSqlStatement after(session, "SELECT 5 FROM DUAL");
    int32_t five = 0;
    after.Define(1, &five, sizeof five, kSqltInt);
    ASSERT_EQ(after.Execute(0), OCI_SUCCESS) << after.LastError();
    ASSERT_EQ(after.Fetch(), OCI_SUCCESS) << after.LastError();
    EXPECT_EQ(five, 5);
  }
}

TEST_F(NetSqlCallsTest, EachOraErrorWithItsOffset) {
  // Offsets as python-oracledb reads them for the same statements (its
  // test of the server), and 0 where the error is not a parse error.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_ERRORS (ID NUMBER PRIMARY KEY, V VARCHAR2(5) NOT NULL)"),
            OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_ERRORS VALUES (1, 'a')"), OCI_SUCCESS);
  struct Row {
    const char* Sql;
    int32_t Code;
    int32_t Offset;  // -1: not checked
    bool Fetch;
  };
  const Row rows[] = {
      {"SELECT * FROM NO_SUCH_TABLE", 942, 14, false},
      {"SELECT NO_SUCH_COLUMN FROM DUAL", 904, 7, false},
      {"SELECT 1 FROM DUAL WHERE NOPE = 1", 904, 25, false},
      {"INSERT INTO E2E_ERRORS VALUES (1, 'b')", 1, -1, false},
      {"INSERT INTO E2E_ERRORS VALUES (2, NULL)", 1400, -1, false},
      {"SELECT TO_NUMBER('x') FROM DUAL", 1722, 0, true},
      {"FROBNICATE THE TABLES", 900, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Sql);
    TSqlStatement st(session, row.Sql);
    int32_t value = 0;
    if (row.Fetch) st.Define(1, &value, sizeof value, kSqltInt);
    int32_t status = st.Execute(row.Fetch ? 0 : 1);
    if (status == OCI_SUCCESS && row.Fetch) status = st.Fetch();
    EXPECT_EQ(status, OCI_ERROR);
    EXPECT_EQ(st.LastCode(), row.Code) << st.LastError();
    if (row.Offset >= 0) {
      EXPECT_EQ(st.AttrU16(kAttrParseErrorOffset), row.Offset);
    }
  }
  // ORA-01403 from a PL/SQL block is an error, not the end of a fetch.
  TSqlStatement block(session, "BEGIN SELECT 1 INTO :x FROM DUAL WHERE 1 = 0; END;");
  int32_t x = 0;
  block.BindByName("x", &x, sizeof x, kSqltInt);
  EXPECT_EQ(block.Execute(), OCI_ERROR);
  EXPECT_EQ(block.LastCode(), 1403) << block.LastError();
  // The session is still in step.
  TSqlStatement after(session, "SELECT 5 FROM DUAL");
  int32_t five = 0;
  after.Define(1, &five, sizeof five, kSqltInt);
  ASSERT_EQ(after.Execute(0), OCI_SUCCESS) << after.LastError();
  ASSERT_EQ(after.Fetch(), OCI_SUCCESS) << after.LastError();
  EXPECT_EQ(five, 5);
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_ERRORS"), OCI_SUCCESS);
}

TEST_F(NetSqlCallsTest, DescribeAtEachFieldVersionReadsEveryColumn) {
  // Our client advertises field version 7 in its compile-time
  // capabilities, so a server sends it no 12.2 column id whatever its own
  // version: the same columns must read alike at TTC 13 to 21.
  for (const char* scenario : {"ttc-13", "ttc-14", "ttc-15", "ttc-18", "ttc-21"}) {
    SCOPED_TRACE(scenario);
    TSqlSession session(Text(scenario));
    ASSERT_TRUE(session.LoggedOn()) << session.LastError();
    TSqlStatement st(session, "SELECT 1 AS ONE, 'x' AS TWO, DATE '2000-01-02' AS THREE FROM DUAL");
    int32_t one = 0;
    std::array<char, 4> two{};
    std::array<uint8_t, 7> three{};
    st.Define(1, &one, sizeof one, kSqltInt);
    st.Define(2, two.data(), 4, kSqltChr);
    st.Define(3, three.data(), 7, kSqltDat);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.AttrU32(kAttrParamCount), 3u);
    const char* names[] = {"ONE", "TWO", "THREE"};
    const uint16_t types[] = {2, 96, 12};
    for (uint32_t i = 0; i < 3; ++i) {
      void* column = nullptr;
      ASSERT_EQ(DirectOCIParamGet(st.Handle, OCI_HTYPE_STMT, session.Error, &column, i + 1), OCI_SUCCESS);
      char* name = nullptr;
      uint32_t length = 0;
      uint16_t type = 0;
      DirectOCIAttrGet(column, OCI_DTYPE_PARAM, &name, &length, kAttrName, session.Error);
      DirectOCIAttrGet(column, OCI_DTYPE_PARAM, &type, nullptr, kAttrDataType, session.Error);
      EXPECT_EQ(std::string(name ? name : "", length), names[i]);
      EXPECT_EQ(type, types[i]) << names[i];
    }
    ASSERT_EQ(st.Fetch(), OCI_SUCCESS) << st.LastError();
    EXPECT_EQ(one, 1);
    EXPECT_EQ(two[0], 'x');
    EXPECT_EQ(three[2], 1);
    EXPECT_EQ(three[3], 2);
  }
}

TEST_F(NetSqlCallsTest, BreakFromAnotherThreadDuringALongFetch) {
  // The server reads a break marker when it next reads from the client: a
  // break sent while a fetch runs is answered (break, reset, ORA-01013)
  // after the fetch's reply.  The client takes that answer in before its
  // next request, so the next call runs normally, and so does the session.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  constexpr uint32_t kRows = 20000;
  TSqlStatement st(session, "SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= " + std::to_string(kRows));
  std::vector<int32_t> values(kRows);
  st.Define(1, values.data(), sizeof(int32_t), kSqltInt);
  ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
  auto* context = TNetHandle::HandleAs<TNetServiceContext>(session.Context);
  std::thread breaker([context] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    context->GetMarshaller().SendBreak();
  });
  const int32_t status = st.Fetch(kRows);
  breaker.join();
  ASSERT_TRUE(status == OCI_SUCCESS || status == OCI_NO_DATA) << st.LastError();
  EXPECT_EQ(st.AttrU32(kAttrRowCount), kRows);
  EXPECT_EQ(values[kRows - 1], static_cast<int32_t>(kRows));
  // The next call does not meet the stale cancel error.
  TSqlStatement next(session, "SELECT 4 FROM DUAL");
  int32_t four = 0;
  next.Define(1, &four, sizeof four, kSqltInt);
  ASSERT_EQ(next.Execute(0), OCI_SUCCESS) << next.LastError();
  ASSERT_EQ(next.Fetch(), OCI_SUCCESS) << next.LastError();
  EXPECT_EQ(four, 4);
  TSqlStatement after(session, "SELECT 5 FROM DUAL");
  int32_t five = 0;
  after.Define(1, &five, sizeof five, kSqltInt);
  ASSERT_EQ(after.Execute(0), OCI_SUCCESS) << after.LastError();
  ASSERT_EQ(after.Fetch(), OCI_SUCCESS) << after.LastError();
  EXPECT_EQ(five, 5);
  EXPECT_EQ(session.Commit(), OCI_SUCCESS) << session.LastError();
}

}  // namespace
}  // namespace kx::netsql
