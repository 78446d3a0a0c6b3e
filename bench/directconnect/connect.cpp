// Direct mode's logon on loopback against the TNS test server
// (tests/server/), one whole session per iteration: the descriptor text,
// CONNECT and ACCEPT, the network services exchange when the case asks for
// protection, the protocol and data-type negotiation, both logon rounds
// with the verifier's key derivation, the logoff call and the disconnect
// (TNetServiceContext::Logon, then Logoff).
//
//   BM_Logon/11g_plain          user kUser11g (verifier 6949, salted SHA-1)
//   BM_Logon/12c_plain          user kUser12c (verifier 18453, PBKDF2/SHA-512)
//   BM_Logon/11g_aes256_sha256  the same users, with our client requiring
//   BM_Logon/12c_aes256_sha256  encryption and integrity and the server at
//                               its default level (accepted): the server
//                               takes the first ids of its own lists that
//                               the client offers, AES-256 (17) and
//                               SHA-256 (5).  The service name carries the
//                               scenario word "ano" so that the ACCEPT asks
//                               for the exchange; it changes no level.
//   BM_ConnectNegotiate         the disconnect right after the negotiation,
//                               no logon: the floor under the four above.
//
// Every logon is checked: status 0, and for the protected cases the
// client's negotiator active with the ids 17 and 5.  When the program runs
// its own server it also reads the server's event log after each run: one
// "logon result=ok" per iteration for the case's user, and one "ano-active
// encryption=17 integrity=5" per iteration for a protected case (none for a
// plain one), no "protection-error"; a difference fails the run.
//
// Times are per session, in milliseconds, wall and process CPU time (every
// thread, as time.process_time counts it on the Python side); run with
// repetitions (10 by default here) and read the median aggregate.
// bench/direct_connect_compare.py sets the plain cases beside
// python-oracledb's oracledb.connect() + close() against the same server.
//
// The server is started once, on first use, as its own process
// (/usr/bin/python3 tests/server/tns_server.py --port 0 --users FILE --log
// FILE, both files in a temporary folder written here), and stopped when
// the program exits.  Environment:
//   KX_BENCH_TNS_PORT    use the server already listening on this loopback
//                        port instead of starting one; it must know the
//                        two users below (no log check then)
//   KX_BENCH_TNS_SERVER  path of tns_server.py (default: found from the
//                        program's own path, <build>/../tests/server/)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "../common/BenchTnsServer.h"
#include "core/KxExceptions.h"
#include "core/KxStartup.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/direct/OraNetAddress.h"
#include "oracle/direct/OraNetAno.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetIdentity.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetNegotiation.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/engine/OraEngineStartup.h"
#include "typemap/TypeMapStartup.h"

namespace {

using namespace kx;
namespace fs = std::filesystem;

constexpr const char* kServiceName = "test";
// The scenario word that makes the ACCEPT ask for the network services
// exchange, leaving the server's levels at their default.
constexpr const char* kAnoWord = "ano";
constexpr int32_t kConnectTimeout = 10;

// The users of the server this program starts; bench/direct_connect_compare.py
// writes the same table for the server it shares with python-oracledb.
constexpr const char* kUser11g = "eleven";
constexpr const char* kPassword11g = "lion";
constexpr const char* kUser12c = "twelve";
constexpr const char* kPassword12c = "tiger";
constexpr const char* kUsersTable = R"({"users": [
  {"name": "eleven", "password": "lion", "verifier": 6949},
  {"name": "twelve", "password": "tiger", "verifier": 18453}
]})";

// The algorithm ids the server chooses from its default preference lists
// when the client offers everything but none.
constexpr int32_t kAes256 = neAes256;
constexpr int32_t kSha256 = niSha256;

// The server every case of this program uses.
const bench::TBenchTnsServer& SharedServer() {
  static const bench::TBenchTnsServer server(kUsersTable, "directconnect", {"--service", kServiceName});
  return server;
}

// What the server logged so far, as counts of the lines a run checks.
struct TLogCounts {
  int64_t LogonsOk11g = 0;
  int64_t LogonsOk12c = 0;
  int64_t Protected = 0;  // ano-active with AES-256 and SHA-256
  int64_t AnoActive = 0;  // any ano-active
  int64_t ProtectionErrors = 0;
};

