// Fuzz target: the replies of a proxy to the TCP transport's handshakes
// (HTTP CONNECT, SOCKS 4 and SOCKS 5 with and without a user name), read
// from a socket.
//
// Input: a configuration byte (bits 0-1 the handshake: 0 HTTP CONNECT, 1
// SOCKS 4, 2 and 3 SOCKS 5; bit 2 a user name and password are set; bit 3
// the target is an IPv6 literal, bit 4 an IPv4 literal, else a host name,
// which SOCKS 5 sends as it is; SOCKS 4 always gets an IPv4 address),
// then the proxy's reply.  The reply waits in a socket pair whose other end
// then closes, so every handshake ends: it succeeds or raises
// SocketException, never reads past the reply and never hangs.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "net/KxVio.h"
#include "net/KxVioTcp.h"

namespace kx::fuzz::proxyreply {

// A transport over one end of a socket pair, as if connected to the proxy.
class TPairVio : public TKxVioTcp {
 public:
  TPairVio(const TProxyOptions& proxy, const std::string& host)
      : TKxVioTcp(&proxy, "fuzz", host, 1521, ivIPv4) {}
  void Adopt(TSocketHandle handle) {
    TKxVio::TryConnect();
    InstallSocket(handle);
  }
  using TKxVioTcp::HttpConnectHandshake;
  using TKxVioTcp::Socks4Handshake;
  using TKxVioTcp::Socks5Handshake;
};

// SOCKS 4 resolves a name itself: its targets are addresses, so that no
// run waits for a resolver.
constexpr const char* kTargets[] = {"db.example.com", "::1", "10.1.2.3", "db.example.com"};
constexpr const char* kSocks4Targets[] = {"10.1.2.3", "127.0.0.1", "10.1.2.3", "0.0.0.1"};

}  // namespace kx::fuzz::proxyreply

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::proxyreply;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const std::span<const uint8_t> reply = input.Take(4096);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // The whole reply fits the socket's buffer: written before the handshake
  // starts, then the proxy's end stops sending.
  size_t written = 0;
  while (written < reply.size()) {
    const ssize_t n = ::write(pair[1], reply.data() + written, reply.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);

  TProxyOptions proxy;
  proxy.Hostname = "proxy.example.com";
  proxy.Port = 3128;
  const uint8_t kind = config & 3;
  proxy.SocksVersion = kind == 0 ? svNoSocks : kind == 1 ? svSocks4 : svSocks5;
  // Names go to the proxy as they are: no run waits for a resolver.
  proxy.ResolveDNS = false;
  if (config & 4) {
    proxy.Username = "user";
    proxy.Password = "secret";
  }
  {
    TPairVio vio(proxy, (kind == 1 ? kSocks4Targets : kTargets)[(config >> 3) & 3]);
    vio.Adopt(pair[0]);
    try {
      switch (kind) {
        case 0: vio.HttpConnectHandshake(); break;
        case 1: vio.Socks4Handshake(); break;
        default: vio.Socks5Handshake(); break;
      }
    } catch (const SocketException&) {
    } catch (const Exception&) {
      // Only the transport's own exception is expected.
      KX_FUZZ_CHECK(false);
    }
    vio.CloseSocket();
  }
  ::close(pair[1]);
  return 0;
}
