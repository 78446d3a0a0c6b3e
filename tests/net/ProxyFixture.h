// Peers for the proxy tests: real proxy programs, an echo server behind them
// and a scripted fake proxy for replies no real proxy sends.
//
// TProxyProcess starts microsocks, danted or tinyproxy from Debian's packages
// (installed by scripts/setup) on a free loopback port with its own
// configuration in a temporary folder, waits until the port accepts, and on
// Stop or destruction ends the program's whole process group and reaps every
// member (the test program makes itself their subreaper for that).
// A program that cannot be started is reported through Error(); the tests
// fail on it, they never skip.
//
// TEchoServer echoes every connection it accepts until the peer closes;
// TFakeProxy serves one connection with a script of reads and replies (the
// replies optionally cut into pieces sent with pauses, so that they arrive in
// several TCP segments) and records what it read.
//
// Each object owns its sockets and its thread and releases both in its
// destructor; all sockets are opened close-on-exec so that no proxy program
// inherits one.  An object is used by one test thread; its own thread only
// touches its private state until it is joined.  Header-only, in its own
// namespace because the test sources are compiled merged.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kx::proxytest {

using TClock = std::chrono::steady_clock;

// ---- Descriptors and sockets -------------------------------------------------

class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) : FFd(fd) {}
  TUniqueFd(TUniqueFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.FFd, -1));
    return *this;
  }
  ~TUniqueFd() { Reset(); }
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  void Reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd = -1;
};

// Entries of a /proc/self folder: open descriptors ("fd") or threads ("task").
inline int CountProcEntries(const char* folder) {
  std::string path = std::string("/proc/self/") + folder;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  // The folder's own descriptor was open while it was read.
  return std::string_view(folder) == "fd" ? count - 1 : count;
}

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on 127.0.0.1 and a free port chosen by the system.
inline TUniqueFd ListenLoopback(int& port) {
  TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), 64) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return TUniqueFd();
  port = ntohs(address.sin_port);
  return fd;
}

// A loopback port that was free a moment ago (a proxy program binds it
// itself, so the choice can race; TProxyProcess retries with another port).
inline int FreeLoopbackPort() {
  int port = 0;
  TUniqueFd fd = ListenLoopback(port);
  return fd.Valid() ? port : 0;
}

inline TUniqueFd ConnectLoopback(int port) {
  TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = LoopbackAddress(port);
  if (fd.Valid() && ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    fd.Reset();
  return fd;
}

inline int MillisecondsLeft(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `count` bytes, the peer's end, an error, the time-out or
// `stopFd` (when given) turning readable; the bytes read (fewer than `count`
// in the latter cases).
inline std::string RecvExact(int fd, size_t count, int timeoutMs, int stopFd = -1) {
  std::string data;
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (data.size() < count) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(p, 2, MillisecondsLeft(deadline)) <= 0 || p[1].revents != 0) break;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// Reads byte by byte until the bytes end with `terminator` (or as RecvExact
// stops), so that nothing after it is consumed.
inline std::string RecvUntil(int fd, std::string_view terminator, size_t limit, int timeoutMs,
                             int stopFd = -1) {
  std::string data;
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (data.size() < limit && !std::string_view(data).ends_with(terminator)) {
    std::string one = RecvExact(fd, 1, MillisecondsLeft(deadline), stopFd);
    if (one.empty()) break;
    data += one;
  }
  return data;
}

// Ends a thread's wait on the other descriptors: Wake() makes ReadFd()
// readable.
class TWakePipe {
 public:
  TWakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      FRead.Reset(fds[0]);
      FWrite.Reset(fds[1]);
    }
  }
  int ReadFd() const { return FRead.Get(); }
  void Wake() {
    if (FWrite.Valid()) (void)!::write(FWrite.Get(), "x", 1);
  }

 private:
  TUniqueFd FRead, FWrite;
};

// ---- Echo server ---------------------------------------------------------------

class TEchoServer {
 public:
  TEchoServer() {
    FListen = ListenLoopback(FPort);
    if (FListen.Valid()) FThread = std::thread([this] { Run(); });
  }
  ~TEchoServer() {
    FStop.Wake();
    if (FThread.joinable()) FThread.join();
  }
  TEchoServer(const TEchoServer&) = delete;
  TEchoServer& operator=(const TEchoServer&) = delete;

