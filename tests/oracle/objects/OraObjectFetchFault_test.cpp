// A fetch that fails part-way through a block of object and collection
// rows, in every home: the instances the fetch made for the rows it placed go with the
// block, so the live direct-mode handles (this program's, or the stand-in
// library's) come back to where they were.
//
// The failure is the test server's fetchfail-N (tests/server/README.md):
// the rows of a cursor end after its Nth with ORA-01555, the rows before it
// delivered in the same reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OraObjectsTestSupport.h"
#include "engine/KxProps.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx::oraobjectstest {
namespace {

class TOraObjectFetchFaultTest : public TOraObjectsServerTest {
 protected:
  void TearDown() override {
    if (FFailing) {
      if (ObjectTypes()) ObjectTypes()->ClearTypes(FFailing->GetSvcCtx(), false);
      FFailing->Disconnect();
      FFailing.reset();
    }
    TOraObjectsServerTest::TearDown();
  }
  // A session whose cursors fail after their `rows`th row.
  TOCIConnection& Failing(int rows) {
    FFailing = MakeConnection(ServerText("fetchfail-" + std::to_string(rows)));
    FFailing->Connect("");
    return *FFailing;
  }
  // Opens sql on connection with blocks of fetchRows rows, fetching all;
  // the Oracle code it raises (0 for none).
  static int32_t OpenAll(TOCIConnection& connection, const std::string& sql, int32_t fetchRows) {
    std::unique_ptr<TKxRecordSet> set = connection.GetRecordSetClass()();
    set->SetConnection(&connection);
    set->SetSQL(sql);
    set->SetProp(prpFetchRows, TVariant(fetchRows));
    set->SetProp(prpFetchAll, TVariant(true));
    int32_t code = 0;
    try {
      set->Open();
    } catch (const EOraError& e) {
      code = e.ErrorCode;
    }
    set->Close();
    return code;
  }

  std::unique_ptr<TOCIConnection> FFailing;
};

INSTANTIATE_TEST_SUITE_P(Homes, TOraObjectFetchFaultTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92), HomeName);

TEST_P(TOraObjectFetchFaultTest, AFetchThatFailsAfterSomeObjectRowsFreesTheirInstances) {
  const std::string type = Name("FF_POINT_T");
  const std::string nums = Name("FF_NUMS_T");
  const std::string rows = Name("FF_ROWS");
  TryExec("DROP TABLE " + rows);
  TryExec("DROP TYPE " + type + " FORCE");
  TryExec("DROP TYPE " + nums + " FORCE");
  Exec("CREATE TYPE " + type + " AS OBJECT (X NUMBER, LABEL VARCHAR2(20))");
  Exec("CREATE TYPE " + nums + " AS VARRAY(5) OF NUMBER");
  Exec("CREATE TABLE " + rows + " (ID NUMBER, P " + type + ", N " + nums + ")");
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    Exec("INSERT INTO " + rows + " VALUES (" + n + ", " + type + "(" + n + ", 'point " + n + "'), " + nums + "(" +
         n + ", " + n + "))");
  }

  TOCIConnection& failing = Failing(6);
  // Five rows: no failure, and the type is described and cached.
  const std::string five = "SELECT ID, P, N FROM " + rows + " WHERE ID <= 5 ORDER BY ID";
  ASSERT_EQ(OpenAll(failing, five, 4), 0);
  const int64_t before = LiveHandles();
  ASSERT_EQ(OpenAll(failing, five, 4), 0);
  EXPECT_EQ(LiveHandles(), before) << "a fetch that ends well";

  // Blocks of 4 rows: the second block gets rows 5 and 6, then the error;
  // one block of 10: six rows, then the error.
  for (const int32_t fetchRows : {4, 10}) {
    SCOPED_TRACE(fetchRows);
    EXPECT_EQ(OpenAll(failing, "SELECT ID, P, N FROM " + rows + " ORDER BY ID", fetchRows), 1555);
    EXPECT_EQ(LiveHandles(), before);
  }
  // The session goes on.
  EXPECT_EQ(OpenAll(failing, five, 4), 0);
  EXPECT_EQ(LiveHandles(), before);
  Exec("DROP TABLE " + rows);
  Exec("DROP TYPE " + type + " FORCE");
  Exec("DROP TYPE " + nums + " FORCE");
}

}  // namespace
}  // namespace kx::oraobjectstest
