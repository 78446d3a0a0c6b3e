#include "net/KxSSHHandler.h"

#include <libssh/libssh.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/KxFormat.h"
#include "core/KxWaitHook.h"
#include "net/KxSocketRoutines.h"
#include "net/KxVioSocket.h"

namespace kx {

namespace {

using TSshClock = std::chrono::steady_clock;

// The longest a wait holds a context's lock: a Disconnect, a break marker's
// Write or another thread's WaitForData gets its turn within this time.
constexpr int kSshWaitSliceMs = 50;

constexpr const char* kSshGlobalKnownHosts = "/etc/ssh/ssh_known_hosts";

// One connection: the SSH session and its forwarded channel.  Channel is
// null once Disconnect ran.
class TSSHContext : public TKxObject {
 public:
  TSSHContext() = default;
  ~TSSHContext() override {
    if (Channel) ssh_channel_free(Channel);
    if (Session) {
      if (ssh_is_connected(Session)) ssh_disconnect(Session);
      ssh_free(Session);
    }
  }
  TSSHContext(const TSSHContext&) = delete;
  TSSHContext& operator=(const TSSHContext&) = delete;

  std::mutex Lock;
  ssh_session Session = nullptr;
  ssh_channel Channel = nullptr;
  std::string Server;  // "host:port" of the SSH server, for the texts
  std::atomic<int32_t> ReadTimeout{0};
  // The transport's, for interrupted reads; not owned; set before reads.
  const std::function<bool()>* OnInterrupt = nullptr;
};

TSSHContext& SshContextOf(TKxObject* context) {
  if (!context) throw SocketException(SSocketNotConnected);
  return *static_cast<TSSHContext*>(context);
}

void SshInitOnce() {
  static const int result = ssh_init();
  if (result != SSH_OK) throw SocketException(Format(SSshSetupFailed, {"libssh cannot start"}));
}

template <typename T>
void SetSshOption(ssh_session session, ssh_options_e option, T value) {
  if (ssh_options_set(session, option, value) != SSH_OK)
    throw SocketException(Format(SSshSetupFailed, {ssh_get_error(session)}));
}

// A string libssh allocated, released through libssh.
struct TSshText {
  char* Text = nullptr;
  ~TSshText() { ssh_string_free_char(Text); }
  std::string Get() const { return Text ? Text : ""; }
};

// "ssh-ed25519 SHA256:..." for the server's host key, as ssh-keygen -l
// shows it; empty when the key cannot be had.
std::string HostKeyText(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return {};
  unsigned char* hash = nullptr;
  size_t hashLength = 0;
  std::string text;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == SSH_OK) {
    TSshText fingerprint{ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength)};
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    text = std::string(type ? type : "key") + " " + fingerprint.Get();
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return text;
}

void CheckHostKey(TSSHContext& c, const std::string& knownHostsFiles) {
  const ssh_known_hosts_e state = ssh_session_is_known_server(c.Session);
  switch (state) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      throw SocketException(Format(SSshHostKeyChanged, {c.Server, HostKeyText(c.Session), knownHostsFiles}));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      throw SocketException(Format(SSshHostKeyUnknown, {c.Server, HostKeyText(c.Session), knownHostsFiles}));
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  throw SocketException(Format(SSshHostKeyCheckFailed, {c.Server, ssh_get_error(c.Session)}));
}

void Authenticate(TSSHContext& c) {
  // The agent's keys, then the default key files and IdentityFile entries;
  // no passphrase is asked for.
  const int rc = ssh_userauth_publickey_auto(c.Session, nullptr, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return;
  TSshText user;
  ssh_options_get(c.Session, SSH_OPTIONS_USER, &user.Text);
  const std::string reason = rc == SSH_AUTH_ERROR ? ssh_get_error(c.Session) : SSshNoKeyAccepted;
  throw SocketException(Format(SSshAuthFailed, {user.Get(), c.Server, reason}));
}

[[noreturn]] void RaiseSshLost(TSSHContext& c) {
  throw SocketException(Format(SSshConnectionLost, {c.Server, ssh_get_error(c.Session)}), ECONNRESET);
}

bool SshSessionClosed(TSSHContext& c) { return (ssh_get_status(c.Session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0; }

TSshClock::time_point SshDeadline(int64_t milliseconds) {
  return milliseconds < 0 ? TSshClock::time_point::max() : TSshClock::now() + std::chrono::milliseconds(milliseconds);
}

int SshSliceUntil(TSshClock::time_point deadline) {
  if (deadline == TSshClock::time_point::max()) return kSshWaitSliceMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSshClock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, kSshWaitSliceMs));
}

}  // namespace

std::string SshUserFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.ssh";
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return {};
  return std::string(found->pw_dir) + "/.ssh";
}

