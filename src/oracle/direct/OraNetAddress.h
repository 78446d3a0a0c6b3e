// Connect descriptors and address lists of direct mode.
//
// Direct mode is given one server text.  BuildAddressList turns it into an
// ordered list of addresses: a text that begins with "(" is a TNS connect
// descriptor, read with the descriptor lexer (every DESCRIPTION in order,
// every ADDRESS of it in order, addresses whose protocol is not TCP, TCPS
// or SSH left out; SSH reaches the address as the "ssh://" server string
// does); any other text is the direct server string
// ([protocol "://"] host [":" port] [":" SID | "/" service]) whose host and
// port parts may each list several values separated by ",".
//
// ConnectAddressList tries the addresses round robin, starting at the
// caller's address index, through a connect-one callable that raises when
// the address does not accept (the packet layer's one-address connect).  The
// index stays on the address that connected, so the next connect of the same
// connection starts there.  When every address fails, the error reported is
// chosen by kind: the last EDBError (a listener's refusal, a protocol
// failure) before the last SocketException, before the last error of any
// other class.
//
// BuildConnectDescriptor writes the descriptor text the CONNECT packet
// carries.  No value may add keys to it: PROTOCOL, HOST, PORT, SID and
// SERVICE_NAME values holding "(", ")" or a quote are refused (when an
// address is resolved for a connect attempt and again when the text is
// built); SERVER and SSL_SERVER_CERT_DN values other than plain words are
// written in quotes (a DN may hold parentheses), and only a value holding
// both quote characters is refused; the client's program, terminal and user
// names have their parentheses and quotes replaced by "_".  The reader, in turn, takes
// a "(" inside a value only within quotes.
//
// Error texts show an address without the part up to its last "@": a
// server text in the "user/password@host" form must not echo the password.
//
// Everything here works on its arguments only and may run in any thread;
// the address list is a plain value owned by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/call/OraDirectServerInfo.h"
#include "oracle/direct/OraNetPacket.h"

namespace kx {

inline constexpr const char* SNetNoResolve = "ORA-12154: TNS:could not resolve the connect identifier specified\n";
// Every address failed and none said why.
inline constexpr const char* SNetNoAddressAccepted = "Connection was refused\n";
// Key and value.
inline constexpr const char* SNetDescriptorValueParenthesis =
    "Invalid %s value in the connect descriptor: \"%s\" holds a parenthesis";
inline constexpr const char* SNetDescriptorValueQuote =
    "Invalid %s value in the connect descriptor: \"%s\" holds a quote";

// One address of an address list.  The defaults are always on: the getters
// give "TCP", "localhost", "1521" and, without SID and service name, the SID
// "orcl".
class TNetServerInfo : public TDirectServerInfo {
 public:
  TNetServerInfo() { UseDefaults = true; }