  bool Running() const { return FThread.joinable(); }
  int Port() const { return FPort; }
  int Accepted() const { return FAccepted.load(); }
  // Waits until every accepted connection has ended (a proxy closes its side
  // a little after its client did); false after the time-out.
  bool WaitIdle(int timeoutMs) const {
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (FOpen.load() != 0) {
      if (TClock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void Run() {
    std::vector<TUniqueFd> clients;
    for (;;) {
      std::vector<pollfd> fds{{FStop.ReadFd(), POLLIN, 0}, {FListen.Get(), POLLIN, 0}};
      for (const TUniqueFd& c : clients) fds.push_back({c.Get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        TUniqueFd c(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (c.Valid()) {
          ++FAccepted;
          clients.push_back(std::move(c));
          FOpen.store(static_cast<int>(clients.size()));
        }
      }
      std::vector<int> ended;
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[65536];
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !SendAll(fds[i].fd, std::string_view(buffer, static_cast<size_t>(n))))
          ended.push_back(fds[i].fd);
      }
      std::erase_if(clients, [&](const TUniqueFd& c) {
        return std::find(ended.begin(), ended.end(), c.Get()) != ended.end();
      });
      FOpen.store(static_cast<int>(clients.size()));
    }
  }

  TUniqueFd FListen;
  int FPort = 0;
  TWakePipe FStop;
  std::atomic<int> FAccepted{0};
  std::atomic<int> FOpen{0};
  std::thread FThread;
};

// ---- Proxy programs --------------------------------------------------------------

// A proxy program in its own process group.
class TProxyProcess {
 public:
  // Writes the configuration for `port` into `folder` and gives the command
  // line (program path first).
  using TCommandMaker =
      std::function<std::vector<std::string>(int port, const std::string& folder)>;

  TProxyProcess(std::string name, TCommandMaker makeCommand) : FName(std::move(name)) {
    // danted's helper processes outlive their parent by a moment; as
    // subreaper this program reaps them instead of leaving them to init.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char folder[] = "/tmp/kxproxy.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      FError = FName + ": cannot make a temporary folder";
      return;
    }
    FFolder = folder;
    // A port taken between its choice and the program's bind makes the
    // program end at once; another port is tried then.
    for (int attempt = 0; attempt < 3 && FPort == 0; ++attempt) {
      int port = FreeLoopbackPort();
      if (port != 0 && Launch(makeCommand(port, FFolder), port)) FPort = port;
    }
  }
  ~TProxyProcess() {
    Stop();
    if (!FFolder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(FFolder, ignored);
    }
  }
  TProxyProcess(const TProxyProcess&) = delete;
  TProxyProcess& operator=(const TProxyProcess&) = delete;

  bool Running() const { return FPid > 0 && FPort != 0; }
  int Port() const { return FPort; }
  // Why the program is not running, with the end of its output.
  const std::string& Error() const { return FError; }
  // The file the program's output and error go to.
  std::string OutputPath() const { return FFolder + "/output.log"; }

  // Ends the process group: SIGTERM lets the program end its helpers itself;
  // what is left after 3 s gets SIGKILL.  Every member is reaped: the test
  // program is the subreaper of helpers whose parent ended first.
  void Stop() {
    if (FPid <= 0) return;
    ::kill(-FPid, SIGTERM);
    ReapGroup(FPid, TClock::now() + std::chrono::seconds(3));
    FPid = -1;
  }

 private:
  bool Launch(const std::vector<std::string>& command, int port) {
    std::string logPath = FFolder + "/output.log";
    TUniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!log.Valid() || command.empty()) {
      FError = FName + ": cannot open " + logPath;
      return false;
    }
    std::vector<char*> argv;
    for (const std::string& s : command) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    // Only async-signal-safe calls between fork and exec: the test program
    // may have other threads.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(log.Get(), STDOUT_FILENO);
      ::dup2(log.Get(), STDERR_FILENO);
      int devNull = ::open("/dev/null", O_RDONLY);
      if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
      ::close_range(3, ~0U, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid < 0) {
      FError = FName + ": fork failed";
      return false;
    }
    ::setpgid(pid, pid);
    FPid = pid;
    auto deadline = TClock::now() + std::chrono::seconds(10);
    while (TClock::now() < deadline) {
      if (ConnectLoopback(port).Valid()) return true;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ::kill(-pid, SIGKILL);
        ReapGroup(pid, TClock::now());
        FPid = -1;
        FError = FName + " ended at start-up (status " + std::to_string(status) + "):\n" +
                 ReadFile(logPath);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    FError = FName + " did not accept on port " + std::to_string(port) + " within 10 s:\n" +
             ReadFile(logPath);
    return false;
  }

  // Waits until no child of this process is left in the group, sending
  // SIGKILL to the group once the deadline has passed.  A group's id stays
  // reserved while any member lives, so the signal cannot reach another.
  static void ReapGroup(pid_t group, TClock::time_point killAt) {
    bool killed = false;
    for (;;) {
      pid_t reaped = ::waitpid(-group, nullptr, WNOHANG);
      if (reaped < 0 && errno != EINTR) return;
      if (reaped > 0) continue;
      if (!killed && TClock::now() >= killAt) {
        ::kill(-group, SIGKILL);
        killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  std::string FName;
  std::string FFolder;
  std::string FError;
  pid_t FPid = -1;
  int FPort = 0;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// microsocks: SOCKS 5 only; with a user name it offers nothing but the user
// name and password method.
inline TProxyProcess::TCommandMaker Microsocks(std::string user = "", std::string password = "") {
  return [=](int port, const std::string&) {
    std::vector<std::string> command{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                     std::to_string(port)};
    if (!user.empty()) command.insert(command.end(), {"-u", user, "-P", password});
    return command;
  };
}

// danted: SOCKS 4 and 5 without authentication, to any loopback port.  Run
// as root it must be told which users to switch to; otherwise it stays the
// invoking user.
inline TProxyProcess::TCommandMaker Danted() {
  return [](int port, const std::string& folder) {
    std::string config =
        "logoutput: " + folder + "/danted.log\n"
        "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
        "external: 127.0.0.1\n"
        "clientmethod: none\n"
        "socksmethod: none\n";
    if (::geteuid() == 0) config += "user.privileged: root\nuser.unprivileged: nobody\n";
    config +=
        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n";
    WriteTextFile(folder + "/danted.conf", config);
    return std::vector<std::string>{"/usr/sbin/danted", "-f", folder + "/danted.conf", "-p",
                                    folder + "/danted.pid", "-N", "1"};
  };
}

// tinyproxy: HTTP CONNECT to `connectPort` only (any other port is answered
// 403), with Basic authentication when a user is given (407 without it).
inline TProxyProcess::TCommandMaker Tinyproxy(int connectPort, std::string user = "",
                                              std::string password = "") {
  return [=](int port, const std::string& folder) {
    std::string config =
        "Port " + std::to_string(port) + "\n"
        "Listen 127.0.0.1\n"
        "Timeout 30\n"
        "Allow 127.0.0.1\n"
        "MaxClients 16\n"
        "PidFile \"" + folder + "/tinyproxy.pid\"\n"
        "ConnectPort " + std::to_string(connectPort) + "\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    WriteTextFile(folder + "/tinyproxy.conf", config);
    return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", folder + "/tinyproxy.conf"};
  };
}

// ---- Fake proxy ------------------------------------------------------------------

// One step of a fake proxy's script.
struct TFakeStep {
  enum class TKind {
    Read,        // read exactly Count bytes
    ReadHeader,  // read up to and including an empty line (CR LF CR LF)
    Send,        // send Bytes, cut before each offset of Cuts, pausing PauseMs
    Echo,        // echo until the client closes
    Hangup,      // end sending (the client reads the end of the stream)
  };
  TKind Kind;
  size_t Count = 0;
  std::string Bytes;
  std::vector<size_t> Cuts;
  int PauseMs = 0;
};

inline TFakeStep Expect(size_t count) { return {TFakeStep::TKind::Read, count, {}, {}, 0}; }
inline TFakeStep ExpectHeader() { return {TFakeStep::TKind::ReadHeader, 0, {}, {}, 0}; }
inline TFakeStep Reply(std::string bytes, std::vector<size_t> cuts = {}, int pauseMs = 0) {
  return {TFakeStep::TKind::Send, 0, std::move(bytes), std::move(cuts), pauseMs};
}
inline TFakeStep EchoRest() { return {TFakeStep::TKind::Echo, 0, {}, {}, 0}; }
inline TFakeStep Hangup() { return {TFakeStep::TKind::Hangup, 0, {}, {}, 0}; }

// Serves one connection with its script, then waits for the client to close
// (at most 10 s) so that the client never reads a reset.
class TFakeProxy {
 public:
  explicit TFakeProxy(std::vector<TFakeStep> script) : FScript(std::move(script)) {
    FListen = ListenLoopback(FPort);
    if (FListen.Valid()) FThread = std::thread([this] { Run(); });
  }
  ~TFakeProxy() { Finish(); }
  TFakeProxy(const TFakeProxy&) = delete;
  TFakeProxy& operator=(const TFakeProxy&) = delete;

  int Port() const { return FPort; }
  // Waits for the script's end; then the bytes the proxy read from the client
  // (the echoed ones excluded) and what went wrong ("" when nothing did).
  const std::string& Received() {
    Finish();
    return FReceived;
  }
  const std::string& Error() {
    Finish();
    return FError;
  }

 private:
  static constexpr int kWaitMs = 10000;

  void Finish() {
    if (FThread.joinable()) {
      FStop.Wake();
      FThread.join();
    }
  }

  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {FStop.ReadFd(), POLLIN, 0}};
    return ::poll(fds, 2, kWaitMs) > 0 && fds[0].revents != 0;
  }

  void Run() {
    if (!WaitReadable(FListen.Get())) {
      FError = "no client connected";
      return;
    }
    TUniqueFd client(::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    FListen.Reset();
    int one = 1;
    ::setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (const TFakeStep& step : FScript) {
      if (!RunStep(client.Get(), step)) return;
    }
    // Waits for the client's close, discarding what it still sends.
    while (WaitReadable(client.Get())) {
      char buffer[4096];
      if (::recv(client.Get(), buffer, sizeof buffer, 0) <= 0) break;
    }
  }

  bool RunStep(int fd, const TFakeStep& step) {
    switch (step.Kind) {
      case TFakeStep::TKind::Read: {
        std::string got = RecvExact(fd, step.Count, kWaitMs, FStop.ReadFd());
        FReceived += got;
        if (got.size() == step.Count) return true;
        FError = "expected " + std::to_string(step.Count) + " bytes, got " +
                 std::to_string(got.size());
        return false;
      }
      case TFakeStep::TKind::ReadHeader: {
        std::string got = RecvUntil(fd, "\r\n\r\n", 65536, kWaitMs, FStop.ReadFd());
        FReceived += got;
        if (got.ends_with("\r\n\r\n")) return true;
        FError = "no complete header: " + got;
        return false;
      }
      case TFakeStep::TKind::Send: {
        size_t from = 0;
        std::vector<size_t> cuts = step.Cuts;
        cuts.push_back(step.Bytes.size());
        for (size_t cut : cuts) {
          if (from > 0 && step.PauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(step.PauseMs));
          if (!SendAll(fd, std::string_view(step.Bytes).substr(from, cut - from))) {
            FError = "send failed";
            return false;
          }
          from = cut;
        }
        return true;
      }
      case TFakeStep::TKind::Echo:
        while (WaitReadable(fd)) {
          char buffer[65536];
          ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0 || !SendAll(fd, std::string_view(buffer, static_cast<size_t>(n)))) break;
        }
        return true;
      case TFakeStep::TKind::Hangup:
        ::shutdown(fd, SHUT_WR);
        return true;
    }
    return false;
  }

  std::vector<TFakeStep> FScript;
  TUniqueFd FListen;
  int FPort = 0;
  TWakePipe FStop;
  std::string FReceived;
  std::string FError;
  std::thread FThread;
};

}  // namespace kx::proxytest
