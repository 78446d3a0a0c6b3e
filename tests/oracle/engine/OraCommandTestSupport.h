// What the engine's command tests against the test server share: the
// outcome of an action, an integer define of column 1, and a fixture with a
// connected session, commands on it and one-column integer queries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OraEngineTestServer.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraFieldDesc.h"

namespace kx::oraenginetest {

// The message and Oracle code of the error `action` raises; code -1 and
// "(no error)" when it raises none, 0 for an error without a code.
struct TOutcome {
  int32_t Code = -1;
  std::string Message = "(no error)";
};

inline TOutcome OutcomeOf(const std::function<void()>& action) {
  TOutcome outcome;
  try {
    action();
  } catch (const EOraError& e) {
    outcome.Code = e.ErrorCode;
    outcome.Message = e.Message();
  } catch (const Exception& e) {
    outcome.Code = 0;
    outcome.Message = e.Message();
  }
  return outcome;
}

// Column 1 of a command's rows defined into a 32-bit integer and its
// indicator, for fetches one row at a time.
struct TIntegerDefine {
  TIntegerDefine() {
    Field.DataType = dtInt32;
    Field.Size = 4;
    Field.ActualFieldNo = 1;
  }
  // Defines the column on a prepared (or cursor-bound) command.
  void On(TOCICommand& command) { command.DefineData(Field, &Value, &Indicator, nullptr, 0, 0, 0); }

  TOCIFieldDesc Field{TDataTypeTraits::Base()};
  int32_t Value = 0;
  int16_t Indicator = 0;
};

// Column 1 of every row left to a command, fetched one row at a time; -1
// for NULL.
inline std::vector<int32_t> FetchIntegers(TOCICommand& command) {
  TIntegerDefine column;
  column.On(command);
  std::vector<int32_t> values;
  while (command.Fetch(1) == 1) values.push_back(column.Indicator == 0 ? column.Value : -1);
  return values;
}

class TOraCommandServerTest : public TOraEngineServerTest {
 protected:
  std::unique_ptr<TOCIConnection> Connected(bool autoCommit = true) {
    auto connection = MakeConnection(ServerText());
    connection->Connect("");
    connection->AutoCommit = autoCommit;
    return connection;
  }
  // A table name of this home: the homes share the server's one database.
  std::string Table(const std::string& stem) const { return stem + "_" + Case().Label; }
  std::unique_ptr<TOCICommand> Command(TOCIConnection& connection, const std::string& sql) {
    auto command = std::make_unique<TOCICommand>();
    command->SetConnection(&connection);
    command->SetSQL(sql);
    return command;
  }
  void Run(TOCIConnection& connection, const std::string& sql) { Command(connection, sql)->Execute(); }
  // The first column of every row of a query, fetched one row at a time
  // into a 32-bit integer define; -1 for NULL.
  std::vector<int32_t> Integers(TOCIConnection& connection, const std::string& sql) {
    auto command = Command(connection, sql);
    command->Prepare();
    std::vector<int32_t> values = FetchIntegers(*command);
    command->Unprepare();
    return values;
  }
};

}  // namespace kx::oraenginetest
