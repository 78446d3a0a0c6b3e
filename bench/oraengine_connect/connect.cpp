// The Oracle engine's connection on loopback against the TNS test server
// (tests/server/): TOCIConnection::Connect then Disconnect, one whole
// session per iteration, in each home, beside the raw direct-mode session
// the connection drives underneath.
//
//   BM_EngineConnect/Direct     the connection in direct mode: the home's
//                               shared environment, the service-context,
//                               server and session handles through the
//                               direct-mode function table, the logon lock,
//                               the session settings and the logoff
//   BM_EngineConnect/Client19   the same in the client-library home, on the
//                               stand-in client library imitating client
//                               19.3 (its own copy of direct mode behind
//                               the exported entries)
//   BM_RawDirectLogon           TNetServiceContext::Logon and Logoff alone,
//                               as bench/directconnect's BM_Logon/12c_plain:
//                               the floor under both
//
// All three log on as the same user (verifier 18453, PBKDF2/SHA-512), so
// the differences are the engine's overhead and the home's.  Times are per
// session in milliseconds, wall time; read the median of the 10
// repetitions.  When the program runs its own server it checks the
// server's event log after each run: one "logon result=ok" per session.
//
// The server is started once, on first use, as its own process
// (/usr/bin/python3 tests/server/tns_server.py --port 0 --users FILE --log
// FILE, in a temporary folder written here) and stopped when the program
// exits.  Environment:
//   KX_BENCH_TNS_PORT    use the server already listening on this loopback
//                        port instead; it must know the user below
//   KX_BENCH_TNS_SERVER  path of tns_server.py (default: <build>/../tests/server/)
//   KX_BENCH_STANDIN     the stand-in client library (default:
//                        <build>/tests/oracle/standin/libdirectstandin_19_3.so,
//                        built with the tests); without it Client19 is
//                        skipped
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../common/BenchOracle.h"
#include "core/KxVariant.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/engine/OraConnection.h"

namespace {

using namespace kx;
using namespace kx::bench;
namespace fs = std::filesystem;

constexpr const char* kUser = "twelve";
constexpr const char* kPassword = "tiger";
constexpr const char* kUsersTable = R"({"users": [{"name": "twelve", "password": "tiger", "verifier": 18453}]})";
// The name the stand-in's home is listed under.
constexpr const char* kStandInHome = "standin19";

// The server every case of this program uses.
const bench::TBenchTnsServer& SharedServer() {
  static const bench::TBenchTnsServer server(kUsersTable, "oraengine-connect");
  return server;
}

int64_t CountLogonsOk(const fs::path& path) {
  int64_t count = 0;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    count += line.find(" event=logon ") != std::string::npos && line.find(" result=ok") != std::string::npos;
  return count;
}

enum class THomeKind { Direct, Client19 };

// The home of the case, loaded with its shared environment made (outside
// the timed sessions, as in a process that has connected before); null
// with *error set when it cannot be had.
TOracleHome* PrepareHome(THomeKind kind, std::string* error) {
  TOracleHomes* homes = OracleHomes();
  TOracleHome* home = nullptr;
  try {
    if (kind == THomeKind::Direct) {
      home = homes->GetDirectHome();
    } else {
      const char* given = getenv("KX_BENCH_STANDIN");
      const fs::path library =
          given ? fs::path(given) : bench::BenchProgramFolder() / "tests" / "oracle" / "standin" / "libdirectstandin_19_3.so";
      if (!fs::is_regular_file(library)) {
        *error = "no stand-in client library at " + library.string() + " (build directstandin_19_3, or set "
                 "KX_BENCH_STANDIN)";
        return nullptr;
      }
      home = homes->GetHomeByName(kStandInHome);
      if (!home) home = homes->AddHome(kStandInHome, "");
      if (!home->IsLoaded()) home->OCIDLL = library.string();
    }
    home->LoadOCI();
    home->GetEnvironment(false, false, 0)->Init();
  } catch (const Exception& e) {
    *error = Describe(e);
    return nullptr;
  }
  return home;
}

// One session of the connection: Connect, then Disconnect.  Returns an
// empty text, or what went wrong.
std::string EngineSessionOnce(TOCIConnection& connection) {
  try {
    connection.Connect("");
    if (!connection.GetConnected()) return "not connected after Connect";
    connection.Disconnect();
  } catch (const Exception& e) {
    return Describe(e);
  }
  return {};
}

void BM_EngineConnect(benchmark::State& state, THomeKind kind) {
  StartLibrary();
  const bench::TBenchTnsServer& server = SharedServer();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  std::string error;
  if (!PrepareHome(kind, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  TOCIConnection connection;
  connection.SetProp(prpDirect, TVariant(kind == THomeKind::Direct));
  if (kind == THomeKind::Client19) connection.SetProp(prpHomeName, TVariant::FromUtf8(kStandInHome));
  connection.SetProp(prpServer, TVariant::FromUtf8(ServerText(server.Port())));
  connection.SetProp(prpUsername, TVariant::FromUtf8(kUser));
  connection.SetProp(prpPassword, TVariant::FromUtf8(kPassword));
  connection.SetProp(prpConnectionTimeout, TVariant(kConnectTimeout));
  // One untimed session first: the first of a process pays for cold caches
  // on both ends.
  if (error = EngineSessionOnce(connection); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int64_t before = server.LogPath().empty() ? 0 : CountLogonsOk(server.LogPath());
  int64_t sessions = 0;
  for (auto _ : state) {
    if (error = EngineSessionOnce(connection); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    ++sessions;
  }
  if (!server.LogPath().empty() && CountLogonsOk(server.LogPath()) - before != sessions)
    state.SkipWithError("the server's log does not show one logon per session");
}

// The direct-mode session alone, as bench/directconnect makes it.
std::string RawLogonOnce(int port) {
  TNetEnvironmentHandle environment(0);
  TNetServerHandle serverHandle(&environment);
  TNetSessionHandle session(&environment);
  TNetServiceContext context(&environment);
  TNetErrorHandle error(&environment);
  serverHandle.ServerText = ServerText(port);
  context.Server = &serverHandle;
  context.Session = &session;
  context.ConnectTimeout = kConnectTimeout;
  session.UserName = kUser;
  session.Password = kPassword;
  std::string outcome;
  try {
    if (context.Logon(&error, 0) != OCI_SUCCESS) outcome = "logon: " + error.Message;
    else if (context.Logoff(&error) != OCI_SUCCESS) outcome = "logoff: " + error.Message;
  } catch (const Exception& e) {
    outcome = Describe(e);
  }
  try {
    context.Disconnect();
  } catch (const Exception&) {
  }
  return outcome;
}

void BM_RawDirectLogon(benchmark::State& state) {
  StartLibrary();
  const bench::TBenchTnsServer& server = SharedServer();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  if (const std::string outcome = RawLogonOnce(server.Port()); !outcome.empty()) {
    state.SkipWithError(outcome.c_str());
    return;
  }
  for (auto _ : state) {
    if (const std::string outcome = RawLogonOnce(server.Port()); !outcome.empty()) {
      state.SkipWithError(outcome.c_str());
      return;
    }
  }
}

BENCHMARK(BM_RawDirectLogon)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(10)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineConnect, Direct, THomeKind::Direct)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineConnect, Client19, THomeKind::Client19)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(10)
    ->UseRealTime();

}  // namespace
