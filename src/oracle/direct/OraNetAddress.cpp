#include "oracle/direct/OraNetAddress.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "core/KxCollation.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "net/KxVio.h"
#include "oracle/direct/OraNetSupport.h"
#include "oracle/engine/OraParser.h"

namespace kx {

namespace {

constexpr int32_t lxTnsEquals = 19;  // "=" of the base symbol list

// A lexeme that may begin a value: a word, a number, a quoted string, or a
// symbol other than the brackets (an IPv6 address such as ::1 begins with
// one).
bool IsAddressValueStart(int32_t code) {
  return code == lkIdent || code == lkNumber || code == lkString || code == lkSymbol ||
         (code > 0 && code != lxLeftBracket && code != lxRightBracket);
}

// A lexeme that continues a value up to its ")".  A "(" belongs only in a
// quoted string: unquoted, it would open a group wherever the value is
// written again.
bool IsAddressValuePart(int32_t code) {
  return code == lkIdent || code == lkNumber || code == lkString || code == lkBlank || code == lkSymbol ||
         (code > 0 && code != lxLeftBracket && code != lxRightBracket);
}

bool IsAddressKey(const std::string& name) { return name == "PROTOCOL" || name == "HOST" || name == "PORT"; }

// Stores the value of the innermost open group of names.
void AssignDescriptorValue(const std::vector<std::string>& names, std::string_view rawValue,
                           TNetDescription& description) {
  const std::string& name = names.back();
  std::string value = TrimText(rawValue);
  if (IsAddressKey(name)) {
    if (names.size() >= 2 && names[names.size() - 2] == "ADDRESS") {
      // The ADDRESS group may belong to an earlier description than the
      // last one when a DESCRIPTION was opened inside it.
      if (description.Addresses.empty()) RaiseNoResolve();
      TNetDescriptorAddress& address = description.Addresses.back();
      if (name == "PROTOCOL")
        address.Protocol = std::move(value);
      else if (name == "HOST")
        address.Host = std::move(value);
      else
        address.Port = std::move(value);
      return;
    }
    // Inside CONNECT_DATA (its CID) they name the client, not the server.
    for (const std::string& open : names)
      if (open == "CONNECT_DATA") return;
    RaiseNoResolve();
  }
  if (name == "SID")
    description.SID = std::move(value);
  else if (name == "SERVICE_NAME")
    description.ServiceName = std::move(value);
  else if (name == "SERVER")
    description.Server = std::move(value);
  else if (name == "SSL_SERVER_CERT_DN")
    description.CertDN = std::move(value);
}

// A port text: digits, blanks around them allowed, 1 to 65535.
bool ReadAddressPort(std::string_view text, int32_t& port) {
  const std::string trimmed = TrimText(text);
  if (trimmed.empty() || trimmed.front() < '0' || trimmed.front() > '9') return false;
  const char* end = trimmed.data() + trimmed.size();
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// A host piece of a short server text: no "/", and a ":" only in an IPv6
// literal (hexadecimal groups, dots of an embedded IPv4 address, a "%" zone
// after them).  Anything else is the text's extra parts, which its last two
// separators left with the host.
bool IsHostPiece(std::string_view host) {
  if (host.find('/') != std::string_view::npos) return false;
  const std::string_view address = host.substr(0, host.find('%'));
  const size_t colons = static_cast<size_t>(std::count(address.begin(), address.end(), ':'));
  if (colons == 0) return true;
  if (colons < 2) return false;
  for (char c : address)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.' ||
          c == ' '))
      return false;
  return true;
}

// Characters a value may hold unquoted in the descriptor text: anything
// else could open or close a group, start a string or a comment, or be
// refused by a reader's lexer.
bool IsPlainValueChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         std::string_view(" ._,=:/@+-*%").find(ch) != std::string_view::npos;
}

// The quote character that can enclose the value: '"', else '\'' when the
// value holds a double quote; 0 when it holds both (a string has no escape).
char QuoteFor(std::string_view value) {
  if (value.find('"') == std::string_view::npos) return '"';
  if (value.find('\'') == std::string_view::npos) return '\'';
  return 0;
}

// A SERVER or SSL_SERVER_CERT_DN value as written: unchanged when every
// character is plain, else in quotes, so that a DN such as
// "O=Foo (Pty) Ltd" reaches the listener whole and adds no key.
std::string QuotedDescriptorValue(std::string_view key, std::string_view value) {
  CheckQuotableDescriptorValue(key, value);
  bool plain = true;
  for (char ch : value) plain = plain && IsPlainValueChar(ch);
  if (plain) return std::string(value);
  const char quote = QuoteFor(value);
  return quote + std::string(value) + quote;
}

// Parentheses would open or close groups of the descriptor text, a quote
// would begin a string that swallows the keys after it.
std::string CidTextWithoutParentheses(std::string_view text) {
  std::string result(text);
  for (char& ch : result)
    if (ch == '(' || ch == ')' || ch == '"' || ch == '\'') ch = '_';
  return result;
}

}  // namespace