std::unique_ptr<TKxObject> TKxSSHHandler::Connect(const std::string& host, int32_t port,
                                                  const THttpOptions* httpOptions,
                                                  const TProxyOptions* proxyOptions, const TSSLOptions* sslOptions,
                                                  const TSSHOptions* sshOptions, TIPVersion ipVersion) {
  return ConnectWithin(0, host, port, httpOptions, proxyOptions, sslOptions, sshOptions, ipVersion);
}

std::unique_ptr<TKxObject> TKxSSHHandler::ConnectWithin(int32_t timeoutSeconds, const std::string& host,
                                                        int32_t port, const THttpOptions*,
                                                        const TProxyOptions* proxyOptions,
                                                        const TSSLOptions* sslOptions,
                                                        const TSSHOptions* sshOptions, TIPVersion) {
  if (sslOptions && sslOptions->Enabled) throw SocketException(SSshNoTls);
  if (proxyOptions && !proxyOptions->Hostname.empty()) throw SocketException(SSshNoProxy);
  const TSSHOptions defaults;
  const TSSHOptions& o = sshOptions ? *sshOptions : defaults;
  const std::string sshHost = o.Hostname.empty() ? host : o.Hostname;
  // The database as the SSH server sees it: itself, unless the options name
  // a jump host.
  const std::string target = o.Hostname.empty() ? std::string("localhost") : host;
  // libssh would read "user@host" as a user name and a host.
  if (sshHost.empty() || sshHost.find('@') != std::string::npos || sshHost.find('\0') != std::string::npos)
    throw SocketException(Format(SSshConnectFailed, {sshHost, "invalid host name"}));
  if (port <= 0 || port > 65535 || o.Port < 0 || o.Port > 65535)
    throw SocketException(Format(SSshConnectFailed, {sshHost, "invalid port"}));
  // Nothing below touches the host's data: the handshake runs with its lock
  // let go.
  TKxBlockingWait released;
  SshInitOnce();

  auto context = std::make_unique<TSSHContext>();
  TSSHContext& c = *context;
  c.Session = ssh_new();
  if (!c.Session) throw SocketException(Format(SSshSetupFailed, {"out of memory"}));
  // Options set before the configuration is read take precedence over it,
  // as the SSH client's command-line options do.
  SetSshOption(c.Session, SSH_OPTIONS_HOST, sshHost.c_str());
  if (o.Port > 0) {
    const unsigned int sshPort = static_cast<unsigned int>(o.Port);
    SetSshOption(c.Session, SSH_OPTIONS_PORT, &sshPort);
  }
  if (!o.Username.empty()) SetSshOption(c.Session, SSH_OPTIONS_USER, o.Username.c_str());
  const std::string folder = SshUserFolder();
  if (folder.empty()) throw SocketException(Format(SSshSetupFailed, {"the user's home folder is unknown"}));
  SetSshOption(c.Session, SSH_OPTIONS_SSH_DIR, folder.c_str());
  if (ssh_options_parse_config(c.Session, nullptr) != SSH_OK)
    throw SocketException(Format(SSshSetupFailed, {ssh_get_error(c.Session)}));
  // Fixed after the configuration, so that the texts name the files read
  // and no LogLevel line makes libssh log what goes over the wire.
  const std::string knownHosts = folder + "/known_hosts";
  SetSshOption(c.Session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
  SetSshOption(c.Session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kSshGlobalKnownHosts);
  const int noLog = SSH_LOG_NOLOG;
  SetSshOption(c.Session, SSH_OPTIONS_LOG_VERBOSITY, &noLog);
  const long timeout = timeoutSeconds > 0 ? timeoutSeconds : kDefaultConnectTimeout;
  SetSshOption(c.Session, SSH_OPTIONS_TIMEOUT, &timeout);
  unsigned int sshPort = 22;
  ssh_options_get_port(c.Session, &sshPort);
  c.Server = sshHost + ":" + std::to_string(sshPort);

  if (ssh_connect(c.Session) != SSH_OK)
    throw SocketException(Format(SSshConnectFailed, {c.Server, ssh_get_error(c.Session)}));
  CheckHostKey(c, knownHosts + ", " + kSshGlobalKnownHosts);
  Authenticate(c);
  c.Channel = ssh_channel_new(c.Session);
  if (!c.Channel) throw SocketException(Format(SSshSetupFailed, {ssh_get_error(c.Session)}));
  if (ssh_channel_open_forward(c.Channel, target.c_str(), port, "127.0.0.1", 0) != SSH_OK)
    throw SocketException(Format(SSshForwardFailed, {c.Server, target, port, ssh_get_error(c.Session)}));
  return context;
}

void TKxSSHHandler::SetIsSecure(TKxObject* context, bool) { SshContextOf(context); }

bool TKxSSHHandler::GetIsSecure(TKxObject* context) {
  if (!context) return false;
  TSSHContext& c = SshContextOf(context);
  std::lock_guard lock(c.Lock);
  return c.Channel != nullptr;
}

void TKxSSHHandler::Renegotiate(TKxObject* context) { SshContextOf(context); }

std::string TKxSSHHandler::GetDescription() { return std::string("libssh ") + ssh_version(0); }

void TKxSSHHandler::Disconnect(TKxObject* context) {
  TKxBlockingWait released;
  TSSHContext& c = SshContextOf(context);
  std::lock_guard lock(c.Lock);
  if (c.Channel) {
    ssh_channel_close(c.Channel);
    ssh_channel_free(c.Channel);
    c.Channel = nullptr;
  }
  if (c.Session && ssh_is_connected(c.Session)) ssh_disconnect(c.Session);
}

int32_t TKxSSHHandler::Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count) {
  TKxBlockingWait released;
  TSSHContext& c = SshContextOf(context);
  if (count <= 0) return 0;
  const int32_t timeout = c.ReadTimeout.load();
  const auto deadline = SshDeadline(timeout > 0 ? int64_t{timeout} * 1000 : -1);
  // While a break's answer is awaited, the peer taking in what was written
  // is progress: the socket's send queue shrinking (TSendQueueWatch), or
  // the channel's window growing, as the far end of the forward reads and
  // the SSH server hands the room back (a window adjustment, which no read
  // of the channel's data shows).
  TSendQueueWatch sendQueue;
  int64_t window = -1;
  for (;;) {
    {
      std::lock_guard lock(c.Lock);
      if (!c.Channel) return 0;
      const int n = ssh_channel_read_timeout(c.Channel, buffer + offset, static_cast<uint32_t>(count), 0,
                                             std::max(SshSliceUntil(deadline), 1));
      if (n > 0) {
        KxWaitProgress();
        return n;
      }
      if (n == SSH_ERROR) RaiseSshLost(c);
      if (ssh_channel_is_eof(c.Channel)) return 0;
      if (SshSessionClosed(c)) RaiseSshLost(c);
      if (KxInterruptKept()) {
        sendQueue.Check(ssh_get_fd(c.Session));
        const int64_t room = ssh_channel_window_size(c.Channel);
        if (window >= 0 && room > window) KxWaitProgress();
        window = room;
      } else {
        window = -1;
      }
    }
    if (TSshClock::now() >= deadline) throw SocketException(SSshTimedOut, ETIMEDOUT);
    if (KxWaitInterrupted() && !(c.OnInterrupt && *c.OnInterrupt && (*c.OnInterrupt)()))
      throw SocketException(Format(SSshConnectionLost, {c.Server, SysErrorMessage(EINTR)}), EINTR);
  }
}

