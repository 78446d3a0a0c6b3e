// An sshd of the test's own on a loopback port, and the client side's files.
//
// TSshTestSetup makes a temporary folder (readable by everyone: sshd reads
// the authorized keys with the logged-on user's rights) holding, made with
// ssh-keygen of Debian's OpenSSH at test time: the server's host key, a
// second host key that the server does not have, the client key the server
// accepts and a client key it does not; and a home folder (home/.ssh) whose
// known_hosts, config and id_ed25519 each test writes as it needs.  Start()
// runs /usr/sbin/sshd -D -e on a free port with its own configuration: only
// that host key, only public keys listed in the folder's authorized_keys,
// no PAM, StrictModes off, forwarding allowed.  Run as root, sshd needs its
// privilege-separation folder /run/sshd, which Start() makes when missing;
// run as another user, sshd lets only that user log on.
//
// sshd runs under timeout(1), which ends it after kSshdLifetimeSeconds
// should the test program die without stopping it.  KillAll() ends sshd and
// every process it started (the per-connection processes leave sshd's
// process group), as a server machine going away would, and reaps them; the
// destructor does the same.  Programs that cannot be run are reported
// through Error(); the tests fail on it, they never skip.  Header-only, in
// its own namespace because the test sources are compiled merged.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ProxyFixture.h"

namespace kx::sshtest {

using proxytest::TClock;

// The file's bytes, or what could be read of them.  Plain read(2): the files
// under /proc of a process that ends while they are read fail with ESRCH,
// which a file stream would raise as an exception.
inline std::string ReadText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Runs a program to its end with output into outputPath: its exit status,
// or -1 when it could not be started or was killed.
inline int RunProgram(const std::vector<std::string>& command, const std::string& outputPath) {
  std::vector<char*> argv;
  for (const std::string& s : command) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::close_range(3, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The parent of a process, from /proc/<pid>/stat ("pid (name) state ppid"),
// or 0.
inline pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  const size_t start = stat.find(' ', close + 2);
  if (start == std::string::npos) return 0;
  pid_t parent = 0;
  std::from_chars(stat.data() + start + 1, stat.data() + stat.size(), parent);
  return parent;
}

// Every living descendant of root.
inline std::vector<pid_t> DescendantsOf(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const std::string_view name = entry->d_name;
      pid_t pid = 0;
      if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() || pid <= 0) continue;
      all.emplace_back(pid, ParentOf(pid));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found{root};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

// The user the tests run as.
inline std::string CurrentUserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "";
}

class TSshTestSetup {
 public:
  // The longest an sshd of a test lives.
  static constexpr int kSshdLifetimeSeconds = 300;

  TSshTestSetup() {
    char folder[] = "/tmp/kxssh.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      FError = "cannot make a temporary folder";
      return;
    }
    FFolder = folder;
    ::chmod(folder, 0755);
    std::filesystem::create_directories(SshFolder());
    ::chmod((FFolder + "/home").c_str(), 0700);
    ::chmod(SshFolder().c_str(), 0700);
    for (const char* key : {"host_key", "other_host_key", "client_key", "stranger_key"})
      if (!MakeKey(key)) return;
    proxytest::WriteTextFile(FFolder + "/authorized_keys", ReadText(FFolder + "/client_key.pub"));
    ::chmod((FFolder + "/authorized_keys").c_str(), 0644);
  }
  ~TSshTestSetup() {
    KillAll();
    if (!FFolder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(FFolder, ignored);
    }
  }
  TSshTestSetup(const TSshTestSetup&) = delete;
  TSshTestSetup& operator=(const TSshTestSetup&) = delete;

  // Starts sshd; false (and Error()) when it does not accept.
  bool Start() {
    if (!FError.empty()) return false;
    // Another test program may make it at the same moment.
    if (::geteuid() == 0 && ::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
      FError = "cannot make sshd's privilege-separation folder /run/sshd";
      return false;
    }
    const std::string config = FFolder + "/sshd_config";
    proxytest::WriteTextFile(config,
                             "HostKey " + FFolder + "/host_key\n"
                             "ListenAddress 127.0.0.1\n"
                             "PidFile " + FFolder + "/sshd.pid\n"
                             "AuthorizedKeysFile " + FFolder + "/authorized_keys\n"
                             "AuthenticationMethods publickey\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "PermitRootLogin prohibit-password\n"
                             "StrictModes no\n"
                             "UsePAM no\n"
                             "AllowTcpForwarding yes\n"
                             "LogLevel VERBOSE\n");
    FServer = std::make_unique<proxytest::TProxyProcess>("sshd", [config](int port, const std::string&) {
      // A test program that crashes leaves no sshd behind for long.
      return std::vector<std::string>{"/usr/bin/timeout", "-s", "KILL", std::to_string(kSshdLifetimeSeconds),
                                      "/usr/sbin/sshd", "-D", "-e", "-f", config, "-p", std::to_string(port)};
    });
    if (!FServer->Running()) {
      FError = FServer->Error();
      return false;
    }
    return true;
  }

