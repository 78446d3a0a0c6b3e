// Header fields of the HTTP client.
//
// TLqWebHeaderCollection is a name/value list (names compared ignoring ASCII
// case, repeated names kept) with its two text forms: "Name: value" lines
// as they go on the wire, and "Name=value" lines for streaming.
// TLqWebRequestHeaderCollection holds a request's extra fields: it refuses
// the 19 names the request writes from its own properties, and its text is
// the request's whole header block, built from the owning request
// (TLqWebRequestHeaderSource) and its own items.
// TLqWebResponseHeaderCollection holds the fields of a reply as they
// arrived, any name accepted, up to the size limits below that protect the
// reader from a peer sending an endless header block.
//
// A collection belongs to the request or response that made it, which it
// references without owning.  Every text form is built in the collection's
// own text builder, so a collection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxLists.h"
#include "core/KxPersistent.h"
#include "core/KxStreams.h"
#include "net/KxHttpParser.h"

namespace kx {

// ---- Request method and cache setting

enum TLqRequestMethod : uint8_t {
  rmGET = 0,
  rmHEAD = 1,
  rmOPTIONS = 2,
  rmPOST = 3,
  rmPUT = 4,
  rmDELETE = 5,
  rmTRACE = 6,
  rmCONNECT = 7,
  rmPATCH = 8,
};

// The word of the request line ("GET" ... "PATCH").
std::string_view RequestMethodWord(TLqRequestMethod method);
// Whether the method sends "Content-Type" and "Content-Length" with its body:
// OPTIONS, POST, PUT, DELETE, TRACE and PATCH.
bool IsBodyMethod(TLqRequestMethod method);

enum TLqRequestCacheLevel : uint8_t { clDefault = 0, clNoCacheNoStore = 1, clReload = 2 };

// A request's cache setting, written as "Cache-Control" and "Pragma" lines.
class TLqRequestCachePolicy : public TPersistent {
  KX_DECLARE_CLASS(TLqRequestCachePolicy, TPersistent)

 public:
  explicit TLqRequestCachePolicy(TLqRequestCacheLevel level = clDefault) : Level(level) {}

  // Into another TLqRequestCachePolicy: Level; else the base's error.
  void AssignTo(TPersistent* dest) const override;

  TLqRequestCacheLevel Level;
};

// ---- Collections

inline constexpr const char* SSetProtectedHeader =
    "The '%s' header must be modified using the appropriate property or method";
inline constexpr const char* SHeaderLineBreak = "The '%s' header holds a line break";
inline constexpr const char* SHeaderFieldsTooMany = "The reply holds more than %d header fields";
inline constexpr const char* SHeaderBlockTooLarge = "The header block of the reply is larger than %d bytes";

// Called, when set, for every new item of a request collection in place of
// the protected-name check; it refuses the item by raising.
using TLqOnCheckNewStrValueEvent = std::function<void(std::string_view key, std::string_view value)>;

class TLqWebHeaderCollection : public TStrValueStringList {
  KX_DECLARE_CLASS(TLqWebHeaderCollection, TStrValueStringList)

 public:
  // Room for this many characters is made once; every text form reuses it.
  static constexpr int32_t kTextCapacity = 1024;

  TLqWebHeaderCollection();

  // Every item, in order, as name ": " value CR LF.
  virtual std::string GetText() const;
  // The same with "=" between name and value.
  std::string GetNameValueText() const;
  // Clears the list, then adds one item per line (lines end with CR LF, LF
  // or CR): the text before the first "=" and the text after it; a line
  // without "=" is a name with an empty value.
  void SetNameValueText(std::string_view text);

  TLqOnCheckNewStrValueEvent OnCheckNewStrValue;

 protected:
  // The builder emptied, ready for a new text.
  AnsiStringBuilder& StartText() const;
  // Appends name ": " value CR LF to the builder.
  void AppendLine(std::string_view name, std::string_view value) const;

 private:
  mutable AnsiStringBuilder FText{kTextCapacity};
};

// What a request header block is written from: the properties and URL
// parts of the owning HTTP request.  The request implements it.
class TLqWebRequestHeaderSource {
 public:
  virtual ~TLqWebRequestHeaderSource() = default;

