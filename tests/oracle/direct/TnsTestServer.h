// The TNS test server of tests/server/ as a process of a test suite, the
// test certificates of its TCPS listeners, and a test base that checks no
// descriptor, thread, handle or connection to the server outlives a test.
//
// TTnsServerProcess forks and execs /usr/bin/python3 tests/server/
// tns_server.py on port 0 with a port file, a log and a time limit in a
// temporary folder of its own, waits for the port file (main port, then the
// second listener's), and on destruction sends SIGTERM and reaps the
// process (SIGKILL after a few seconds).  DropConnections has the server
// cut every connection it serves (SIGUSR1) and waits for their close.  The
// server also ends by itself when its time limit runs out or this program
// exits, so a crashed test leaves nothing running.  A server that cannot be started is reported
// through Error(); the tests fail on it, they never skip.
//
// TTestCertificates runs tests/server/certs.py once into a temporary folder
// and reads its manifest (name=value per line).
//
// The scripts' paths come from __FILE__, taken relative to the test
// program's folder when the compiler was given a relative path.  Only
// async-signal-safe calls run between fork and exec: the test program may
// have threads.  Header-only, in its own namespace because the test sources
// are compiled merged.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../net/ProxyFixture.h"
#include "oracle/direct/OraNetHandles.h"

