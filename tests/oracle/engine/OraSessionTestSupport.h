// What the engine's record-set and stored-procedure tests against the test
// server share: a fixture holding one connected session of the case's home
// (with statements run on it and tables named per home), and on top of it
// a fixture whose record sets over that session live until the test ends,
// with their records and field values at hand.
//
// The fixtures own the connection and the record sets; a set is closed
// and freed before the session is disconnected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OraEngineTestServer.h"
#include "core/KxVariant.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx::oraenginetest {

class TOraSessionServerTest : public TOraEngineServerTest {
 protected:
  void SetUp() override {
    TOraEngineServerTest::SetUp();
    BeforeConnect();
    Connection = MakeConnection(ServerText(Scenario()));
    Connection->Connect("");
  }
  void TearDown() override {
    if (Connection && Connection->GetConnected()) Connection->Disconnect();
    Connection.reset();
    TOraEngineServerTest::TearDown();
  }
  // What a fixture changes in the home before the session connects.
  virtual void BeforeConnect() {}
  // The test server's scenario words for the session (none by default).
  virtual std::string Scenario() const { return {}; }

  // The name of a table (or other schema object) of this home: the homes
  // share the suite's server.
  std::string Table(const std::string& stem) const { return stem + "_" + Case().Label; }
  void Run(const std::string& sql) {
    TOCICommand command;
    command.SetConnection(Connection.get());
    command.SetSQL(sql);
    command.Execute();
  }
  // The table made afresh, dropped first when it is there.
  void Recreate(const std::string& table, const std::string& columns) {
    try {
      Run("drop table " + table);
    } catch (const EOraError&) {
    }
    Run("create table " + table + " (" + columns + ")");
  }

  std::unique_ptr<TOCIConnection> Connection;
};

// The records of an open set, first to last.
inline std::vector<uint8_t*> RecordsOf(TOCIRecordSet& set) {
  std::vector<uint8_t*> records;
  for (PItemHeader item = set.FirstItem; item; item = item->Next)
    records.push_back(TBlockManager::GetRecordBuffer(item));
  return records;
}

class TOraRecordSetServerTest : public TOraSessionServerTest {
 protected:
  void TearDown() override {
    Sets.clear();
    TOraSessionServerTest::TearDown();
  }
  // A record set over sql on the session, kept until the test ends.
  TOCIRecordSet& NewSet(const std::string& sql, bool fetchAll = true) {
    std::unique_ptr<TKxRecordSet> made = Connection->GetRecordSetClass()();
    auto* set = static_cast<TOCIRecordSet*>(made.release());
    Sets.emplace_back(set);
    set->SetConnection(Connection.get());
    set->SetSQL(sql);
    set->SetProp(prpFetchAll, TVariant(fetchAll));
    return *set;
  }
  static std::vector<uint8_t*> Records(TOCIRecordSet& set) { return RecordsOf(set); }
  static TVariant Value(TOCIRecordSet& set, uint8_t* record, const std::string& name) {
    TVariant value;
    set.GetFieldAsVariant(set.FieldByName(name), record, value);
    return value;
  }

  std::vector<std::unique_ptr<TOCIRecordSet>> Sets;
};

}  // namespace kx::oraenginetest