  // "Host" property; empty: the URL's host and port text go instead.
  virtual const std::string& GetHost() const = 0;
  // The host and the port text (":8080", empty when the URL gave no port)
  // of the URL requested now, and the port number in use for it.
  virtual const std::string& GetUrlHost() const = 0;
  virtual const std::string& GetUrlPortText() const = 0;
  virtual int32_t GetUrlPort() const = 0;
  virtual const TLqWebProxy& GetProxy() const = 0;
  virtual bool GetKeepAlive() const = 0;
  virtual TLqRequestMethod GetMethod() const = 0;
  // The method put aside while a tunnel CONNECT is written.
  virtual TLqRequestMethod GetSavedMethod() const = 0;
  virtual const TLqRequestCachePolicy& GetCachePolicy() const = 0;
  virtual const TLqNetworkCredential& GetCredentials() const = 0;
  virtual const std::string& GetUpgrade() const = 0;
  // Makes the keep-alive or close token of Connection follow KeepAlive.
  virtual void UpdateConnectionHeader() = 0;
  virtual const std::string& GetConnection() const = 0;
  // Date-times; 0 writes no line.
  virtual double GetDate() const = 0;
  virtual double GetIfModifiedSince() const = 0;
  virtual const std::string& GetTransferEncoding() const = 0;
  virtual const std::string& GetAccept() const = 0;
  virtual const std::string& GetExpect() const = 0;
  virtual const std::string& GetFrom() const = 0;
  virtual const std::string& GetRange() const = 0;
  virtual const std::string& GetReferer() const = 0;
  virtual const std::vector<std::string>& GetCookies() const = 0;
  virtual const std::string& GetContentType() const = 0;
  // -1: not given.
  virtual int64_t GetContentLength() const = 0;
  virtual bool GetSendChunked() const = 0;
  virtual const std::string& GetUserAgent() const = 0;
};

class TLqWebRequestHeaderCollection : public TLqWebHeaderCollection {
  KX_DECLARE_CLASS(TLqWebRequestHeaderCollection, TLqWebHeaderCollection)

 public:
  // The names the request writes from its properties, compared ignoring
  // ASCII case.
  static constexpr std::string_view kProtectedNames[] = {
      "Accept",  "Cache-Control",     "Connection",       "Content-Length", "Content-Type",
      "Cookie",  "Date",              "Expect",           "From",           "Host",
      "If-Modified-Since", "Port",    "Pragma",           "Proxy-Connection", "Range",
      "Referer", "Transfer-Encoding", "Upgrade",          "User-Agent"};

  // request must outlive the collection.
  explicit TLqWebRequestHeaderCollection(TLqWebRequestHeaderSource& request) : FRequest(request) {}

  // The request's complete header block, every line ending in CR LF; the
  // empty line that closes the block is not part of it.  Updates the
  // request's Connection first.  A name or value holding CR or LF raises
  // Exception SHeaderLineBreak: it would split the block.
  std::string GetText() const override;

 protected:
  // OnCheckNewStrValue when set; otherwise a protected name raises
  // Exception SSetProtectedHeader with the name as given.
  void CheckName(std::string_view name, std::string_view value) override;

 private:
  TLqWebRequestHeaderSource& FRequest;
};

class TKxHttpWebResponse;  // the HTTP response, which owns the collection

class TLqWebResponseHeaderCollection : public TLqWebHeaderCollection {
  KX_DECLARE_CLASS(TLqWebResponseHeaderCollection, TLqWebHeaderCollection)

 public:
  // Limits of what a reply may bring, header and trailer fields together.
  // A field counts name + value + 4 bytes (": " and CR LF); the line reader
  // bounds each single line (KxWebHandler.h).
  static constexpr int32_t kMaxHeaderFields = 256;
  static constexpr int32_t kMaxHeaderBlockSize = 256 * 1024;

  // response may be null (a collection on its own).
  explicit TLqWebResponseHeaderCollection(TKxHttpWebResponse* response) : FResponse(response) {}

  TKxHttpWebResponse* Response() const { return FResponse; }

 protected:
  // Any name; an item beyond kMaxHeaderFields or kMaxHeaderBlockSize raises
  // Exception SHeaderFieldsTooMany / SHeaderBlockTooLarge.
  void CheckName(std::string_view name, std::string_view value) override;

 private:
  TKxHttpWebResponse* FResponse;
};

}  // namespace kx
