// Direct mode's connect on loopback against the TNS test server
// (tests/server/), one whole connection per iteration: the descriptor text,
// CONNECT and ACCEPT, the protocol and data-type negotiation, then
//
//   ConnectNegotiateCall  one function call that the server does not serve
//                         and answers with ORA-03001, standing for the first
//                         logon call (this client has no logon yet), then
//                         the disconnect: the round trips python-oracledb makes
//                         in one oracledb.connect() against the same server
//                         (bench/direct_connect_compare.py sets the two side
//                         by side), less its network services exchange, which
//                         the server's ACCEPT does not ask for and this
//                         client therefore skips;
//   ConnectNegotiate      the disconnect right after the negotiation.
//
// The server drops the body of a call it does not serve and waits 20 ms for
// more of it before it answers, so the wall time of ConnectNegotiateCall is
// the server's; its CPU time (the whole process, as time.process_time
// counts it on the Python side) is the client's.  Times are per connect,
// in milliseconds; run with repetitions (10 by default here) and read the
// median aggregate.
//
// The server is started once, on first use, as its own process
// (/usr/bin/python3 tests/server/tns_server.py --port 0), and stopped when
// the program exits.  Environment:
//   KX_BENCH_TNS_PORT    use the server already listening on this loopback
//                        port instead of starting one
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

#include "core/KxExceptions.h"
#include "core/KxStartup.h"
#include "crypto/CryptoStartup.h"
#include "engine/EngineStartup.h"
#include "memdata/MemDataStartup.h"
#include "net/NetStartup.h"
#include "oracle/call/OraCallStartup.h"
#include "oracle/direct/OraDirectStartup.h"
#include "oracle/direct/OraNetAddress.h"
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

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kServiceName = "test";
// Seconds the server lives; ten repetitions of 20 connects take about five.
constexpr const char* kServerLifetime = "600";
constexpr auto kServerStartWait = std::chrono::seconds(10);
constexpr int32_t kConnectTimeout = 10;

// A function the test server does not serve (it drops the body and answers
// ORA-03001), and the length of the body python-oracledb 1.2.1 sends with
// its first logon call as user "scott" (the server's log: "skipped=140"),
// which the server refuses with ORA-01017 (it has no users here): the zeros
// stand in for that body so that both clients send as many bytes and make
// as many round trips.
constexpr uint8_t kFunctionUnserved = 94;
constexpr int32_t kLogonBodySize = 140;
constexpr int32_t kUnimplementedFeature = 3001;

std::optional<int> ParsePort(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

fs::path ServerScript() {
  if (const char* path = getenv("KX_BENCH_TNS_SERVER")) return path;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path() / "tests" / "server" / "tns_server.py";
}

// The test server as a child process, started once on first use and
// stopped (SIGTERM, then waited for) when the program ends.  Should this
// process die first, the server notices its parent is gone and exits.
class TTestServer {
 public:
  static TTestServer& Shared() {
    static TTestServer server;
    return server;
  }
  ~TTestServer() { Stop(); }
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;

  // 0 when the server could not be had; Error() says why.
  int Port() const { return FPort; }
  const std::string& Error() const { return FError; }

 private:
  TTestServer() {
    if (const char* text = getenv("KX_BENCH_TNS_PORT")) {
      if (const auto port = ParsePort(text))
        FPort = *port;
      else
        FError = std::string("KX_BENCH_TNS_PORT is not a port number: ") + text;
      return;
    }
    Start();
  }

  void Start() {
    const fs::path script = ServerScript();
    if (!fs::is_regular_file(script)) {
      FError = "the test server is not at " + script.string() + " (set KX_BENCH_TNS_SERVER)";
      return;
    }
    char folder[] = "/tmp/kx-directconnect-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      FError = "cannot make a temporary folder for the port file";
      return;
    }
    FFolder = folder;
    const std::string portFile = (FFolder / "port").string();
    std::vector<std::string> args = {kPython,     script.string(), "--host", "127.0.0.1",     "--port",
                                     "0",         "--port-file",   portFile, "--timeout",     kServerLifetime,
                                     "--service", kServiceName};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
      }
      execv(kPython, argv.data());
      _exit(127);
    }
    if (FPid < 0) {
      FError = "cannot start the test server (fork failed)";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kServerStartWait;
    while (!fs::exists(portFile)) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        FError = "the test server exited at start (status " + std::to_string(status) + ")";
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        FError = "the test server wrote no port file in time";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(portFile);
    std::string line;
    std::getline(in, line);
    if (const auto port = ParsePort(line))
      FPort = *port;
    else
      FError = "the test server's port file holds no port: " + line;
  }

  void Stop() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int status = 0;
      waitpid(FPid, &status, 0);
      FPid = -1;
    }
    if (!FFolder.empty()) {
      std::error_code ec;
      fs::remove_all(FFolder, ec);
    }
  }

  pid_t FPid = -1;
  int FPort = 0;
  fs::path FFolder;
  std::string FError;
};

void StartLibrary() {
  static const bool started =
      (RunStartup({CoreStartupSteps(), MemDataStartupSteps(), CryptoStartupSteps(), NetStartupSteps(),
                   TypeMapStartupSteps(), EngineStartupSteps(), OraCallStartupSteps(), OraEngineStartupSteps(),
                   OraDirectStartupSteps()}),
       true);
  benchmark::DoNotOptimize(started);
}

// One connection from nothing to closed, as a session makes it: the
// descriptor from the address and the marshaller's identity, CONNECT until
// ACCEPT, both negotiations, with `call` the logon call the server refuses,
// and the disconnect.  Returns an empty text, or what went wrong.
std::string ConnectOnce(int port, bool call) {
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  TNetErrorHandle error(&environment);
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
    if (call) {
      context.SendFunction(kFunctionUnserved);
      m.WriteZeros(kLogonBodySize);
      const int32_t status = context.ReadCallEnd(&error);
      if (status != -1 || error.Code != kUnimplementedFeature)
        outcome = "the unserved call was not answered with ORA-03001: status " + std::to_string(status) + ", " +
                  error.Message;
    }
  } catch (const Exception& e) {
    outcome = std::string(e.ClassName()) + ": " + e.Message();
  }
  m.Disconnect();
  return outcome;
}

void RunConnects(benchmark::State& state, bool call) {
  StartLibrary();
  const TTestServer& server = TTestServer::Shared();
  if (server.Port() == 0) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  for (auto _ : state) {
    const std::string outcome = ConnectOnce(server.Port(), call);
    if (!outcome.empty()) {
      state.SkipWithError(outcome.c_str());
      break;
    }
  }
}

void BM_ConnectNegotiateCall(benchmark::State& state) { RunConnects(state, true); }
void BM_ConnectNegotiate(benchmark::State& state) { RunConnects(state, false); }

// Fixed iterations, so that the Python side can run the same count; process
// CPU time, so that both count every thread of their client.
BENCHMARK(BM_ConnectNegotiateCall)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(10)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ConnectNegotiate)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->Repetitions(10)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