  // sshd and all its processes get SIGKILL and are reaped.
  void KillAll() {
    if (!FServer || !FServer->Running()) return;
    const std::string pidText = ReadText(FFolder + "/sshd.pid");
    pid_t main = 0;
    std::from_chars(pidText.data(), pidText.data() + pidText.size(), main);
    std::vector<pid_t> victims;
    if (main > 0) {
      victims = DescendantsOf(main);
      ::kill(main, SIGKILL);
      for (pid_t pid : victims) ::kill(pid, SIGKILL);
    }
    FServer->Stop();
    // The test program is the subreaper of the processes whose parent died.
    const auto deadline = TClock::now() + std::chrono::seconds(5);
    for (pid_t pid : victims) {
      while (TClock::now() < deadline) {
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno == ECHILD && ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0))
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    FServer.reset();
  }

  int Port() const { return FServer ? FServer->Port() : 0; }
  const std::string& Error() const { return FError; }
  const std::string& Folder() const { return FFolder; }
  std::string Home() const { return FFolder + "/home"; }
  std::string SshFolder() const { return FFolder + "/home/.ssh"; }
  // sshd's log so far.
  std::string Log() const { return FServer ? ReadText(FServer->OutputPath()) : std::string(); }

  // "type base64" of a public key made here ("host_key", ...), without its
  // comment.
  std::string PublicKey(const std::string& name) const {
    const std::string text = ReadText(FFolder + "/" + name + ".pub");
    const size_t first = text.find(' ');
    const size_t second = first == std::string::npos ? first : text.find_first_of(" \n", first + 1);
    return text.substr(0, second);
  }
  // The known_hosts line of OpenSSH's format (sshd(8), SSH_KNOWN_HOSTS FILE
  // FORMAT) for this server under the name host: "[host]:port key".
  std::string KnownHostsLine(const std::string& host, const std::string& keyName) const {
    return "[" + host + "]:" + std::to_string(Port()) + " " + PublicKey(keyName) + "\n";
  }
  // The fingerprint ssh-keygen -l gives for a key made here:
  // "SHA256:<unpadded base64>", or empty.
  std::string Fingerprint(const std::string& keyName) const {
    const std::string out = FFolder + "/fingerprint.txt";
    std::filesystem::remove(out);
    if (RunProgram({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", FFolder + "/" + keyName + ".pub"}, out) != 0)
      return {};
    const std::string text = ReadText(out);
    const size_t start = text.find("SHA256:");
    return start == std::string::npos ? std::string() : text.substr(start, text.find(' ', start) - start);
  }

  // The client's files in home/.ssh; an empty text removes the file.
  void WriteClientFile(const std::string& name, const std::string& text) const {
    const std::string path = SshFolder() + "/" + name;
    std::filesystem::remove(path);
    if (text.empty()) return;
    proxytest::WriteTextFile(path, text);
    ::chmod(path.c_str(), 0600);
  }
  // A key made here as the client's default key file id_ed25519.
  void UseClientKey(const std::string& keyName) const {
    WriteClientFile("id_ed25519", ReadText(FFolder + "/" + keyName));
    WriteClientFile("id_ed25519.pub", ReadText(FFolder + "/" + keyName + ".pub"));
  }

 private:
  bool MakeKey(const std::string& name) {
    const std::string log = FFolder + "/keygen.log";
    if (RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", FFolder + "/" + name},
                   log) != 0) {
      FError = "ssh-keygen failed: " + ReadText(log);
      return false;
    }
    return true;
  }

  std::string FFolder;
  std::string FError;
  std::unique_ptr<proxytest::TProxyProcess> FServer;
};

}  // namespace kx::sshtest