  std::string Server;  // the server type: SERVER= of CONNECT_DATA
  std::string CertDN;  // the server certificate's DN: SSL_SERVER_CERT_DN=
};

using TNetAddressList = std::vector<TNetServerInfo>;

// One address as a connect attempt uses it: the defaults applied and the
// port read.
struct TNetAddress {
  std::string Protocol = "TCP";  // as written (the descriptor text upper-cases it)
  std::string Host = "localhost";
  int32_t Port = 1521;
  std::string SID = "orcl";
  std::string ServiceName;
  std::string Server;
  std::string CertDN;
};

// One DESCRIPTION of a connect descriptor as read, before defaults.
struct TNetDescriptorAddress {
  std::string Protocol;
  std::string Host;
  std::string Port;
};
struct TNetDescription {
  std::vector<TNetDescriptorAddress> Addresses;
  std::string SID;
  std::string ServiceName;
  std::string Server;
  std::string CertDN;
};

// Raises EDBError 12154 (SNetNoResolve).
[[noreturn]] void RaiseNoResolve();

// The address list of a server text (trimmed of characters up to the blank
// first).  Raises EDBError 12154 for a malformed descriptor,
// SNetNoDescriptorAddress for a descriptor without an address of TCP, TCPS
// or SSH (it is never taken for the default address), and whatever
// TDirectServerInfo::SetServerName raises for a malformed server string.
TNetAddressList BuildAddressList(std::string_view serverText);

// The pieces of text between its commas: n commas give n + 1 pieces, empty
// ones included.
std::vector<std::string> SplitByComma(std::string_view text);
// Appends the addresses of a direct server string: one per host piece, each
// with the port piece at its position, or the only port piece, or none
// (then 1521); protocol, SID and service name shared.  A host piece that
// holds a "/", or a ":" outside an IPv6 literal (the text had more parts
// than host, port and SID or service name) raises SNetInvalidHostPart; a
// port piece that holds a "/" SNetInvalidPortPart (neither for a text with
// "@", which the connect attempt refuses without the part before it).
void ParseHostPortList(const std::string& serverText, TNetAddressList& list);

// Reads a connect descriptor: one "(NAME=...)" group, its value either text
// up to the ")" (inner blanks kept, "#" comments dropped, a "(" only inside
// a quoted string, whose quotes are dropped) or a list of groups.  DESCRIPTION starts a description, ADDRESS an address of the last
// one; PROTOCOL, HOST and PORT fill the address they stand in (inside
// CONNECT_DATA they are the client's and are passed over); SID,
// SERVICE_NAME, SERVER and SSL_SERVER_CERT_DN fill the description; other
// names are passed over.  Any syntax error, an ADDRESS outside a
// DESCRIPTION, an address key elsewhere, a "(" in an unquoted value, or
// text after the closing ")" raises EDBError 12154.
std::vector<TNetDescription> ParseDescriptor(std::string_view text);
// Appends an address per TCP, TCPS, SSH or protocol-less address, in order.
void BuildDescriptorAddresses(const std::vector<TNetDescription>& descriptions, TNetAddressList& list);

// "host:port" of every address, through the getters, each through
// ShownAddress, joined by ",": the address text error messages show.
std::string BuildAddressText(const TNetAddressList& list);
// The text after the last "@" (all of it without one): what an error shows
// of a host or port that came from a server text.
std::string ShownAddress(std::string_view text);

// The address a connect attempt uses; null gives the defaults.  Raises
// "Invalid port: <text>" (through ShownAddress) for a port that is not a
// number from 1 to 65535, and what CheckDescriptorValue and
// CheckQuotableDescriptorValue raise.
TNetAddress ResolveAddress(const TNetServerInfo* info);
// Raises SNetDescriptorValueParenthesis when value holds "(" or ")", and
// SNetDescriptorValueQuote when it holds a quote character.
void CheckDescriptorValue(std::string_view key, std::string_view value);
// Raises SNetDescriptorValueQuote when value holds both quote characters
// (it cannot be quoted): the check of SERVER and SSL_SERVER_CERT_DN.
void CheckQuotableDescriptorValue(std::string_view key, std::string_view value);

// Raises what connecting to one address raised; returns once connected.
using TNetConnectOne = std::function<void(const TNetAddress&)>;
// Tries the addresses from addressIndex on (0 when it is out of range), one
// round at most; an empty list is tried once with the defaults.  On
// success addressIndex is the address that connected; after a round of
// failures it is back where it started, and the error is raised as the
// header says, or EDBError 0 "Connection was refused\n" when nothing was
// raised at all.  The caller sets its address text (BuildAddressText)
// first, for the error messages of connectOne.
void ConnectAddressList(const TNetAddressList& list, int32_t& addressIndex, const TNetConnectOne& connectOne);

// The descriptor text of CONNECT for an address and the client's names:
// (DESCRIPTION=(ADDRESS=(PROTOCOL=P)(HOST=h)(PORT=n))(CONNECT_DATA=
// [(SERVER=s)](SID=x) or (SERVICE_NAME=y)(CID=(PROGRAM=p)(HOST=t)(USER=u)))
// [(SECURITY=(SSL_SERVER_CERT_DN=dn))]), without blanks; the SID is written
// when it is set or there is no service name; s and dn in quotes unless
// plain.  Raises as CheckDescriptorValue and CheckQuotableDescriptorValue.
std::string BuildConnectDescriptor(const TNetAddress& address, std::string_view program, std::string_view terminal,
                                   std::string_view osUser);

}  // namespace kx