void RaiseNoResolve() { RaiseDBError(12154, SNetNoResolve); }

TNetAddressList BuildAddressList(std::string_view serverText) {
  const std::string trimmed = TrimText(serverText);
  TNetAddressList list;
  if (trimmed.empty() || trimmed.front() != '(') {
    ParseHostPortList(trimmed, list);
    return list;
  }
  const std::vector<TNetDescription> descriptions = ParseDescriptor(trimmed);
  BuildDescriptorAddresses(descriptions, list);
  if (list.empty()) {
    std::string named;
    for (const TNetDescription& description : descriptions)
      for (const TNetDescriptorAddress& address : description.Addresses)
        named += (named.empty() ? "; it names PROTOCOL=" : ", ") + address.Protocol;
    RaiseNetErrorText(Format(SNetNoDescriptorAddress, {named}));
  }
  return list;
}

std::vector<std::string> SplitByComma(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) break;
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

void ParseHostPortList(const std::string& serverText, TNetAddressList& list) {
  TNetServerInfo parsed;
  parsed.SetServerName(serverText);
  const std::vector<std::string> hosts = SplitByComma(parsed.Host);
  // A text with "@" is left to the connect attempt, whose texts show only
  // what follows the "@" (ShownAddress): the part before may be a password.
  if (serverText.find('@') == std::string::npos) {
    for (const std::string& host : hosts)
      if (!IsHostPiece(host)) RaiseNetErrorText(Format(SNetInvalidHostPart, {host}));
    if (parsed.Port.find('/') != std::string::npos) RaiseNetErrorText(Format(SNetInvalidPortPart, {parsed.Port}));
  }
  if (hosts.size() == 1) {
    list.push_back(std::move(parsed));
    return;
  }
  const std::vector<std::string> ports = SplitByComma(parsed.Port);
  for (size_t i = 0; i < hosts.size(); ++i) {
    TNetServerInfo address;
    address.Protocol = parsed.Protocol;
    address.SID = parsed.SID;
    address.ServiceName = parsed.ServiceName;
    address.Server = parsed.Server;
    address.Host = hosts[i];
    if (ports.size() == 1)
      address.Port = ports.front();
    else if (i < ports.size())
      address.Port = ports[i];
    list.push_back(std::move(address));
  }
}

std::vector<TNetDescription> ParseDescriptor(std::string_view text) {
  TTNSParser lexer(text);
  lexer.SkipComments = true;
  // A descriptor has no keywords: a value such as "or" keeps its spelling.
  lexer.NoKeywordLookup = true;
  std::string lexeme;
  // A character the lexer knows no class for is a syntax error like any
  // other.
  auto next = [&]() -> int32_t {
    try {
      return lexer.GetNext(lexeme);
    } catch (const Exception&) {
      RaiseNoResolve();
    }
  };

  std::vector<TNetDescription> descriptions;
  // The names of the open groups, innermost last; the groups are read
  // without recursion, so deep nesting costs no stack.
  std::vector<std::string> names;
  if (next() != lxLeftBracket) RaiseNoResolve();
  for (;;) {
    // A "(" was read: a group.
    if (next() != lkIdent) RaiseNoResolve();
    std::string name = UpperCaseAscii(TrimText(lexeme));
    if (name == "DESCRIPTION") {
      descriptions.emplace_back();
    } else if (name == "ADDRESS") {
      if (descriptions.empty()) RaiseNoResolve();
      descriptions.back().Addresses.emplace_back();
    }
    names.push_back(std::move(name));
    if (next() != lxTnsEquals) RaiseNoResolve();
    int32_t code = next();
    if (code == lxLeftBracket) continue;  // a list of groups
    if (!IsAddressValueStart(code)) RaiseNoResolve();

    std::string value = lexeme;
    lexer.SkipBlanks = false;
    for (;;) {
      code = next();
      if (code == lxRightBracket) break;
      if (!IsAddressValuePart(code)) RaiseNoResolve();
      value += lexeme;
    }
    lexer.SkipBlanks = true;
    if (!descriptions.empty()) AssignDescriptorValue(names, value, descriptions.back());
    names.pop_back();

    // The group is closed: another group of the enclosing list follows, or
    // the list ends and closes its own group.
    for (;;) {
      if (names.empty()) {
        if (next() != lkEnd) RaiseNoResolve();
        return descriptions;
      }
      code = next();
      if (code == lxLeftBracket) break;
      if (code != lxRightBracket) RaiseNoResolve();
      names.pop_back();
    }
  }
}

