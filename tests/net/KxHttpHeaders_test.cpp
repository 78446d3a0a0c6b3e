#include "net/KxHttpHeaders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

// A request as the header block sees it.  UpdateConnectionHeader makes the
// keep-alive or close token follow KeepAlive, as the HTTP request does.
class TFakeRequest : public TLqWebRequestHeaderSource {
 public:
  const std::string& GetHost() const override { return Host; }
  const std::string& GetUrlHost() const override { return UrlHost; }
  const std::string& GetUrlPortText() const override { return UrlPortText; }
  int32_t GetUrlPort() const override { return UrlPort; }
  const TLqWebProxy& GetProxy() const override { return Proxy; }
  bool GetKeepAlive() const override { return KeepAlive; }
  TLqRequestMethod GetMethod() const override { return Method; }
  TLqRequestMethod GetSavedMethod() const override { return SavedMethod; }
  const TLqRequestCachePolicy& GetCachePolicy() const override { return CachePolicy; }
  const TLqNetworkCredential& GetCredentials() const override { return Credentials; }
  const std::string& GetUpgrade() const override { return Upgrade; }
  void UpdateConnectionHeader() override {
    const char* drop = KeepAlive ? "close" : "keep-alive";
    const char* keep = KeepAlive ? "keep-alive" : "close";
    Connection = TLqHttpParser::SetToken(TLqHttpParser::SetToken(Connection, drop, ""), keep, keep);
  }
  const std::string& GetConnection() const override { return Connection; }
  double GetDate() const override { return Date; }
  double GetIfModifiedSince() const override { return IfModifiedSince; }
  const std::string& GetTransferEncoding() const override { return TransferEncoding; }
  const std::string& GetAccept() const override { return Accept; }
  const std::string& GetExpect() const override { return Expect; }
  const std::string& GetFrom() const override { return From; }
  const std::string& GetRange() const override { return Range; }
  const std::string& GetReferer() const override { return Referer; }
  const std::vector<std::string>& GetCookies() const override { return Cookies; }
  const std::string& GetContentType() const override { return ContentType; }
  int64_t GetContentLength() const override { return ContentLength; }
  bool GetSendChunked() const override { return SendChunked; }
  const std::string& GetUserAgent() const override { return UserAgent; }

  std::string Host, UrlHost = "h", UrlPortText;
  int32_t UrlPort = 80;
  TLqWebProxy Proxy;
  bool KeepAlive = true;
  TLqRequestMethod Method = rmGET, SavedMethod = rmGET;
  TLqRequestCachePolicy CachePolicy;
  TLqNetworkCredential Credentials;
  std::string Upgrade, Connection;
  double Date = 0, IfModifiedSince = 0;
  std::string TransferEncoding, Accept, Expect, From, Range, Referer;
  std::vector<std::string> Cookies;
  std::string ContentType;
  int64_t ContentLength = -1;
  bool SendChunked = false;
  std::string UserAgent;
};

// 1994-11-06 08:49:37 as days since 1899-12-30: the example date of the
// HTTP/1.1 standard (RFC 9110), "Sun, 06 Nov 1994 08:49:37 GMT".
constexpr double kExampleDate = 34644 + 31777.0 / 86400;