int32_t TKxSSHHandler::GetAvailable(TKxObject* context) {
  TSSHContext& c = SshContextOf(context);
  std::lock_guard lock(c.Lock);
  if (!c.Channel) return 0;
  const int n = ssh_channel_poll(c.Channel, 0);
  return n > 0 ? n : 0;
}

int32_t TKxSSHHandler::Write(TKxObject* context, const uint8_t* buffer, int32_t offset, int32_t count) {
  TKxBlockingWait released;
  TSSHContext& c = SshContextOf(context);
  int32_t sent = 0;
  // ssh_channel_write gives up early when the peer's window stays closed
  // for the session's time-out; the rest is sent in later turns.
  while (sent < count) {
    std::lock_guard lock(c.Lock);
    if (!c.Channel) return sent;
    const int n = ssh_channel_write(c.Channel, buffer + offset + sent, static_cast<uint32_t>(count - sent));
    if (n < 0 || (n == 0 && SshSessionClosed(c))) RaiseSshLost(c);
    if (n > 0) KxWaitProgress();
    sent += n;
  }
  return sent;
}

bool TKxSSHHandler::WaitForData(TKxObject* context, int32_t timeoutMs) {
  TKxBlockingWait released;
  TSSHContext& c = SshContextOf(context);
  const auto deadline = SshDeadline(timeoutMs);
  for (;;) {
    {
      std::lock_guard lock(c.Lock);
      if (!c.Channel) return false;
      // Bytes, SSH_EOF or SSH_ERROR: a Read has something to report.
      if (ssh_channel_poll_timeout(c.Channel, SshSliceUntil(deadline), 0) != 0) return true;
    }
    if (TSshClock::now() >= deadline) return false;
  }
}

int32_t TKxSSHHandler::GetTimeout(TKxObject* context) { return SshContextOf(context).ReadTimeout.load(); }

void TKxSSHHandler::SetTimeout(TKxObject* context, int32_t value) {
  SshContextOf(context).ReadTimeout = value > 0 ? value : 0;
}

void TKxSSHHandler::SetOnInterrupt(TKxObject* context, const std::function<bool()>* onInterrupt) {
  SshContextOf(context).OnInterrupt = onInterrupt;
}

}  // namespace kx