bool HasField(std::string_view line, std::string_view field) {
  // Fields are separated by single spaces; the line's end closes the last.
  const size_t at = line.find(" " + std::string(field));
  if (at == std::string_view::npos) return false;
  const size_t after = at + 1 + field.size();
  return after == line.size() || line[after] == ' ';
}

TLogCounts CountLog(const fs::path& path) {
  TLogCounts counts;
  std::ifstream in(path);
  const std::string protectedIds =
      "encryption=" + std::to_string(kAes256) + " integrity=" + std::to_string(kSha256);
  for (std::string line; std::getline(in, line);) {
    if (HasField(line, "event=logon") && HasField(line, "result=ok")) {
      if (HasField(line, std::string("user=") + kUser11g)) ++counts.LogonsOk11g;
      if (HasField(line, std::string("user=") + kUser12c)) ++counts.LogonsOk12c;
    } else if (HasField(line, "event=ano-active")) {
      ++counts.AnoActive;
      if (line.find(protectedIds) != std::string::npos) ++counts.Protected;
    } else if (HasField(line, "event=protection-error")) {
      ++counts.ProtectionErrors;
    }
  }
  return counts;
}

void StartLibrary() {
  static const bool started =
      (RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
                   TypeMapStartupSteps(), EngineStartupSteps(), OraCallStartupSteps(), OraEngineStartupSteps(),
                   OraDirectStartupSteps()}),
       true);
  benchmark::DoNotOptimize(started);
}

struct TLogonCase {
  bool Verifier12c;
  bool Protect;
};

// One session from nothing to closed, as a connection object makes it:
// handles, the connect text, Logon (connect, negotiate, both logon rounds)
// and Logoff (the logoff call, then the disconnect).  Returns an empty
// text, or what went wrong.
std::string LogonOnce(int port, const TLogonCase& c) {
  TNetEnvironmentHandle environment(0);
  TNetServerHandle server(&environment);
  TNetSessionHandle session(&environment);
  TNetServiceContext context(&environment);
  TNetErrorHandle error(&environment);
  server.ServerText = "127.0.0.1:" + std::to_string(port) + "/" + kServiceName;
  if (c.Protect) server.ServerText += std::string(".") + kAnoWord;
  context.Server = &server;
  context.Session = &session;
  context.ConnectTimeout = kConnectTimeout;
  session.UserName = c.Verifier12c ? kUser12c : kUser11g;
  session.Password = c.Verifier12c ? kPassword12c : kPassword11g;
  TNetAnoNegotiator& ano = *context.GetMarshaller().Ano;
  // Required drops none from the offered lists, so a server at its default
  // level (accepted) has to choose an algorithm.
  if (c.Protect) ano.SetLevels(slRequired, slRequired);
  std::string outcome;
  try {
    int32_t status = context.Logon(&error, 0);
    if (status != OCI_SUCCESS) {
      outcome = "logon status " + std::to_string(status) + ": " + error.Message;
    } else {
      if (c.Protect && !(ano.Active && ano.Service(asEncryption).Chosen == kAes256 &&
                         ano.Service(asIntegrity).Chosen == kSha256 && ano.KeyMixed))
        outcome = "the session is not protected by AES-256 and SHA-256";
      else if (!c.Protect && ano.Active)
        outcome = "a plain session is protected";
      status = context.Logoff(&error);
      if (status != OCI_SUCCESS && outcome.empty())
        outcome = "logoff status " + std::to_string(status) + ": " + error.Message;
    }
  } catch (const Exception& e) {
    outcome = std::string(e.ClassName()) + ": " + e.Message();
  }
  // A refused logon leaves the transport connected; after Logoff this does
  // nothing.
  try {
    context.Disconnect();
  } catch (const Exception&) {
  }
  return outcome;
}