TEST(RequestHeaderCollection, BlockFollowsTheRequestProperties) {
  struct Row {
    const char* label;
    std::function<void(TFakeRequest&, TLqWebRequestHeaderCollection&)> setUp;
    const char* want;
  } rows[] = {
      {"defaults", [](auto&, auto&) {}, "Host: h\r\nConnection: keep-alive\r\n"},
      {"keep-alive off", [](TFakeRequest& r, auto&) { r.KeepAlive = false; },
       "Host: h\r\nConnection: close\r\n"},
      {"URL port", [](TFakeRequest& r, auto&) { r.UrlPortText = ":8080"; },
       "Host: h:8080\r\nConnection: keep-alive\r\n"},
      {"Host property wins", [](TFakeRequest& r, auto&) { r.Host = "virtual"; r.UrlPortText = ":81"; },
       "Host: virtual\r\nConnection: keep-alive\r\n"},
      {"Connection tokens kept", [](TFakeRequest& r, auto&) { r.Connection = "Upgrade, close"; },
       "Host: h\r\nConnection: Upgrade, keep-alive\r\n"},
      {"reload", [](TFakeRequest& r, auto&) { r.CachePolicy.Level = clReload; },
       "Host: h\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: keep-alive\r\n"},
      {"no store", [](TFakeRequest& r, auto&) { r.CachePolicy.Level = clNoCacheNoStore; },
       "Host: h\r\nCache-Control: no-store,no-cache\r\nPragma: no-cache\r\nConnection: keep-alive\r\n"},
      // RFC 7617's example credentials.
      {"basic authorization",
       [](TFakeRequest& r, auto&) {
         r.Credentials.UserName = "Aladdin";
         r.Credentials.Password = "open sesame";
       },
       "Host: h\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nConnection: keep-alive\r\n"},
      {"authorization of UTF-8 text",
       [](TFakeRequest& r, auto&) {
         r.Credentials.UserName = "\xC3\xBC";
         r.Credentials.Password = "p\xC3\xA4";
       },
       "Host: h\r\nAuthorization: Basic w7w6cMOk\r\nConnection: keep-alive\r\n"},
      {"user without password", [](TFakeRequest& r, auto&) { r.Credentials.UserName = "u"; },
       "Host: h\r\nConnection: keep-alive\r\n"},
      {"date", [](TFakeRequest& r, auto&) { r.Date = kExampleDate; },
       "Host: h\r\nConnection: keep-alive\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
      {"cookies", [](TFakeRequest& r, auto&) { r.Cookies = {"a=1", "b=2"}; },
       "Host: h\r\nConnection: keep-alive\r\nCookie: a=1;b=2\r\n"},
      {"quoted cookies", [](TFakeRequest& r, auto&) { r.Cookies = {"a b", "x\"y", "c;d", "", "e\tf"}; },
       "Host: h\r\nConnection: keep-alive\r\nCookie: \"a b\";\"x\"\"y\";\"c;d\";;\"e\tf\"\r\n"},
      {"one empty cookie", [](TFakeRequest& r, auto&) { r.Cookies = {""}; },
       "Host: h\r\nConnection: keep-alive\r\nCookie: \"\"\r\n"},
      {"GET writes no content lines",
       [](TFakeRequest& r, auto&) {
         r.ContentType = "text/plain";
         r.ContentLength = 10;
       },
       "Host: h\r\nConnection: keep-alive\r\n"},
      {"POST content lines",
       [](TFakeRequest& r, auto&) {
         r.Method = r.SavedMethod = rmPOST;
         r.ContentType = "application/octet-stream";
         r.ContentLength = 10;
       },
       "Host: h\r\nConnection: keep-alive\r\nContent-Type: application/octet-stream\r\n"
       "Content-Length: 10\r\n"},
      {"chunked POST has no length",
       [](TFakeRequest& r, auto&) {
         r.Method = r.SavedMethod = rmPOST;
         r.ContentLength = 10;
         r.SendChunked = true;
         r.TransferEncoding = "chunked";
       },
       "Host: h\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n"},
      {"PUT of 0 bytes",
       [](TFakeRequest& r, auto&) {
         r.Method = r.SavedMethod = rmPUT;
         r.ContentLength = 0;
       },
       "Host: h\r\nConnection: keep-alive\r\nContent-Length: 0\r\n"},
      {"extra items after the content lines, before the user agent",
       [](TFakeRequest& r, TLqWebRequestHeaderCollection& h) {
         r.Method = r.SavedMethod = rmDELETE;
         r.ContentLength = 3;
         r.UserAgent = "agent/1";
         h.Add("X-Custom", "1");
         h.Add("X-Custom", "2");
       },
       "Host: h\r\nConnection: keep-alive\r\nContent-Length: 3\r\nX-Custom: 1\r\nX-Custom: 2\r\n"
       "User-Agent: agent/1\r\n"},
      {"every property in its place",
       [](TFakeRequest& r, TLqWebRequestHeaderCollection& h) {
         r.Method = r.SavedMethod = rmPATCH;
         r.CachePolicy.Level = clReload;
         r.Credentials.UserName = "Aladdin";
         r.Credentials.Password = "open sesame";
         r.Upgrade = "websocket";
         r.Connection = "Upgrade";
         r.Date = kExampleDate;
         r.TransferEncoding = "gzip";
         r.Accept = "*/*";
         r.Expect = "100-continue";
         r.From = "me@example.org";
         r.IfModifiedSince = kExampleDate;
         r.Range = "bytes=0-9";
         r.Referer = "http://r/";
         r.Cookies = {"k=v"};
         r.ContentType = "t/t";
         r.ContentLength = 5;
         r.UserAgent = "ua";
         h.Add("X-A", "b");
       },
       "Host: h\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
       "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade, keep-alive\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "Transfer-Encoding: gzip\r\nAccept: */*\r\nExpect: 100-continue\r\nFrom: me@example.org\r\n"
       "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nRange: bytes=0-9\r\nReferer: http://r/\r\n"
       "Cookie: k=v\r\nContent-Type: t/t\r\nContent-Length: 5\r\nX-A: b\r\nUser-Agent: ua\r\n"},
      // The CONNECT that opens a tunnel through an HTTP proxy: the host, the
      // proxy lines and the user agent only.
      {"tunnel CONNECT",
       [](TFakeRequest& r, TLqWebRequestHeaderCollection& h) {
         r.Proxy.Address = "proxy";
         r.Proxy.Credentials().UserName = "proxyuser";
         r.Proxy.Credentials().Password = "secret";
         r.Method = rmCONNECT;
         r.SavedMethod = rmPOST;
         r.UrlPortText = ":443";
         r.UrlPort = 443;
         r.CachePolicy.Level = clNoCacheNoStore;
         r.Credentials.UserName = "u";
         r.Credentials.Password = "p";
         r.ContentLength = 4;
         r.UserAgent = "ua";
         h.Add("X-Not", "sent");
       },
       "Host: h:443\r\nProxy-Connection: keep-alive\r\nPort: 443\r\n"
       "Proxy-Authorization: Basic cHJveHl1c2VyOnNlY3JldA==\r\nUser-Agent: ua\r\n"},
      {"tunnel CONNECT without keep-alive or proxy password",
       [](TFakeRequest& r, auto&) {
         r.Proxy.Address = "proxy";
         r.Proxy.Credentials().UserName = "proxyuser";
         r.KeepAlive = false;
         r.Method = rmCONNECT;
       },
       "Host: h\r\nPort: 80\r\n"},
      // A CONNECT the caller asked for is written in full.
      {"CONNECT request of the caller through a proxy",
       [](TFakeRequest& r, auto&) {
         r.Proxy.Address = "proxy";
         r.Method = r.SavedMethod = rmCONNECT;
       },
       "Host: h\r\nProxy-Connection: keep-alive\r\nPort: 80\r\nConnection: keep-alive\r\n"},
      // Through a SOCKS proxy the request is written as without one.
      {"CONNECT through a SOCKS proxy",
       [](TFakeRequest& r, auto&) {
         r.Proxy.Address = "proxy";
         r.Proxy.SocksVersion = svSocks5;
         r.Method = rmCONNECT;
       },
       "Host: h\r\n"},
      {"request proper through a proxy",
       [](TFakeRequest& r, auto&) {
         r.Proxy.Address = "proxy";
         r.Proxy.Credentials().UserName = "proxyuser";
         r.Proxy.Credentials().Password = "secret";
       },
       "Host: h\r\nConnection: keep-alive\r\n"},
  };
  for (const Row& r : rows) {
    TFakeRequest request;
    TLqWebRequestHeaderCollection headers(request);
    r.setUp(request, headers);
    EXPECT_EQ(headers.GetText(), r.want) << r.label;
    // The text builder is reused: a second block is the same.
    EXPECT_EQ(headers.GetText(), r.want) << r.label << " (again)";
  }
}

TEST(RequestHeaderCollection, RefusesProtectedNamesInAnyCase) {
  TFakeRequest request;
  TLqWebRequestHeaderCollection headers(request);
  for (const std::string_view name : TLqWebRequestHeaderCollection::kProtectedNames) {
    for (const std::string& given : {std::string(name), LowerCaseAscii(name), UpperCaseAscii(name)}) {
      try {
        headers.Add(given, "v");
        ADD_FAILURE() << "accepted " << given;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "The '" + given + "' header must be modified using the appropriate property or method");
      }
    }
  }
  EXPECT_THROW(headers.Insert(0, "host", "v"), Exception);
  EXPECT_THROW(headers.SetValueOf("HOST", "v"), Exception);
  EXPECT_EQ(headers.Count(), 0);

  // Close relatives of protected names are ordinary names.
  for (const char* name : {"X-Custom", "Hosts", "Accept-Encoding", "Content-Lengths", "Ports"})
    EXPECT_NO_THROW(headers.Add(name, "1")) << name;
  EXPECT_EQ(headers.Count(), 5);
}

TEST(RequestHeaderCollection, CheckEventReplacesTheNameCheck) {
  TFakeRequest request;
  TLqWebRequestHeaderCollection headers(request);
  std::vector<std::string> seen;
  headers.OnCheckNewStrValue = [&seen](std::string_view key, std::string_view value) {
    seen.push_back(std::string(key) + "=" + std::string(value));
    if (key == "X-Refused") throw Exception("refused");
  };
  headers.Add("Host", "other");
  EXPECT_THROW(headers.Add("X-Refused", "1"), Exception);
  headers.SetValueOf("Host", "changed");  // an existing item: no check
  EXPECT_EQ(seen, (std::vector<std::string>{"Host=other", "X-Refused=1"}));
  EXPECT_EQ(headers.Count(), 1);
  EXPECT_EQ(headers.GetValueOf("host"), "changed");
}

TEST(RequestHeaderCollection, LineBreaksCannotSplitTheBlock) {
  struct Row {
    const char* label;
    std::function<void(TFakeRequest&, TLqWebRequestHeaderCollection&)> setUp;
    const char* name;
  } rows[] = {
      {"URL host", [](TFakeRequest& r, auto&) { r.UrlHost = "h\r\nX-Injected: 1"; }, "Host"},
      {"Host", [](TFakeRequest& r, auto&) { r.Host = "h\n"; }, "Host"},
      {"user agent", [](TFakeRequest& r, auto&) { r.UserAgent = "a\rb"; }, "User-Agent"},
      {"cookie", [](TFakeRequest& r, auto&) { r.Cookies = {"a\r\nb"}; }, "Cookie"},
      {"item value",
       [](auto&, TLqWebRequestHeaderCollection& h) { h.Add("X-A", "1\r\n\r\nGET / HTTP/1.1"); }, "X-A"},
      {"item name", [](auto&, TLqWebRequestHeaderCollection& h) { h.Add("X-A\nB", "1"); }, "X-A\nB"},
  };
  for (const Row& r : rows) {
    TFakeRequest request;
    TLqWebRequestHeaderCollection headers(request);
    r.setUp(request, headers);
    try {
      headers.GetText();
      ADD_FAILURE() << r.label << ": written";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "The '" + std::string(r.name) + "' header holds a line break") << r.label;
    }
  }
}

TEST(WebHeaderCollection, TextForms) {
  TLqWebHeaderCollection headers;
  EXPECT_EQ(headers.GetText(), "");
  EXPECT_EQ(headers.GetNameValueText(), "");
  headers.Add("Host", "h");
  headers.Add("X-Empty", "");
  headers.Add("host", "again");
  EXPECT_EQ(headers.GetText(), "Host: h\r\nX-Empty: \r\nhost: again\r\n");
  EXPECT_EQ(headers.GetNameValueText(), "Host=h\r\nX-Empty=\r\nhost=again\r\n");
}

TEST(WebHeaderCollection, SetNameValueTextReadsEveryLineEnding) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* text;
    Items want;
  } rows[] = {
      {"a=1\r\na=2\r\nb", {{"a", "1"}, {"a", "2"}, {"b", ""}}},
      {"a=1\na=2\nb\n", {{"a", "1"}, {"a", "2"}, {"b", ""}}},
      {"a=1\ra=2\r", {{"a", "1"}, {"a", "2"}}},
      {"x=y=z\r\n=v\r\n", {{"x", "y=z"}, {"", "v"}}},
      {"a\r\n\r\nb", {{"a", ""}, {"", ""}, {"b", ""}}},
      {"", {}},
  };
  for (const Row& r : rows) {
    TLqWebHeaderCollection headers;
    headers.Add("stale", "item");
    headers.SetNameValueText(r.text);
    Items got;
    for (int32_t i = 0; i < headers.Count(); ++i) got.emplace_back(headers.GetName(i), headers.GetValue(i));
    EXPECT_EQ(got, r.want) << r.text;
  }
}

TEST(WebHeaderCollection, NameValueTextRoundTrips) {
  TLqWebHeaderCollection source;
  source.Add("Accept", "*/*");
  source.Add("X-Eq", "a=b");
  source.Add("X-Empty", "");
  TLqWebHeaderCollection copy;
  copy.SetNameValueText(source.GetNameValueText());
  EXPECT_EQ(copy.GetText(), source.GetText());

  // A request collection reads the same text through its name check.
  TFakeRequest request;
  TLqWebRequestHeaderCollection requestHeaders(request);
  EXPECT_THROW(requestHeaders.SetNameValueText("X=1\r\nAccept=*/*\r\n"), Exception);
  EXPECT_EQ(requestHeaders.Count(), 1);
}

TEST(ResponseHeaderCollection, AcceptsAnyName) {
  TLqWebResponseHeaderCollection headers(nullptr);
  for (const std::string_view name : TLqWebRequestHeaderCollection::kProtectedNames) headers.Add(name, "v");
  EXPECT_EQ(headers.Count(), 19);
  EXPECT_EQ(headers.Response(), nullptr);
}

TEST(ResponseHeaderCollection, LimitsTheFieldsOfAReply) {
  constexpr int32_t kMaxFields = TLqWebResponseHeaderCollection::kMaxHeaderFields;
  constexpr int32_t kMaxBytes = TLqWebResponseHeaderCollection::kMaxHeaderBlockSize;
  static_assert(kMaxFields == 256 && kMaxBytes == 262144);

  TLqWebResponseHeaderCollection headers(nullptr);
  for (int32_t i = 0; i < kMaxFields; ++i) headers.Add("X-" + std::to_string(i), "v");
  try {
    headers.Add("X-Last", "v");
    ADD_FAILURE() << "field 257 accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The reply holds more than 256 header fields");
  }
  EXPECT_EQ(headers.Count(), kMaxFields);
  headers.Clear();
  EXPECT_NO_THROW(headers.Add("X-After-Clear", "v"));

  // Each field counts name + value + 4 ("N: v" CR LF); the block may fill
  // the limit exactly.
  struct Row {
    std::vector<int32_t> valueSizes;  // of fields named "N"
    bool accepted;
  } rows[] = {
      {{kMaxBytes - 5}, true},
      {{kMaxBytes - 4}, false},
      {{1000, kMaxBytes - 1005 - 5}, true},
      {{1000, kMaxBytes - 1005 - 4}, false},
      {{kMaxBytes / 2, kMaxBytes / 2}, false},
  };
  for (const Row& r : rows) {
    TLqWebResponseHeaderCollection block(nullptr);
    bool accepted = true;
    try {
      for (const int32_t size : r.valueSizes) block.Add("N", std::string(static_cast<size_t>(size), 'v'));
    } catch (const Exception& e) {
      accepted = false;
      EXPECT_STREQ(e.what(), "The header block of the reply is larger than 262144 bytes");
      EXPECT_EQ(block.Count(), static_cast<int32_t>(r.valueSizes.size()) - 1);
    }
    EXPECT_EQ(accepted, r.accepted) << "first value " << r.valueSizes[0];
  }
}

TEST(RequestCachePolicy, CreateAndAssign) {
  EXPECT_EQ(TLqRequestCachePolicy().Level, clDefault);
  const TLqRequestCachePolicy source(clReload);
  TLqRequestCachePolicy target;
  target.Assign(&source);
  EXPECT_EQ(target.Level, clReload);
  TLqVersion other;
  EXPECT_THROW(other.Assign(&source), EConvertError);
}

TEST(RequestMethod, WordsAndContentLines) {
  struct Row {
    TLqRequestMethod method;
    const char* word;
    bool body;
  } rows[] = {
      {rmGET, "GET", false},       {rmHEAD, "HEAD", false},   {rmOPTIONS, "OPTIONS", true},
      {rmPOST, "POST", true},      {rmPUT, "PUT", true},      {rmDELETE, "DELETE", true},
      {rmTRACE, "TRACE", true},    {rmCONNECT, "CONNECT", false}, {rmPATCH, "PATCH", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RequestMethodWord(r.method), r.word);
    EXPECT_EQ(IsBodyMethod(r.method), r.body) << r.word;
  }
}

}  // namespace
}  // namespace kx