void BuildDescriptorAddresses(const std::vector<TNetDescription>& descriptions, TNetAddressList& list) {
  for (const TNetDescription& description : descriptions) {
    for (const TNetDescriptorAddress& address : description.Addresses) {
      const std::string protocol = UpperCaseAscii(address.Protocol);
      if (!protocol.empty() && protocol != "TCP" && protocol != "TCPS" && protocol != "SSH") continue;
      TNetServerInfo info;
      info.Protocol = address.Protocol;
      info.Host = address.Host;
      info.Port = address.Port;
      info.SID = description.SID;
      info.ServiceName = description.ServiceName;
      info.Server = description.Server;
      info.CertDN = description.CertDN;
      list.push_back(std::move(info));
    }
  }
}

std::string BuildAddressText(const TNetAddressList& list) {
  std::string text;
  for (const TNetServerInfo& info : list) {
    if (!text.empty()) text += ',';
    text += ShownAddress(info.GetHost() + ":" + info.GetPort());
  }
  return text;
}

void CheckDescriptorValue(std::string_view key, std::string_view value) {
  if (value.find_first_of("()") != std::string_view::npos)
    RaiseNetErrorText(Format(SNetDescriptorValueParenthesis, {key, value}));
  if (value.find_first_of("\"'") != std::string_view::npos)
    RaiseNetErrorText(Format(SNetDescriptorValueQuote, {key, value}));
}

void CheckQuotableDescriptorValue(std::string_view key, std::string_view value) {
  if (!QuoteFor(value)) RaiseNetErrorText(Format(SNetDescriptorValueQuote, {key, value}));
}

std::string ShownAddress(std::string_view text) {
  const size_t at = text.rfind('@');
  return std::string(at == std::string_view::npos ? text : text.substr(at + 1));
}

TNetAddress ResolveAddress(const TNetServerInfo* info) {
  TNetAddress address;
  if (!info) return address;
  address.Protocol = info->GetProtocol();
  address.Host = info->GetHost();
  const std::string port = info->GetPort();
  if (!ReadAddressPort(port, address.Port)) RaiseNetErrorText(SNetInvalidPort + ShownAddress(port));
  address.SID = info->GetSID();
  address.ServiceName = info->GetServiceName();
  address.Server = info->Server;
  address.CertDN = info->CertDN;
  CheckDescriptorValue("PROTOCOL", address.Protocol);
  CheckDescriptorValue("HOST", address.Host);
  CheckDescriptorValue("SID", address.SID);
  CheckDescriptorValue("SERVICE_NAME", address.ServiceName);
  CheckQuotableDescriptorValue("SERVER", address.Server);
  CheckQuotableDescriptorValue("SSL_SERVER_CERT_DN", address.CertDN);
  return address;
}

void ConnectAddressList(const TNetAddressList& list, int32_t& addressIndex, const TNetConnectOne& connectOne) {
  const int32_t count = static_cast<int32_t>(list.size());
  if (addressIndex < 0 || addressIndex >= count) addressIndex = 0;
  const int32_t start = addressIndex;
  // The last failure of each kind; the kinds rank as listed.
  std::exception_ptr dbError, socketError, otherError;
  do {
    try {
      connectOne(ResolveAddress(count > 0 ? &list[static_cast<size_t>(addressIndex)] : nullptr));
      return;
    } catch (const EDBError&) {
      dbError = std::current_exception();
    } catch (const SocketException&) {
      socketError = std::current_exception();
    } catch (...) {
      otherError = std::current_exception();
    }
    addressIndex = count > 0 ? (addressIndex + 1) % count : 0;
  } while (addressIndex != start);
  for (const std::exception_ptr& error : {dbError, socketError, otherError})
    if (error) std::rethrow_exception(error);
  RaiseDBError(0, SNetNoAddressAccepted);
}

std::string BuildConnectDescriptor(const TNetAddress& address, std::string_view program, std::string_view terminal,
                                   std::string_view osUser) {
  CheckDescriptorValue("PROTOCOL", address.Protocol);
  CheckDescriptorValue("HOST", address.Host);
  CheckDescriptorValue("SID", address.SID);
  CheckDescriptorValue("SERVICE_NAME", address.ServiceName);
  std::string text = "(DESCRIPTION=(ADDRESS=(PROTOCOL=" + UpperCaseAscii(address.Protocol) + ")(HOST=" +
                     address.Host + ")(PORT=" + IntToStr(address.Port) + "))(CONNECT_DATA=";
  if (!address.Server.empty()) text += "(SERVER=" + QuotedDescriptorValue("SERVER", address.Server) + ")";
  if (!address.SID.empty() || address.ServiceName.empty())
    text += "(SID=" + address.SID + ")";
  else
    text += "(SERVICE_NAME=" + address.ServiceName + ")";
  text += "(CID=(PROGRAM=" + CidTextWithoutParentheses(program) + ")(HOST=" + CidTextWithoutParentheses(terminal) +
          ")(USER=" + CidTextWithoutParentheses(osUser) + ")))";
  if (!address.CertDN.empty())
    text += "(SECURITY=(SSL_SERVER_CERT_DN=" + QuotedDescriptorValue("SSL_SERVER_CERT_DN", address.CertDN) + "))";
  text += ")";
  return text;
}

}  // namespace kx