namespace kx::tnsserver {

using TClock = std::chrono::steady_clock;

inline std::string ServerFolder() {
  std::filesystem::path file(__FILE__);
  if (file.is_relative()) file = std::filesystem::canonical("/proc/self/exe").parent_path() / file;
  return (file.parent_path() / ".." / ".." / "server").lexically_normal().string();
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A temporary folder, removed with everything in it.
class TTempFolder {
 public:
  explicit TTempFolder(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Starts argv (program path first) with standard output and error going to
// outputPath; -1 when it could not be forked.
inline pid_t SpawnProcess(const std::vector<std::string>& command, const std::string& outputPath) {
  proxytest::TUniqueFd output(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!output.Valid() || command.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& s : command) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(output.Get(), STDOUT_FILENO);
    ::dup2(output.Get(), STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::close_range(3, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Reaps pid, sending SIGKILL once killAt has passed; the exit status.
inline int ReapProcess(pid_t pid, TClock::time_point killAt) {
  bool killed = false;
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped < 0 && errno != EINTR) return -1;
    if (!killed && TClock::now() >= killAt) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class TTnsServerProcess {
 public:
  // extraArguments follow the fixed ones (--scenario, --tls-cert and
  // --tls-key, ...).
  explicit TTnsServerProcess(std::vector<std::string> extraArguments = {}) : FFolder("kxtns") {
    if (FFolder.Path().empty()) {
      FError = "cannot make a temporary folder";
      return;
    }
    const std::string portFile = FFolder.Path() + "/ports";
    FLogPath = FFolder.Path() + "/events.log";
    FOutputPath = FFolder.Path() + "/output.log";
    // The server is stopped when this object goes; its own time limit only
    // keeps a crashed test program from leaving it behind, and must outlast
    // a whole test program on a loaded machine.
    std::vector<std::string> command{"/usr/bin/python3", ServerFolder() + "/tns_server.py", "--port", "0",
                                     "--port-file", portFile, "--timeout", "1800", "--log", FLogPath};
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    FPid = SpawnProcess(command, FOutputPath);
    if (FPid < 0) {
      FError = "fork failed";
      return;
    }
    const auto deadline = TClock::now() + std::chrono::seconds(20);
    while (TClock::now() < deadline) {
      std::istringstream ports(ReadWholeFile(portFile));
      if (ports >> FPort >> FSecondPort) return;
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        FError = "tns_server.py ended at start-up (status " + std::to_string(status) + "):\n" +
                 ReadWholeFile(FOutputPath);
        FPort = FSecondPort = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FError = "tns_server.py wrote no port file within 20 s:\n" + ReadWholeFile(FOutputPath);
    FPort = FSecondPort = 0;
    Stop();
  }
  ~TTnsServerProcess() { Stop(); }
  TTnsServerProcess(const TTnsServerProcess&) = delete;
  TTnsServerProcess& operator=(const TTnsServerProcess&) = delete;

  bool Running() const { return FPid > 0 && FPort != 0; }
  const std::string& Error() const { return FError; }
  int Port() const { return FPort; }
  // The second listener, where REDIRECT points.
  int SecondPort() const { return FSecondPort; }
  // The event log so far: one line per connection event.
  std::string Log() const { return ReadWholeFile(FLogPath); }

  // Has the server drop every connection it serves now and waits until it
  // has logged each one closed: true once it has, false when a minute went
  // by first (so that a fault ends the test rather than hangs it).
  bool DropConnections() const;

  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ReapProcess(FPid, TClock::now() + std::chrono::seconds(5));
    FPid = -1;
  }

 private:
  TTempFolder FFolder;
  std::string FLogPath;
  std::string FOutputPath;
  std::string FError;
  pid_t FPid = -1;
  int FPort = 0;
  int FSecondPort = 0;
};

class TTestCertificates {
 public:
  TTestCertificates() : FFolder("kxcerts") {
    if (FFolder.Path().empty()) {
      FError = "cannot make a temporary folder";
      return;
    }
    const std::string output = FFolder.Path() + "/output.log";
    const pid_t pid = SpawnProcess(
        {"/usr/bin/python3", ServerFolder() + "/certs.py", "--out", FFolder.Path() + "/certs"}, output);
    if (pid < 0) {
      FError = "fork failed";
      return;
    }
    const int status = ReapProcess(pid, TClock::now() + std::chrono::seconds(60));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      FError = "certs.py failed (status " + std::to_string(status) + "):\n" + ReadWholeFile(output);
      return;
    }
    std::istringstream lines(ReadWholeFile(FFolder.Path() + "/certs/manifest.txt"));
    for (std::string line; std::getline(lines, line);) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos) FValues[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (FValues.count("ca_cert") == 0) FError = "certs.py wrote no manifest";
  }

  bool Ready() const { return FError.empty(); }
  const std::string& Error() const { return FError; }
  // A manifest value ("ca_cert", "server_dn", ...); empty when missing.
  std::string operator[](const std::string& name) const {
    const auto found = FValues.find(name);
    return found == FValues.end() ? std::string() : found->second;
  }

 private:
  TTempFolder FFolder;
  std::string FError;
  std::map<std::string, std::string> FValues;
};

// TCP connections that involve one of ports on either end and are still
// held open by a side: the listener's side of an accepted connection
// (ESTABLISHED, SYN_RECV, CLOSE_WAIT) or the connecting side
// (ESTABLISHED, SYN_SENT, CLOSE_WAIT).  Read from /proc/net/tcp, whose
// addresses are hexadecimal "address:port" pairs and states hexadecimal
// codes (01 ESTABLISHED, 02 SYN_SENT, 03 SYN_RECV, 08 CLOSE_WAIT).
inline int LiveConnections(const std::vector<int>& ports) {
  std::istringstream lines(ReadWholeFile("/proc/net/tcp"));
  std::string line;
  std::getline(lines, line);
  auto portOf = [](const std::string& address) {
    const size_t colon = address.find(':');
    int port = -1;
    if (colon != std::string::npos)
      std::from_chars(address.data() + colon + 1, address.data() + address.size(), port, 16);
    return port;
  };
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    if (state != "01" && state != "02" && state != "03" && state != "08") continue;
    for (int port : ports)
      if (port != 0 && (portOf(local) == port || portOf(remote) == port)) {
        ++count;
        break;
      }
  }
  return count;
}

// Every test ends with the descriptors, threads, direct-mode handles and
// live connections to the servers' ports that it started with.  A
// subclass names the ports (ServerPorts) and starts its servers once per
// suite.
class TTnsServerTestBase : public ::testing::Test {
 protected:
  virtual std::vector<int> ServerPorts() const = 0;

  std::string Counts() const {
    return "fds=" + std::to_string(proxytest::CountProcEntries("fd")) +
           " threads=" + std::to_string(proxytest::CountProcEntries("task")) +
           " handles=" + std::to_string(TNetHandle::InstanceCount()) +
           " live=" + std::to_string(LiveConnections(ServerPorts()));
  }

  void SetUp() override { FCounts = Counts(); }
  void TearDown() override {
    // The server and the proxies close their side a moment after the
    // client: the counts must settle and hold for a while.
    const auto deadline = TClock::now() + std::chrono::seconds(5);
    for (int stable = 0; stable < 3 && TClock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stable = Counts() == FCounts ? stable + 1 : 0;
    }
    EXPECT_EQ(Counts(), FCounts) << "descriptors, threads, handles or connections left behind";
  }

 private:
  std::string FCounts;
};

// The server's event log: one line per event, "<time> conn=N listener=L
// event=E key=value ...".
inline bool IsEventLine(const std::string& line, const std::string& event) {
  return line.find(" event=" + event + " ") != std::string::npos || line.ends_with(" event=" + event);
}

// The value of key in the last line of the log that is about event, or
// "(none)".
inline std::string LastEventField(const std::string& log, const std::string& event, const std::string& key) {
  std::string value = "(none)";
  std::istringstream lines(log);
  const std::regex field(" " + key + "=([^ ]*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (IsEventLine(line, event) && std::regex_search(line, match, field)) value = match[1];
  }
  return value;
}

// How many lines of the log are about event.
inline int CountEvents(const std::string& log, const std::string& event) {
  int count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (IsEventLine(line, event)) ++count;
  return count;
}

inline bool TTnsServerProcess::DropConnections() const {
  if (FPid <= 0) return false;
  const int asked = CountEvents(Log(), "dropped");
  ::kill(FPid, SIGUSR1);
  const auto deadline = TClock::now() + std::chrono::seconds(60);
  while (TClock::now() < deadline) {
    const std::string log = Log();
    // The server's line "conn=0 listener=- event=dropped conns=ID,..." (or
    // "conns=-") names the connections it has just cut.
    std::istringstream lines(log);
    int seen = 0;
    std::string conns;
    for (std::string line; std::getline(lines, line);)
      if (IsEventLine(line, "dropped") && seen++ == asked) {
        const size_t at = line.find(" conns=");
        conns = at == std::string::npos ? "-" : line.substr(at + 7);
      }
    if (!conns.empty()) {
      bool allClosed = true;
      std::istringstream ids(conns == "-" ? std::string() : conns);
      for (std::string id; std::getline(ids, id, ',');) {
        std::istringstream again(log);
        bool closed = false;
        for (std::string line; !closed && std::getline(again, line);)
          closed = IsEventLine(line, "closed") && line.find(" conn=" + id + " ") != std::string::npos;
        allClosed = allClosed && closed;
      }
      if (allClosed) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kx::tnsserver
