// Fuzz target: the replies the HTTP client reads (status line, header
// fields, bodies framed by length, by chunks or by the end of the
// connection) and the HTTP tunnel's reading of its script's transfer reply.
//
// Input: a configuration byte (bits 0-1 the reader: 0 the whole body, 1 the
// body in reads of 7 bytes, 2 a HEAD request, 3 the tunnel's transfer reply,
// whose "OK:" is consumed before the port and idle time-out are read; bit 2
// HTTP/1.0 instead of 1.1), then the reply.  A peer on a loopback socket of
// the run's own reads the request, sends the reply and closes; every
// request ends with a reply read or one of the library's exceptions, within
// the read time-out, and leaves no thread or socket behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "net/KxHttp.h"
#include "net/KxVioHttp.h"

namespace kx::fuzz::httpreply {

// Serves one connection: reads the request up to its empty line (so that
// closing sends no reset over unread bytes), writes the reply, closes.
void ServeOne(int listener, std::string reply) {
  pollfd wait{listener, POLLIN, 0};
  if (poll(&wait, 1, 2000) <= 0) return;
  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return;
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd in{peer, POLLIN, 0};
    if (poll(&in, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = ::send(peer, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(peer, SHUT_WR);
  // The client closes once it has read what it wants.
  pollfd done{peer, POLLIN, 0};
  while (poll(&done, 1, 2000) > 0 && ::recv(peer, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(peer);
}

int Listen(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return -1;
  }
  port = ntohs(address.sin_port);
  return listener;
}

void ReadReply(const std::string& url, uint8_t config) {
  const uint8_t reader = config & 3;
  TKxHttpWebRequest request(url);
  request.SetKeepAlive(false);
  request.SetMaximumAutomaticRedirections(0);
  request.SetMaximumAutomaticReconnections(0);
  request.SetReadWriteTimeout(2000);
  if (config & 4) request.ProtocolVersion() = TLqVersion(1, 0);
  if (reader == 2) request.SetMethod(rmHEAD);
  std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
  KX_FUZZ_CHECK(response->StatusCode >= 100 && response->StatusCode <= 999);
  if (reader == 3) {
    uint8_t flag[3];
    if (response->Read(flag, 0, 3) != 3 || std::string_view(reinterpret_cast<char*>(flag), 3) != "OK:") return;
    THttpOptions options;
    options.Url = url;
    TKxVioHttp tunnel(nullptr, &options, nullptr, "127.0.0.1", 1521, ivIPv4);
    tunnel.ParseConnectReply(*response);
    KX_FUZZ_CHECK(tunnel.GetKeepAliveInterval() >= 1000);
    return;
  }
  uint8_t piece[7];
  int64_t total = 0;
  for (;;) {
    const int32_t n = reader == 1 ? response->Read(piece, 0, 7) : response->Read(nullptr, 0, 65536);
    KX_FUZZ_CHECK(n >= 0 && n <= (reader == 1 ? 7 : 65536));
    if (n == 0) break;
    total += n;
  }
  KX_FUZZ_CHECK(reader != 2 || total == 0);
}

}  // namespace kx::fuzz::httpreply

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::httpreply;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const std::span<const uint8_t> reply = input.Rest();

  int port = 0;
  const int listener = Listen(port);
  if (listener < 0) return 0;
  std::thread peer(ServeOne, listener, std::string(reply.begin(), reply.end()));
  try {
    ReadReply("http://127.0.0.1:" + std::to_string(port) + "/tunnel.php", config);
  } catch (const Exception&) {
  }
  peer.join();
  ::close(listener);
  return 0;
}