// What the server's log must have gained over one run of the case.
std::string CheckLog(const TLogCounts& before, const TLogCounts& after, const TLogonCase& c, int64_t sessions) {
  const int64_t logons = c.Verifier12c ? after.LogonsOk12c - before.LogonsOk12c : after.LogonsOk11g - before.LogonsOk11g;
  const int64_t protectedCount = after.Protected - before.Protected;
  const int64_t anoActive = after.AnoActive - before.AnoActive;
  const int64_t errors = after.ProtectionErrors - before.ProtectionErrors;
  const std::string counts = "server log: " + std::to_string(logons) + " logons, " + std::to_string(protectedCount) +
                             " AES-256/SHA-256 sessions, " + std::to_string(anoActive) + " with network services, " +
                             std::to_string(errors) + " protection errors for " + std::to_string(sessions) +
                             " sessions";
  const bool ok = logons == sessions && errors == 0 &&
                  (c.Protect ? protectedCount == sessions && anoActive == sessions : anoActive == 0);
  return ok ? std::string() : counts;
}

void BM_Logon(benchmark::State& state, TLogonCase c) {
  StartLibrary();
  const bench::TBenchTnsServer& server = SharedServer();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  // One untimed session before each run: the first session of a process or
  // of a case pays for cold caches on both ends, which a run of 20 would
  // carry.  The Python side does the same.
  if (const std::string outcome = LogonOnce(server.Port(), c); !outcome.empty()) {
    state.SkipWithError(outcome.c_str());
    return;
  }
  const bool checkLog = !server.LogPath().empty();
  const TLogCounts before = checkLog ? CountLog(server.LogPath()) : TLogCounts();
  int64_t sessions = 0;
  for (auto _ : state) {
    const std::string outcome = LogonOnce(server.Port(), c);
    if (!outcome.empty()) {
      state.SkipWithError(outcome.c_str());
      return;
    }
    ++sessions;
  }
  if (checkLog) {
    const std::string fault = CheckLog(before, CountLog(server.LogPath()), c, sessions);
    if (!fault.empty()) state.SkipWithError(fault.c_str());
  }
}

// The connection without a session: CONNECT until ACCEPT, both
// negotiations and the disconnect.  Returns an empty text, or what went
// wrong.
std::string ConnectOnce(int port) {
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  TNetAddress address;
  address.Host = "127.0.0.1";
  address.Port = port;
  address.SID.clear();
  address.ServiceName = kServiceName;
  m.Protocol = address.Protocol;
  m.Host = address.Host;
  m.Port = static_cast<uint32_t>(port);
  m.ServiceName = address.ServiceName;
  m.AddressText = address.Host + ":" + std::to_string(port);
  std::string outcome;
  try {
    const TNetClientIdentity& id = *m.Identity;
    m.ConnectToAddress(TNetConnectRequest::ForText(
        BuildConnectDescriptor(address, id.ProgramName, id.Terminal, id.OSUser), kConnectTimeout));
    NegotiateSession(context, false);
  } catch (const Exception& e) {
    outcome = std::string(e.ClassName()) + ": " + e.Message();
  }
  m.Disconnect();
  return outcome;
}

void BM_ConnectNegotiate(benchmark::State& state) {
  StartLibrary();
  const bench::TBenchTnsServer& server = SharedServer();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  for (auto _ : state) {
    const std::string outcome = ConnectOnce(server.Port());
    if (!outcome.empty()) {
      state.SkipWithError(outcome.c_str());
      break;
    }
  }
}

// Fixed iterations, so that the Python side can run the same count; process
// CPU time, so that both count every thread of their client.
#define KX_LOGON_BENCH(name, verifier12c, protect) \
  BENCHMARK_CAPTURE(BM_Logon, name, TLogonCase{verifier12c, protect}) \
      ->Unit(benchmark::kMillisecond)                                \
      ->Iterations(20)                                               \
      ->Repetitions(10)                                              \
      ->MeasureProcessCPUTime()                                      \
      ->UseRealTime();

KX_LOGON_BENCH(11g_plain, false, false)
KX_LOGON_BENCH(12c_plain, true, false)
KX_LOGON_BENCH(11g_aes256_sha256, false, true)
KX_LOGON_BENCH(12c_aes256_sha256, true, true)

BENCHMARK(BM_ConnectNegotiate)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->Repetitions(10)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
