// The Oracle record set against the test server in each home: describe,
// open, execute and close, block fetches and fetch-all, and the values of
// the scalar types read back through the records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OraEngineTestServer.h"
#include "engine/KxProps.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraEngineServerTest;

std::string RsMessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

class OraRecordSetTest : public TOraEngineServerTest {
 protected:
  void SetUp() override {
    TOraEngineServerTest::SetUp();
    Connection = MakeConnection(ServerText());
    Connection->Connect("");
  }
  void TearDown() override {
    Sets.clear();
    if (Connection) Connection->Disconnect();
    Connection.reset();
    TOraEngineServerTest::TearDown();
  }
  TOCIRecordSet& NewSet(const std::string& sql) {
    std::unique_ptr<TKxRecordSet> made = Connection->GetRecordSetClass()();
    auto* set = static_cast<TOCIRecordSet*>(made.release());
    Sets.emplace_back(set);
    set->SetConnection(Connection.get());
    set->SetSQL(sql);
    return *set;
  }
  // The records of an open set, first to last.
  static std::vector<uint8_t*> Records(TOCIRecordSet& set) {
    std::vector<uint8_t*> records;
    for (PItemHeader item = set.FirstItem; item; item = item->Next)
      records.push_back(TBlockManager::GetRecordBuffer(item));
    return records;
  }
  static TVariant Value(TOCIRecordSet& set, uint8_t* record, const char* name) {
    TVariant value;
    set.GetFieldAsVariant(set.FieldByName(name), record, value);
    return value;
  }

  std::unique_ptr<TOCIConnection> Connection;
  std::vector<std::unique_ptr<TOCIRecordSet>> Sets;
};

INSTANTIATE_TEST_SUITE_P(Homes, OraRecordSetTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

TEST_P(OraRecordSetTest, OpensAndReadsRows) {
  TOCIRecordSet& set = NewSet("select level n from dual connect by level <= 3");
  set.SetProp(prpFetchAll, TVariant(true));
  set.Open();
  ASSERT_EQ(set.Fields->Count(), 1);
  auto records = Records(set);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Value(set, records[2], "N").AsInt32(), 3);
  set.Close();
}

}  // namespace
}  // namespace kx
