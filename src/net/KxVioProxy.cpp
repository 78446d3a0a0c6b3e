// Proxy handshakes of the TCP transport: not built yet.
#include "net/KxVioTcp.h"

namespace kx {

namespace {

[[noreturn]] void ProxyNotBuilt() { throw SocketException("proxy handshakes are not built yet", 0); }

}  // namespace

void TKxVioTcp::HttpConnectHandshake() { ProxyNotBuilt(); }
void TKxVioTcp::Socks4Handshake() { ProxyNotBuilt(); }
void TKxVioTcp::Socks5Handshake() { ProxyNotBuilt(); }
void TKxVioTcp::WriteSocksAddress(TBytes&, int32_t&, const std::string&, int32_t) { ProxyNotBuilt(); }
void TKxVioTcp::ReadHttpProxyReply(std::string&) { ProxyNotBuilt(); }
void TKxVioTcp::CheckHttpProxyReply(const std::string&) { ProxyNotBuilt(); }
void TKxVioTcp::ReadSocksRequest(std::string&, int32_t&) { ProxyNotBuilt(); }
void TKxVioTcp::WriteSocksReply(const std::string&, int32_t) { ProxyNotBuilt(); }

}  // namespace kx
