// Small building blocks of the HTTP client: URL and header-line splitting,
// comma-list editing and form encoding (TLqHttpParser), the HTTP version
// number (TLqVersion), a user name and password (TLqNetworkCredential) and
// the proxy setting of a request (TLqWebProxy).
//
// TLqHttpParser is stateless: every operation is a class operation on 8-bit
// text, reentrant and safe from any thread.  The other three are plain
// assignable values owned by whoever made them (a request or a response owns
// its copies); they take no lock, so one thread at a time uses each object.
// Only TLqVersion::Parse fails on outside input, with EConvertError
// "Invalid version format"; the other operations accept any text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxPersistent.h"
#include "core/KxTypes.h"
#include "net/KxVio.h"

namespace kx {

class Encoding;  // core/CLREncoding.h

inline constexpr const char* SInvalidVersion = "Invalid version format";

class TLqHttpParser {
 public:
  // The 66 characters UrlEncode writes as themselves.
  static constexpr std::string_view UnreservedChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._";

  // Cuts url into its parts; each keeps its delimiter: scheme "http:",
  // portText ":81", params ";s=1", query "?q=2", fragment "#f".  path is "/"
  // at least and ends with the last "/" when a document was split off (a
  // document is split off only when the path holds a "."; "/dir/sub" has
  // none).  A bracketed IPv6 host ("[::1]:8080") gives the address without
  // brackets as host and the text after "]" as port text.  Never fails.
  static void ParseURL(std::string_view url, std::string& scheme, std::string& user,
                       std::string& password, std::string& host, std::string& portText,
                       std::string& path, std::string& document, std::string& params,
                       std::string& query, std::string& fragment);
  // name := the text before the first ":" as it stands; value := the text
  // after it without characters below 33 at either end.  A line without ":"
  // is all name.
  static void SplitHeader(std::string_view line, std::string& name, std::string& value);
  // parts := the trimmed pieces of text between separators, empty pieces
  // kept, except that an empty text after the last separator adds nothing.
  static void SplitToArray(std::vector<std::string>& parts, std::string_view text, char separator);
  // Whether a trimmed piece of the comma list equals token, ASCII letters
  // compared without case.
  static bool ContainsToken(std::string_view token, std::string_view list);
  // The comma list with its first piece equal to token (trimmed, ASCII case
  // ignored) replaced by newToken, or removed with its comma when newToken
  // is empty; newToken appended after ", " when no piece matches.
  static std::string SetToken(std::string_view list, std::string_view token, std::string_view newToken);
  // The n-th piece (1-based, untrimmed) of text split at separator; empty
  // when there is none.
  static std::string GetToken(std::string_view text, char separator, int32_t n);
  // 0 for an empty text, else 1 + the number of separators.
  static int32_t CountTokens(std::string_view text, char separator);
  // Form encoding: a blank gives "+", an unreserved character itself, any
  // other byte "%XX" of its encoded bytes (upper-case digits), or "&#n;"
  // when encoding (null: UTF-8) cannot write it.
  static std::string UrlEncode(const AnsiString& text, const Encoding* encoding = nullptr);
};

// A version Major.Minor[.Build[.Revision]]; Build and Revision below 0 are
// absent.
class TLqVersion : public TPersistent {
  KX_DECLARE_CLASS(TLqVersion, TPersistent)

 public:
  TLqVersion() = default;
  TLqVersion(int32_t major, int32_t minor, int32_t build = -1, int32_t revision = -1)
      : Major(major), Minor(minor), Build(build), Revision(revision) {}

  // Into another TLqVersion: the four numbers; else the base's error.
  void AssignTo(TPersistent* dest) const override;
  // All four numbers equal.
  bool Equals(const TLqVersion& other) const;
  // "1.1", "1.2.3.4"; Build and Revision each written when not below 0.
  std::string ToString() const;
  // Reads "1.1" ... "1.2.3.4" (1 to 3 dots, decimal numbers of at most
  // 134217727, empty numbers 0).  Anything else raises EConvertError
  // SInvalidVersion; numbers stored before the fault keep their new values.
  void Parse(std::string_view text);

  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Build = -1;
  int32_t Revision = -1;
};

// A user name and password for a server or proxy.  Domain is carried and
// copied but not used by the HTTP client.
class TLqNetworkCredential : public TPersistent {
  KX_DECLARE_CLASS(TLqNetworkCredential, TPersistent)

 public:
  // Into another TLqNetworkCredential: the three texts; else the base's error.
  void AssignTo(TPersistent* dest) const override;

  std::string Domain;
  std::string Password;
  std::string UserName;
};

// The proxy of a request: none while Address is empty; an HTTP proxy
// reached through CONNECT for svNoSocks, else a SOCKS proxy of the TCP
// transport.  Owns its credentials.
class TLqWebProxy : public TPersistent {
  KX_DECLARE_CLASS(TLqWebProxy, TPersistent)

 public:
  TLqWebProxy();
  ~TLqWebProxy() override;
  TLqWebProxy(const TLqWebProxy&) = delete;
  TLqWebProxy& operator=(const TLqWebProxy&) = delete;

  // Into another TLqWebProxy: address, port, SOCKS version and a copy of the
  // credentials; else the base's error.
  void AssignTo(TPersistent* dest) const override;

  TLqNetworkCredential& Credentials() { return *FCredentials; }
  const TLqNetworkCredential& Credentials() const { return *FCredentials; }
  // Copies value into the owned credentials.
  void SetCredentials(const TLqNetworkCredential& value) { FCredentials->Assign(&value); }

  std::string Address;
  int32_t Port = 8080;
  TKxSocksVersion SocksVersion = svNoSocks;

 private:
  std::unique_ptr<TLqNetworkCredential> FCredentials;
};

}  // namespace kx
