// The direct-mode server text.
#include "oracle/call/OraDirectServerInfo.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "oracle/call/OraError.h"

namespace kx {

namespace {

// Splits a short direct-mode server text into protocol, host, port and SID or service name, and
// joins those parts into such a text again. SetServerName resets the parts, cuts the text from the
// right and stores what it finds; GetServerName builds from the tail back to the protocol. Parts
// are stored as given: defaults are filled in only on reading, so an empty field still shows that
// nothing was set.
constexpr const char* kDefaultProtocol = "TCP";
constexpr const char* kDefaultHost = "localhost";
constexpr const char* kDefaultPort = "1521";
constexpr const char* kDefaultSID = "orcl";

// Only the text is upper-cased, so the prefix must be given in capitals: "sn=" matches "SN="
// because 'n' (110) becomes 'N' (78).
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

void TDirectServerInfo::Clear() {
  Host.clear();
  Port.clear();
  SID.clear();
  ServiceName.clear();
}

std::string TDirectServerInfo::GetProtocol() const {
  return Protocol.empty() && UseDefaults ? std::string(kDefaultProtocol) : Protocol;
}

std::string TDirectServerInfo::GetHost() const {
  return Host.empty() && UseDefaults ? std::string(kDefaultHost) : Host;
}

std::string TDirectServerInfo::GetPort() const {
  return Port.empty() && UseDefaults ? std::string(kDefaultPort) : Port;
}

std::string TDirectServerInfo::GetSID() const {
  return SID.empty() && UseDefaults && ServiceName.empty() ? std::string(kDefaultSID) : SID;
}

std::string TDirectServerInfo::GetServerName() const {
  if (!SID.empty() && !ServiceName.empty())
    RaiseOCIException("SID and Service Name cannot be defined at the same time");
  std::string tail;
  if (!SID.empty())
    tail = ":" + SID;
  else if (!ServiceName.empty())
    tail = "/" + ServiceName;
  else if (UseDefaults)
    tail = std::string(":") + kDefaultSID;
  // From here a missing port or host is supplied only when something stands to its right: with
  // just the service name sales set, "/sales" becomes ":1521/sales" and then
  // "localhost:1521/sales".
  if (!Port.empty())
    tail = ":" + Port + tail;
  else if (!tail.empty())
    tail = std::string(":") + kDefaultPort + tail;
  if (!Host.empty())
    tail = Host + tail;
  else if (!tail.empty())
    tail = kDefaultHost + tail;
  if (!Protocol.empty()) return Protocol + "://" + tail;
  if (UseDefaults) return std::string(kDefaultProtocol) + "://" + tail;
  return tail;
}

void TDirectServerInfo::SetServerName(const std::string& text) {
  Clear();
  std::string_view rest(text);
  const size_t protocolEnd = rest.find("://");
  if (protocolEnd != std::string_view::npos) {
    Protocol = std::string(rest.substr(0, protocolEnd));
    rest.remove_prefix(protocolEnd + 3);
  } else {
    Protocol.clear();
  }

  // Pieces from the right: at most two separators, then the host.  A piece
  // after "/" keeps its slash, which marks a service name.
  std::vector<std::string_view> pieces;
  size_t end = rest.size();
  // The test runs before the decrement, so index 0 is examined too and the unsigned index is not
  // used after it wraps. "db:1521:orcl" gives orcl and 1521 here, and db is the remainder.
  for (size_t i = rest.size(); i-- > 0 && pieces.size() < 2;) {
    if (rest[i] == ':') {
      pieces.push_back(rest.substr(i + 1, end - i - 1));
      end = i;
    } else if (rest[i] == '/') {
      pieces.push_back(rest.substr(i, end - i));
      end = i;
    }
  }
  pieces.push_back(rest.substr(0, end));
  // A service name without a port makes two pieces, so an empty port is put between them:
  // "db/sales" becomes "/sales", "", "db", which the swap below turns into host, port, last part.
  if (pieces.size() < 3 && !pieces.front().empty() && pieces.front()[0] == '/')
    pieces = {pieces.front(), std::string_view(), pieces.back()};
  if (pieces.size() >= 2) std::swap(pieces.front(), pieces.back());

  if (!pieces[0].empty()) Host = std::string(pieces[0]);
  if (pieces.size() > 1 && !pieces[1].empty()) Port = std::string(pieces[1]);
  if (pieces.size() > 2 && !pieces[2].empty()) {
    const std::string_view last = pieces[2];
    if (last.find('=') != std::string_view::npos) {
      if (StartsWithNoCase(last, "SID="))
        SID = std::string(last.substr(4));
      else if (StartsWithNoCase(last, "SN="))
        ServiceName = std::string(last.substr(3));
      else
        RaiseOCIException("Invalid SID or Service Name");
    } else if (last[0] == '/') {
      ServiceName = std::string(last.substr(1));
    } else {
      SID = std::string(last);
    }
  }
}

}  // namespace kx
