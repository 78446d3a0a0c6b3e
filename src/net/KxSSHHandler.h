// The SSH engine of the transports: a TKxIOHandler over libssh that carries
// the byte stream through a forwarded ("direct-tcpip") channel.
//
// Where the SSH server is and where the channel goes: the direct-mode SSH
// adapter hands over only the database host and port and SSH options whose
// sole setting is the user name.  So, unless the options name an SSH server
// of their own (Hostname, with Port), the SSH server is the database host
// itself, and the channel goes from there to "localhost" at the database
// port -- the tunnel a user would open with ssh -L port:localhost:port.
// When Hostname is set, that host is a jump host and the channel goes to the
// database host and port as given.  The SSH port is Port when positive, else
// what the user's SSH client configuration says for the host, else 22.
//
// The handler acts as the running user's SSH client would, with the files
// of the folder .ssh under the home folder ($HOME, or the password entry's
// home when HOME is unset): the configuration (.ssh/config, then
// /etc/ssh/ssh_config: Port, IdentityFile and the like for the host);
// authentication by public key, the SSH agent's keys first (SSH_AUTH_SOCK),
// then the key files id_ed25519, id_ecdsa, id_rsa and the configuration's
// IdentityFile entries (keys with a passphrase are skipped: there is no one
// to ask); the user is the options' Username, else the configuration's,
// else the running user.  The server's host key must be listed for the host
// (as "[host]:port" for a port other than 22) in .ssh/known_hosts or
// /etc/ssh/ssh_known_hosts: an unknown key and a key other than the listed
// one are both refused, and nothing is ever added to a known-hosts file.
// Password, ClientKey, ClientKeyPassword, ServerKey and Path of the options
// are not used; neither is the IP version (the host name is resolved as the
// SSH client resolves it).  Proxy options with a host and enabled SSL
// options are refused: this handler has no proxy and no TLS.
//
// Failures raise SocketException with a text naming the SSH server and
// libssh's reason: code 0 for a failed connect, host key check,
// authentication or forward; ETIMEDOUT for a time-out; ECONNRESET when the
// SSH connection was lost (the server went away).  Reads return 0 only at
// the end of the forwarded stream.  No key, passphrase or secret is ever
// put in a text.
//
// Time-outs: the connect, the key exchange, authentication and the opening
// of the channel are each bounded by the time-out given to ConnectWithin
// (kDefaultConnectTimeout when 0); reads by the context's SetTimeout (0:
// none); writes wait as long as the peer takes to read.
//
// Threads: any number of contexts may be open.  A context serializes its
// libssh calls under a lock of its own, and waits in short slices between
// which the lock is free, so that WaitForData, a Write of a break marker and
// Disconnect from other threads are not held up by a waiting Read.  Reads,
// writes and waits let the host's lock go (core/KxWaitHook.h); between the
// slices of a Read the host's interrupt is heard, and the transport's
// OnInterrupt (SetOnInterrupt) is asked, outside the context's lock: the
// read goes on when it sent a break and fails with EINTR otherwise.  The
// connect and its handshakes are not cut into slices.
// Contexts own their SSH session and channel and free both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/KxVio.h"

namespace kx {

inline constexpr const char* SSshConnectFailed = "SSH connection to '%s' failed: %s";
inline constexpr const char* SSshHostKeyUnknown =
    "The SSH host key of '%s' (%s) is not in the known-hosts files (%s); add it after checking it";
inline constexpr const char* SSshHostKeyChanged =
    "The SSH host key of '%s' (%s) is not the one the known-hosts files (%s) list for it: refused";
inline constexpr const char* SSshHostKeyCheckFailed = "The SSH host key of '%s' cannot be checked: %s";
inline constexpr const char* SSshAuthFailed = "SSH authentication as '%s' at '%s' failed: %s";
inline constexpr const char* SSshNoKeyAccepted = "no key of the SSH agent or of the key files was accepted";
inline constexpr const char* SSshForwardFailed = "The SSH server '%s' did not open a channel to '%s:%d': %s";
inline constexpr const char* SSshConnectionLost = "SSH connection to '%s' lost: %s";
inline constexpr const char* SSshTimedOut = "SSH connection timed out";
inline constexpr const char* SSshNoProxy = "The SSH handler does not go through a proxy";
inline constexpr const char* SSshNoTls = "TLS is not served by the SSH handler";
inline constexpr const char* SSshSetupFailed = "SSH setup failed: %s";

class TKxSSHHandler : public TKxIOHandler {
  KX_DECLARE_CLASS(TKxSSHHandler, TKxIOHandler)

 public:
  // Seconds for each step of the connect when no time-out is given.
  static constexpr int32_t kDefaultConnectTimeout = 60;

  std::unique_ptr<TKxObject> Connect(const std::string& host, int32_t port, const THttpOptions* httpOptions,
                                     const TProxyOptions* proxyOptions, const TSSLOptions* sslOptions,
                                     const TSSHOptions* sshOptions, TIPVersion ipVersion) override;
  // The SSH session, the host key check, authentication and the forwarded
  // channel to host:port (see above for which host); raises on failure and
  // leaves nothing open.
  std::unique_ptr<TKxObject> ConnectWithin(int32_t timeoutSeconds, const std::string& host, int32_t port,
                                           const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                                           const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                                           TIPVersion ipVersion) override;
  // An SSH connection is secure from the start: switching does nothing.
  void SetIsSecure(TKxObject* context, bool value) override;
  // True while the context is connected.
  bool GetIsSecure(TKxObject* context) override;
  void Renegotiate(TKxObject* context) override;
  std::string GetDescription() override;
  // Closes the channel and ends the session with a disconnect message.
  void Disconnect(TKxObject* context) override;
  int32_t Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t GetAvailable(TKxObject* context) override;
  // Sends everything: count, or 0 after Disconnect.
  int32_t Write(TKxObject* context, const uint8_t* buffer, int32_t offset, int32_t count) override;
  // True when bytes, the end of the stream or a failure can be read.
  bool WaitForData(TKxObject* context, int32_t timeoutMs) override;
  // Read time-out of the context, seconds; 0: none.
  int32_t GetTimeout(TKxObject* context) override;
  void SetTimeout(TKxObject* context, int32_t value) override;
  void SetOnInterrupt(TKxObject* context, const std::function<bool()>* onInterrupt) override;
};

// The folder of the running user's SSH files: $HOME/.ssh, or the password
// entry's home when HOME is unset or empty; empty when neither is known.
std::string SshUserFolder();

}  // namespace kx
