// An engine connection (TOCIConnection with Direct on) to the TNS test
// server as the "bench" user, and the few statement helpers the engine's
// benchmarks share: a command, a statement run once, a one-row query of two
// numbers, a parameter, and the benchmark frame around a connected session.
//
// Header-only, like BenchOracle.h.  The caller owns what the helpers hand
// out; a command borrows its connection, which must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "BenchOracle.h"
#include "core/KxVariant.h"
#include "engine/KxProps.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraFieldDesc.h"
#include "oracle/engine/OraParamDesc.h"

namespace kx::bench {

// The direct home loaded and its shared environment made.
inline void PrepareDirectHome() {
  TOracleHome* home = OracleHomes()->GetDirectHome();
  home->LoadOCI();
  home->GetEnvironment(false, false, 0)->Init();
}

// A connected engine connection in direct mode; auto-commit off, as
// python-oracledb's default.
inline std::unique_ptr<TOCIConnection> ConnectEngine(int port) {
  PrepareDirectHome();
  auto connection = std::make_unique<TOCIConnection>();
  connection->SetProp(prpDirect, TVariant(true));
  connection->SetProp(prpServer, TVariant::FromUtf8(ServerText(port)));
  connection->SetProp(prpUsername, TVariant::FromUtf8(kBenchUser));
  connection->SetProp(prpPassword, TVariant::FromUtf8(kBenchPassword));
  connection->SetProp(prpConnectionTimeout, TVariant(kConnectTimeout));
  connection->Connect("");
  connection->AutoCommit = false;
  return connection;
}

inline std::unique_ptr<TOCICommand> NewCommand(TOCIConnection& connection, std::string_view sql) {
  auto command = std::make_unique<TOCICommand>();
  command->SetConnection(&connection);
  command->SetSQL(std::string(sql));
  return command;
}

// One statement without parameters; the Oracle error number `accepted`
// when it raised that one, else 0.  Other errors pass out.
inline int32_t Run(TOCIConnection& connection, std::string_view sql, int32_t accepted = 0) {
  try {
    NewCommand(connection, sql)->Execute();
  } catch (const EOraError& e) {
    if (accepted == 0 || e.ErrorCode != accepted) throw;
    return e.ErrorCode;
  }
  return 0;
}

// An input parameter of a command, its type set (and its size, when not 0).
inline TOraParamDesc& Param(TOCICommand& command, const char* name, uint16_t dataType, int32_t size = 0) {
  auto* param = dynamic_cast<TOraParamDesc*>(command.Params().ParamByName(name));
  if (!param) throw TStepFailure{std::string("no parameter ") + name};
  param->SetDataType(dataType);
  param->SetParamType(pdInput);
  if (size) param->SetSize(size);
  return *param;
}

// A column defined for a one-row fetch.
inline std::unique_ptr<TOCIFieldDesc> Column(int32_t position, uint16_t dataType, uint16_t length, int32_t size) {
  auto field = std::make_unique<TOCIFieldDesc>(TDataTypeTraits::Base());
  field->DataType = dataType;
  field->SubDataType = dataType;
  field->Length = length;
  field->Size = size;
  field->ActualFieldNo = position;
  return field;
}

// The two numbers of a one-row query of two NUMBER columns, read as
// doubles (exact for every figure of the benchmarks, all below 2^53).
inline std::array<double, 2> QueryPair(TOCIConnection& connection, std::string_view sql) {
  auto command = NewCommand(connection, sql);
  command->Prepare();
  std::array<double, 2> values{-1, -1};
  std::array<int16_t, 2> indicators{-1, -1};
  std::unique_ptr<TOCIFieldDesc> fields[] = {Column(1, dtFloat, 0, 8), Column(2, dtFloat, 0, 8)};
  for (size_t i = 0; i < 2; ++i) command->DefineData(*fields[i], &values[i], &indicators[i], nullptr, 0, 0, 0);
  if (command->Fetch(1) != 1) throw TStepFailure{std::string(sql) + ": no row"};
  command->Unprepare();
  // SUM of no rows is NULL.
  if (indicators[1] != 0) values[1] = 0;
  return values;
}

// The benchmark around a connected session on `server`: failures become
// SkipWithError, and the session is closed however the body ends.
template <typename TBody>
void WithEngineSession(benchmark::State& state, const TBenchTnsServer& server, TBody body) {
  StartLibrary();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  std::unique_ptr<TOCIConnection> connection;
  try {
    connection = ConnectEngine(server.Port());
    body(*connection);
  } catch (const TStepFailure& failure) {
    state.SkipWithError(failure.Text.c_str());
  } catch (const Exception& e) {
    state.SkipWithError(Describe(e).c_str());
  }
  try {
    if (connection && connection->GetConnected()) connection->Disconnect();
  } catch (const Exception&) {
  }
}

}  // namespace kx::bench
