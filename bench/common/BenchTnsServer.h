// The TNS test server (tests/server/tns_server.py) as a child process of a
// benchmark program: started once, on first use, on a loopback port with
// the users table the program gives; stopped (SIGTERM, then waited for)
// when the program ends.  Should the program die first, the server notices
// its parent is gone and exits.
//
// KX_BENCH_TNS_PORT names a server that is already running (then nothing is
// started and there is no event log); KX_BENCH_TNS_SERVER names the script.
// Header-only: each benchmark folder is a program of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kx::bench {

inline std::optional<int> ParseBenchPort(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// The folder of the running program (build/ for the benchmarks).
inline std::filesystem::path BenchProgramFolder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

class TBenchTnsServer {
 public:
  // usersTable: the users file's JSON text; name: a word for the temporary
  // folder; extraArgs: further server options (e.g. "--timeout", "1800").
  TBenchTnsServer(std::string_view usersTable, std::string_view name, std::vector<std::string> extraArgs = {}) {
    if (const char* text = getenv("KX_BENCH_TNS_PORT")) {
      if (const auto port = ParseBenchPort(text))
        FPort = *port;
      else
        FError = std::string("KX_BENCH_TNS_PORT is not a port number: ") + text;
      return;
    }
    Start(usersTable, name, std::move(extraArgs));
  }
  ~TBenchTnsServer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int status = 0;
      waitpid(FPid, &status, 0);
    }
    std::error_code ec;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ec);
  }
  TBenchTnsServer(const TBenchTnsServer&) = delete;
  TBenchTnsServer& operator=(const TBenchTnsServer&) = delete;

  // 0 when the server could not be had; Error() says why.
  int Port() const { return FPort; }
  const std::string& Error() const { return FError; }
  // The server's event log; empty for a server this program did not start.
  const std::filesystem::path& LogPath() const { return FLogPath; }

 private:
  static constexpr const char* kPython = "/usr/bin/python3";
  static constexpr auto kStartWait = std::chrono::seconds(10);

  void Start(std::string_view usersTable, std::string_view name, std::vector<std::string> extraArgs) {
    namespace fs = std::filesystem;
    const char* given = getenv("KX_BENCH_TNS_SERVER");
    const fs::path script =
        given ? fs::path(given) : BenchProgramFolder().parent_path() / "tests" / "server" / "tns_server.py";
    if (!fs::is_regular_file(script)) {
      FError = "the test server is not at " + script.string() + " (set KX_BENCH_TNS_SERVER)";
      return;
    }
    std::string folder = "/tmp/kx-" + std::string(name) + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
      FError = "cannot make a temporary folder for the server's files";
      return;
    }
    FFolder = folder;
    const std::string portFile = (FFolder / "port").string();
    const std::string usersFile = (FFolder / "users.json").string();
    FLogPath = FFolder / "events.log";
    if (!(std::ofstream(usersFile) << usersTable)) {
      FError = "cannot write the users file " + usersFile;
      return;
    }
    std::vector<std::string> args = {kPython,    script.string(), "--host",  "127.0.0.1", "--port",
                                     "0",        "--port-file",   portFile,  "--timeout", "600",
                                     "--users",  usersFile,       "--log",   FLogPath.string()};
    // Later options win: a caller's --timeout replaces the default above.
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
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
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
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
    if (const auto port = ParseBenchPort(line))
      FPort = *port;
    else
      FError = "the test server's port file holds no port: " + line;
  }

  pid_t FPid = -1;
  int FPort = 0;
  std::filesystem::path FFolder;
  std::filesystem::path FLogPath;
  std::string FError;
};

}  // namespace kx::bench
