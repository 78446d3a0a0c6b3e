/*
 * Drives the HTTP client through whole requests and compares what it sends, returns and raises.
 * The first group of tests needs no server; the others derive from a common fixture and talk to
 * test servers, choosing a server behaviour by the path and query of the URL. A typical test sets
 * up a request, calls GetResponse, reads the body with BodyOf and frees the response before the
 * request. Where an error is wanted, Failure turns the exception into its class name and message.
 * Tests on time-outs and retries also measure how long the call took.
 */
#include "net/KxHttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestServer.h"
#include "TestStreams.h"
#include "core/KxCancellationToken.h"
#include "core/KxExceptions.h"

namespace kx::httptest {
namespace {

using TClock = std::chrono::steady_clock;

// Every byte but letters and digits as %XX: a URL as a query value.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Spelled out as ranges so that the result does not depend on the locale. "/length?n=3"
    // becomes "%2Flength%3Fn%3D3", which keeps the "?" and "=" of an inner URL from being read as
    // part of the outer query.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += c;
    else
      out += '%' + test::ToHex(std::string_view(&c, 1), test::THexCase::Upper);
  }
  return out;
}

// text with every "{P}" replaced by the server's port.
std::string WithPort(std::string text, int port) {
  const std::string p = std::to_string(port);
  // The search goes on behind the inserted number, so text already replaced is not looked at
  // again. A text without the mark comes back unchanged.
  for (size_t at = text.find("{P}"); at != std::string::npos; at = text.find("{P}", at + p.size()))
    text.replace(at, 3, p);
  return text;
}

// The class name and message of what fn raises; empty when nothing.
std::pair<std::string, std::string> Failure(const std::function<void()>& fn) {
  // The handlers are tried in order, so the library's own exceptions are reported under their
  // class name and only others as "std::exception". Something thrown that is neither passes
  // through to the test framework.
  try {
    fn();
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  } catch (const std::exception& e) {
    return {"std::exception", e.what()};
  }
  // Two empty strings mean success; tests compare the message with "" to prove that a call is
  // allowed.
  return {};
}

class HttpClientTest : public THttpTestBase {};

// ---- Tables without a server

TEST(HttpStatus, CodesMapToTheFirstMemberWithTheCode) {
  // Some codes have more than one member, for example 307 with scRedirectKeepVerb and
  // scTemporaryRedirect, and the lookup gives the first. A code without a member, such as 418,
  // gives scUnknown.
  struct Row {
    int32_t code;
    TLqHttpStatusCode status;
  } rows[] = {
      {200, scOK},          {302, scFound},           {303, scRedirectMethod}, {307, scRedirectKeepVerb},
      {404, scNotFound},    {418, scUnknown},         {0, scUnknown},          {100, scContinue},
      {511, scNetworkAuthenticationRequired},         {305, scUseProxy},       {506, scVariantAlsoNegotiates},
  };
  for (const Row& r : rows) EXPECT_EQ(StatusCodeToStatus(r.code), r.status) << r.code;
  // Every named member's code leads back to a member with the same code.
  for (int i = 0; i < scUnknown; ++i) {
    // The cast relies on the members running from 0 without gaps, with scUnknown last. Codes are
    // compared and not members, since a second name for a code comes back as the first one.
    const auto status = static_cast<TLqHttpStatusCode>(i);
    EXPECT_EQ(StatusToStatusCode(StatusCodeToStatus(StatusToStatusCode(status))), StatusToStatusCode(status)) << i;
  }
  EXPECT_EQ(StatusToStatusCode(scUnknown), 0);
  EXPECT_EQ(HttpException(scUnknown, "m").StatusCode, 0);
  // The exception keeps only the number 307, so asking for the status gives the first member with
  // that code and not the one passed in.
  EXPECT_EQ(HttpException(scTemporaryRedirect, "m").GetStatus(), scRedirectKeepVerb);
}

TEST(HttpRequest, DefaultPortsBySchemeIgnoringCase) {
  // Schemes carry their colon, as ParseURL delivers them. Anything not in the client's list gets
  // 80, which is why "https" without the colon does not give 443.
  struct Row {
    const char* scheme;
    int32_t port;
  } rows[] = {{"http:", 80},   {"HTTPS:", 443}, {"ws:", 80},       {"wss:", 443},    {"ftp:", 21},
              {"telnet:", 23}, {"smtp:", 25},   {"whois:", 43},    {"whois++:", 63}, {"gopher:", 70},
              {"pop3:", 110},  {"nntp:", 119},  {"news:", 119},    {"imap2:", 143},  {"irc:", 194},
              {"wais:", 210},  {"imap3:", 220}, {"LDAP:", 389},    {"gemini:", 80},  {"https", 80}};
  for (const Row& r : rows) EXPECT_EQ(TKxHttpWebRequest::DefaultPort(r.scheme), r.port) << r.scheme;
}

TEST(HttpRequest, ConnectionTokenFollowsKeepAlive) {
  struct Row {
    // Only the keep-alive and close tokens are exchanged; others stay. "Upgrade, keep-alive"
    // without keep-alive becomes "Upgrade, close", and "close" with it becomes "keep-alive".
    const char* connection;
    bool keepAlive;
    const char* want;
  } rows[] = {
      {"", true, "keep-alive"},          {"", false, "close"},
      {"Upgrade", true, "Upgrade, keep-alive"}, {"close", true, "keep-alive"},
      {"keep-alive", false, "close"},    {"Upgrade, keep-alive", false, "Upgrade, close"},
  };
  for (const Row& r : rows) {
    TKxHttpWebRequest request("http://h/");
    request.SetKeepAlive(r.keepAlive);
    request.SetConnection(r.connection);
    // Called directly so that the merged text can be read without sending the request.
    request.UpdateConnectionHeader();
    EXPECT_EQ(request.GetConnection(), r.want) << r.connection << " " << r.keepAlive;
  }
}

TEST(HttpRequest, RequestsThatCannotBeSentAreRefusedFirst) {
  struct Row {
    const char* name;
    // Each row changes a fresh GET request. A std::function is used because some of the lambdas
    // capture the stream below.
    std::function<void(TKxHttpWebRequest&)> setUp;
    const char* cls;
    std::string message;
  };
  // Declared before the rows, as their lambdas refer to it and the requests get its address; it
  // has to outlive both.
  test::TInMemoryStream stream("x");
  const Row rows[] = {
      {"GET with a length", [](TKxHttpWebRequest& r) { r.SetContentLength(0); }, "HttpException",
       "Cannot send a content-body with the GET verb-type"},
      {"HEAD chunked",
       [&](TKxHttpWebRequest& r) {
         r.SetMethod(rmHEAD);
         r.SetSendChunked(true);
         r.SetRequestStream(&stream);
       },
       "HttpException", "Cannot send a content-body with the HEAD verb-type"},
      {"POST without a length", [](TKxHttpWebRequest& r) { r.SetMethod(rmPOST); }, "HttpException",
       SContentLengthNotSet},
      {"chunked without a source",
       [](TKxHttpWebRequest& r) {
         r.SetMethod(rmPUT);
         // Neither a stream nor OnGetNextChunkData is set, so there is nothing the chunks could
         // come from.
         r.SetSendChunked(true);
       },
       "HttpException", SRequestStreamIsNotAssigned},
      {"stream without chunks",
       [&](TKxHttpWebRequest& r) {
         r.SetMethod(rmPOST);
         r.SetContentLength(1);
         r.WriteBuffer(reinterpret_cast<const uint8_t*>("x"), 0, 1);
         // Length and buffer agree here and would do by themselves. The stream is what makes the
         // request invalid, because a stream is a source for chunked bodies only.
         r.SetRequestStream(&stream);
       },
       "HttpException", SRequestStreamIsAssigned},
      {"short buffer",
       [](TKxHttpWebRequest& r) {
         r.SetMethod(rmPOST);
         // Ten bytes are announced and four supplied. The opposite case, a buffer longer than the
         // length, is allowed and cut; the test of sent requests below has a row for it.
         r.SetContentLength(10);
         r.WriteBuffer(reinterpret_cast<const uint8_t*>("abcd"), 0, 4);
       },
       "HttpException", SInvalidContentBuffer},
      {"chunked encoding named only",
       [](TKxHttpWebRequest& r) { r.SetTransferEncoding("chunked"); }, "HttpException",
       SSendChunkedAndTransferEncoding},
      {"port that is no number", [](TKxHttpWebRequest& r) { r.SetRequestUri("http://127.0.0.1:12ab/"); },
       "EConvertError", "'12ab' is not a valid integer value"},
      {"line feed in the target", [](TKxHttpWebRequest& r) { r.SetRequestUri("http://127.0.0.1:9/a\nX: 1"); },
       "HttpException", SRequestTargetLineBreak},
  };
  for (const Row& row : rows) {
    // No server is started for this address: the errors wanted here come from the settings of the
    // request itself, not from a connection.
    TKxHttpWebRequest request("http://127.0.0.1:9/");
    // Limits the waiting should a request get sent after all.
    request.SetReadWriteTimeout(2);
    row.setUp(request);
    const auto [cls, message] = Failure([&] { request.GetResponse(); });
    EXPECT_EQ(cls, row.cls) << row.name;
    EXPECT_EQ(message, row.message) << row.name;
    // A refused request is not marked as executed, so its settings can still be corrected and the
    // request sent.
    EXPECT_FALSE(request.IsExecuted()) << row.name;
  }
}

TEST(HttpRequest, HeadersAreStoredAsHeadersText) {
  TKxHttpWebRequest request("http://h/");
  TPropertyWriter none;
  none.WriteProperties(request);
  EXPECT_TRUE(none.Values().empty());  // nothing to keep

  request.Headers().Add("X-One", "1");
  request.Headers().Add("X-Two", "a=b");
  TPropertyWriter writer;
  writer.WriteProperties(request);
  // An assertion that ends the test, because the next lines index the first element.
  ASSERT_EQ(writer.Values().size(), 1u);
  EXPECT_EQ(writer.Values()[0].first, "HeadersText");
  // Each item is one "name=value" line ended by CR LF. The name ends at the first "=", so
  // "X-Two=a=b" is read back further down as the value "a=b".
  EXPECT_EQ(writer.Values()[0].second.AsString(), "X-One=1\r\nX-Two=a=b\r\n");

  // Read back, the stored items replace those present.
  TKxHttpWebRequest copy("http://h/");
  copy.Headers().Add("X-Old", "gone");
  TPropertyReader reader(writer.Values());
  reader.ReadProperties(copy);
  // Two and not three: reading clears "X-Old" before the stored items are added.
  ASSERT_EQ(copy.Headers().Count(), 2);
  EXPECT_EQ(copy.Headers().GetName(0), "X-One");
  EXPECT_EQ(copy.Headers().GetValue(1), "a=b");

  // A protected name in stored data is refused as adding it is.
  TKxHttpWebRequest guarded("http://h/");
  TPropertyReader bad({{"HeadersText", TVariant(AnsiString("Host=elsewhere\r\n"))}});
  EXPECT_THROW(bad.ReadProperties(guarded), Exception);
  // The refused name must leave no partial entry behind.
  EXPECT_EQ(guarded.Headers().Count(), 0);
}

TEST(HttpRequest, ChunkedBodyRulesForBufferAndTransferEncoding) {
  TKxHttpWebRequest request("http://h/");
  request.SetSendChunked(true);
  // A chunked body comes from a stream or an event, so writing into the buffer is refused once
  // SendChunked is on.
  const auto [cls, message] = Failure([&] { request.WriteBuffer(reinterpret_cast<const uint8_t*>("a"), 0, 1); });
  EXPECT_EQ(cls, "HttpException");
  EXPECT_EQ(message, SCannotWriteDataWhenSendChunked);
  EXPECT_EQ(Failure([&] { request.SetTransferEncoding("binary"); }).second, SBinaryTransferEncodingAndSendChunked);
  // The order of the two calls matters. Asking for "binary" after SendChunked is an error, while
  // switching SendChunked on afterwards simply replaces "binary" by "chunked".
  TKxHttpWebRequest other("http://h/");
  other.SetTransferEncoding("binary");
  other.SetSendChunked(true);
  EXPECT_EQ(other.GetTransferEncoding(), "chunked");
}

// ---- Against the server

// The server sends back the bytes of the request it got: the head is the
// block this client writes, byte for byte.
TEST_F(HttpClientTest, RequestHeadAndBodyAreSentExactly) {
  struct Row {
    const char* name;
    std::string url;
    std::function<void(TKxHttpWebRequest&)> setUp;
    // Holds "{P}" where the port belongs, since the port is known only at run time; WithPort fills
    // it in before the comparison.
    std::string want;
  };
  // 260 bytes, sent in blocks of 255, give one full chunk and one of 5. The first size is written
  // as FF, which also shows that chunk sizes are hexadecimal.
  auto stream = std::make_shared<test::TInMemoryStream>(std::string(255, 'a') + "bcdef");
  auto chunks = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"abc", "defgh"});
  const Row rows[] = {
      {"plain GET", "/echo", [](TKxHttpWebRequest&) {},
       "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: keep-alive\r\n\r\n"},
      {"every GET field", "/echo?x=1 2",
       [](TKxHttpWebRequest& r) {
         // The fields are set in another order than they are sent in: the client has its own fixed
         // order, with the entries of Headers() near the end and User-Agent last. The blank in the
         // query of this row is sent as "+".
         r.SetKeepAlive(false);
         r.SetUserAgent("kx-test/1");
         r.SetAccept("*/*");
         r.SetFrom("me@h");
         r.SetRange("bytes=0-");
         r.SetReferer("http://r/");
         r.CachePolicy().Level = clReload;
         // The entries are joined by ";" with no blank between them.
         r.Cookies() = {"a=1", "b=2"};
         r.Credentials().UserName = "u";
         r.Credentials().Password = "p";
         r.Headers().Add("X-Custom", "1");
       },
       "GET /echo?x=1+2 HTTP/1.1\r\n"
       "Host: 127.0.0.1:{P}\r\n"
       "Cache-Control: no-cache\r\n"
       "Pragma: no-cache\r\n"
       "Authorization: Basic dTpw\r\n"
       "Connection: close\r\n"
       "Accept: */*\r\n"
       "From: me@h\r\n"
       "Range: bytes=0-\r\n"
       "Referer: http://r/\r\n"
       "Cookie: a=1;b=2\r\n"
       "X-Custom: 1\r\n"
       "User-Agent: kx-test/1\r\n"
       "\r\n"},
      {"POST with a length", "/echo",
       [](TKxHttpWebRequest& r) {
         r.SetMethod(rmPOST);
         r.SetContentType("text/plain");
         r.CachePolicy().Level = clNoCacheNoStore;
         r.SetContentLength(5);
         r.WriteBuffer(reinterpret_cast<const uint8_t*>("hello"), 0, 5);
       },
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nCache-Control: no-store,no-cache\r\nPragma: no-cache\r\n"
       "Connection: keep-alive\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"},
      {"length below the buffer", "/echo",
       [](TKxHttpWebRequest& r) {
         r.SetMethod(rmPOST);
         r.SetContentLength(10);
         // Twelve bytes are written but ten announced. Only "0123456789" may go out, as the two
         // extra bytes would be taken for the start of the next request on a kept connection.
         r.WriteBuffer(reinterpret_cast<const uint8_t*>("0123456789AB"), 0, 12);
       },
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: keep-alive\r\nContent-Length: 10\r\n\r\n"
       "0123456789"},
      {"chunked from a stream", "/echo",
       [stream](TKxHttpWebRequest& r) {
         // Sending reads the stream from its current position, so it is set back to the start
         // first.
         stream->Pos = 0;
         r.SetMethod(rmPOST);
         r.SetSendChunked(true);
         r.SetSendBlockSize(255);
         r.SetRequestStream(stream.get());
       },
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "FF\r\n" + std::string(255, 'a') + "\r\n5\r\nbcdef\r\n0\r\n\r\n"},
      {"chunked from an event", "/echo",
       [chunks](TKxHttpWebRequest& r) {
         // The counter is shared through a pointer, so that copies of the handler advance the same
         // position and the const lambda can change it.
         auto next = std::make_shared<size_t>(0);
         r.SetMethod(rmPUT);
         r.SetSendChunked(true);
         r.OnGetNextChunkData = [chunks, next](TKxHttpWebRequest*, const uint8_t*& buffer, int32_t& count) {
           // Returning with buffer and count untouched tells the client that no data is left; it
           // then writes the closing chunk of size 0.
           if (*next == chunks->size()) return;
           // A reference into the shared list and not a copy, because the client reads the bytes
           // through the pointer after the handler has returned.
           const std::string& chunk = (*chunks)[(*next)++];
           buffer = reinterpret_cast<const uint8_t*>(chunk.data());
           count = static_cast<int32_t>(chunk.size());
         };
       },
       "PUT /echo HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n"},
      {"DELETE without a length", "/echo",
       [](TKxHttpWebRequest& r) {
         // Unlike POST, a DELETE may go without a length, and then no Content-Length line is
         // written.
         r.SetMethod(rmDELETE);
         r.SetContentType("text/plain");
       },
       "DELETE /echo HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: keep-alive\r\nContent-Type: text/plain\r\n\r\n"},
      {"user in the URL, fragment, Host and version", "",
       [](TKxHttpWebRequest& r) {
         // User and password leave the URL and become an Authorization line, while the fragment
         // stays in the request target. Port() is called in lambdas that capture nothing, which
         // works only as long as it needs no object.
         r.SetRequestUri("http://u:p@127.0.0.1:" + std::to_string(Port()) + "/echo#top");
         // The text replaces the whole Host value, so no port is added to it. The connection still
         // goes to the address in the URL.
         r.SetHost("example.test");
         r.SetProtocolVersion(TLqVersion(1, 0));
       },
       "GET /echo#top HTTP/1.0\r\nHost: example.test\r\nAuthorization: Basic dTpw\r\nConnection: keep-alive\r\n\r\n"},
      {"IPv6 host", "",
       [](TKxHttpWebRequest& r) {
         // ParseURL takes the brackets off the host, so the client has to put them back in the
         // Host line; otherwise the colons of the address would run into the one before the port.
         r.SetRequestUri("http://[::1]:" + std::to_string(Port()) + "/echo");
         r.SetIPVersion(ivIPv6);
       },
       "GET /echo HTTP/1.1\r\nHost: [::1]:{P}\r\nConnection: keep-alive\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TKxHttpWebRequest request(Url(row.url));
    row.setUp(request);
    // Declared after the request and therefore destroyed before it at the end of each round.
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_EQ(BodyOf(*response), WithPort(row.want, Port()));
  }
}

TEST_F(HttpClientTest, BodiesWithLengthChunkedAndUntilClose) {
  struct Row {
    const char* path;
    size_t size;
    // Without the field the value is -1 when the body runs until the connection closes, but 0 when
    // it is chunked. So 0 alone does not mean an empty body.
    int64_t contentLength;  // as the header leaves it
    bool chunked;
  } rows[] = {
      {"/length?n=100000", 100000, 100000, false},
      {"/length?n=0", 0, 0, false},
      {"/chunked?sizes=5,1,70000", 70006, 0, true},
      {"/close?n=50000", 50000, -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    TKxHttpWebRequest request(Url(r.path));
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    EXPECT_EQ(response->ContentLength, r.contentLength);
    EXPECT_EQ(response->IsChunked, r.chunked);
    const std::string body = BodyOf(*response);
    EXPECT_EQ(body.size(), r.size);
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 100000 bytes twice.
    EXPECT_TRUE(body == Pattern(r.size));
    // Position counts body bytes only: the sizes 5, 1 and 70000 give 70006, without the chunk
    // lines between them.
    EXPECT_EQ(response->Position, static_cast<int64_t>(r.size));
    // Trailer fields come after the last chunk, so they can be asked for only once the body has
    // been read to its end.
    if (r.chunked) {
      EXPECT_EQ(response->GetResponseHeader("X-Trailer"), "done");
    }
  }
}

TEST_F(HttpClientTest, ChunkedReadsStopAtEveryChunkEnd) {
  TKxHttpWebRequest request(Url("/chunked?sizes=5,1,3000"));
  std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
  uint8_t buffer[4096];
  std::vector<int32_t> counts;
  std::string body;
  // Each call asks for 100 bytes. The first gets 5 and the second 1, as a read does not run on
  // into the next chunk; the third gets 100 out of 3000. A short count is therefore not the end of
  // the body, only 0 is.
  for (int32_t n; (n = response->Read(buffer, 0, 100)) > 0;) {
    counts.push_back(n);
    body.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  ASSERT_GE(counts.size(), 3u);
  EXPECT_EQ(counts[0], 5);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 100);
  EXPECT_TRUE(body == Pattern(3006));
  // The flag goes back to false once the last chunk has been read, so it has to be looked at
  // before the body if it matters.
  EXPECT_FALSE(response->IsChunked);
  // Reading on after the end is allowed and keeps giving 0.
  EXPECT_EQ(response->Read(buffer, 0, 100), 0);
  EXPECT_EQ(response->GetResponseHeader("x-trailer"), "done");
  // An absent field raises an error naming it and does not return an empty text.
  EXPECT_EQ(Failure([&] { response->GetResponseHeader("X-None"); }).second, "\"X-None\" header field is not found");
}

// Replies no server program sends: the server writes the bytes and closes.
TEST_F(HttpClientTest, MalformedRepliesGiveClearErrors) {
  struct Row {
    const char* name;
    std::string reply;
    // Tells which call must fail. If it is set, GetResponse has to succeed first, so an error
    // raised too early fails the test.
    bool atBody;  // the header passes; reading the body fails
    const char* cls;
    std::string message;
  };
  // The chunk rows add their body to this valid header. The size 7fffffffffffffff is the largest
  // signed 64-bit number and is taken as a size, failing only when the data ends; 8000000000000000
  // is one more and is refused at once. In "helloXY0" the letters "XY" stand where CR LF is due.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Row rows[] = {
      {"no HTTP", "ICY 200 OK\r\n\r\n", false, "HttpException", SUnknownProtocol},
      {"bad version", "HTTP/x 200 OK\r\n\r\n", false, "EConvertError", SInvalidVersion},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", false, "HttpException", SInvalidStatusLine},
      {"status below 100", "HTTP/1.1 031 Moved\r\n\r\n", false, "HttpException", SInvalidStatusLine},
      {"closed at once", "", false, "SocketException", SConnectionClosed},
      {"negative chunk", chunked + "-5\r\nhello\r\n0\r\n\r\n", true, "HttpException",
       "Protocol error: chunk size '-5' is invalid"},
      {"chunk beyond 63 bits", chunked + "8000000000000000\r\n", true, "HttpException",
       "Protocol error: chunk size '8000000000000000' is invalid"},
      {"chunk size no number", chunked + "zz\r\n", true, "EConvertError", "'zz' is not a valid integer value"},
      {"largest chunk cut short", chunked + "7fffffffffffffff\r\nab", true, "HttpException", SInvalidMessageLength},
      {"chunk without its CR LF", chunked + "5\r\nhelloXY0\r\n\r\n", true, "HttpException", SInvalidMessage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The bytes travel as hex digits in the query, so CR, LF and any other byte reach the server
    // unharmed.
    TKxHttpWebRequest request(Url("/raw?hex=" + HexOf(row.reply)));
    std::pair<std::string, std::string> failure;
    if (row.atBody) {
      std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
      failure = Failure([&] { BodyOf(*response); });
    } else {
      failure = Failure([&] { request.GetResponse(); });
      // A reply whose header is refused leaves the request open for another attempt.
      EXPECT_FALSE(request.IsExecuted());
    }
    EXPECT_EQ(failure.first, row.cls);
    EXPECT_EQ(failure.second, row.message);
  }
}

// A body that ends before its Content-Length is incomplete (RFC 9112
// section 8), whether the server closes or stops sending: the reader gets an
// error, never the bytes that came passed off as the whole body.
TEST_F(HttpClientTest, BodiesCutShortRaise) {
  struct Row {
    const char* name;
    const char* route;  // "raw" closes after the reply, "stall" holds the connection
    std::string reply;
    std::string body;  // when reading succeeds
    // A null pointer marks the row that has to succeed; it shows that silence after a complete
    // body is no error.
    const char* message;  // else the HttpException's text
  };
  const std::string length100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Row rows[] = {
      {"3 of 100 bytes, then close", "raw", length100 + "abc", "", SInvalidMessageLength},
      {"3 of 100 bytes, then silence", "stall", length100 + "abc", "", SInvalidMessageLength},
      {"no body byte, then close", "raw", length100, "", SInvalidMessageLength},
      {"no body byte, then silence", "stall", length100, "", SInvalidMessageLength},
      {"3 of a 10-byte chunk, then silence", "stall", chunked + "a\r\nabc", "", SInvalidMessageLength},
      {"whole body, then silence", "stall", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TKxHttpWebRequest request(Url("/" + std::string(row.route) + "?hex=" + HexOf(row.reply)));
    // One second, so that the rows where the server goes silent end soon. The time limit below is
    // built on this value.
    request.SetReadWriteTimeout(1);
    TClock::time_point start;
    {
      std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
      EXPECT_EQ(response->StatusCode, 200);
      // The clock starts when the header is in, so only reading the body and freeing the response
      // are measured.
      start = TClock::now();
      std::string body;
      // The assignment to body happens only if BodyOf returns, so bytes received before an error
      // are not mistaken for a result.
      const auto [cls, message] = Failure([&] { body = BodyOf(*response); });
      if (row.message) {
        EXPECT_EQ(cls, "HttpException");
        EXPECT_EQ(message, row.message);
      } else {
        EXPECT_EQ(cls, "");
        EXPECT_EQ(body, row.body);
      }
    }
    // One read time-out at most: neither the failed read nor freeing the
    // response waits a second time.
    EXPECT_LT(TClock::now() - start, std::chrono::milliseconds(1900));
    // Comes after the block that frees the response, so the response no longer uses the connection
    // that is closed here.
    request.Disconnect();
  }
}

// A Content-Length that is not 1*DIGIT, or a list of differing lengths,
// leaves the body's end unknown (RFC 9112 section 6.3, RFC 9110 section
// 8.6): the reply is refused.  Replies that never have a body are not framed
// by the field.
TEST_F(HttpClientTest, InvalidContentLengthIsAProtocolError) {
  struct Row {
    // One field with "5, 6" and two fields with "5" and "6" are both contradictions, but the error
    // names the whole text in the first case and only the second value in the other. Repeated
    // equal values pass, and so do leading zeros.
    std::vector<std::string> lengths;  // one Content-Length field each
    const char* refused;               // the value named by the error; null: the reply passes
    int status = 200;
  };
  const Row rows[] = {
      {{"-1"}, "-1"},
      {{"-5"}, "-5"},
      {{"abc"}, "abc"},
      {{"+5"}, "+5"},
      {{"5x"}, "5x"},
      {{"0x5"}, "0x5"},
      {{""}, ""},
      {{"1 2"}, "1 2"},
      {{"5,"}, "5,"},
      // 2^63: one past the largest body offset.
      {{"9223372036854775808"}, "9223372036854775808"},
      {{"5, 6"}, "5, 6"},
      {{"5", "6"}, "6"},
      {{"5"}, nullptr},
      {{"005"}, nullptr},
      {{"5, 5"}, nullptr},
      {{"5", "5"}, nullptr},
      {{"abc"}, nullptr, 204},
      {{"-1"}, nullptr, 204},
  };
  for (const Row& row : rows) {
    std::string fields, label;
    for (const std::string& length : row.lengths) {
      fields += "Content-Length: " + length + "\r\n";
      label += "[" + length + "]";
    }
    SCOPED_TRACE(label + " status " + std::to_string(row.status));
    // A 204 has no body by definition. Its length field is ignored, so even "abc" passes, and
    // "hello" is not added to the reply.
    const bool hasBody = row.status != 204;
    const std::string reply =
        "HTTP/1.1 " + std::to_string(row.status) + " X\r\n" + fields + "\r\n" + (hasBody ? "hello" : "");
    TKxHttpWebRequest request(Url("/raw?hex=" + HexOf(reply)));
    if (row.refused) {
      EXPECT_EQ(Failure([&] { request.GetResponse(); }),
                std::make_pair(std::string("HttpException"),
                               "Protocol error: content length '" + std::string(row.refused) + "' is invalid"));
      // The status line is read before the length is judged, so the request already shows the
      // status of the refused reply.
      EXPECT_EQ(request.StatusCode, row.status);
      EXPECT_FALSE(request.IsExecuted());
    } else {
      std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
      EXPECT_EQ(response->StatusCode, row.status);
      EXPECT_EQ(BodyOf(*response), hasBody ? "hello" : "");
    }
  }
}

TEST_F(HttpClientTest, StatusLinesWithoutReasonAndChunkExtensions) {
  {
    TKxHttpWebRequest request(Url("/raw?hex=" + HexOf("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n")));
    try {
      // The status alone decides: a line that ends right after the number is valid, and 404 raises
      // as it does with a reason phrase.
      request.GetResponse();
      ADD_FAILURE() << "a 404 without reason phrase passed";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, 404);
    }
    EXPECT_EQ(request.StatusCode, 404);
  }
  {
    // The protocol name in lower case is accepted too, and the description is empty, not an error.
    TKxHttpWebRequest request(Url("/raw?hex=" + HexOf("http/1.0 200\r\nContent-Length: 2\r\n\r\nok")));
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_EQ(response->StatusDescription, "");
    EXPECT_TRUE(response->ProtocolVersion.Equals(TLqVersion(1, 0)));
    EXPECT_EQ(BodyOf(*response), "ok");
  }
  {
    // One reply covers several header rules: "Chunked" is found as the second item of a list and
    // in mixed case, and ";a=b" after the chunk size is skipped. The 5 before it is still read as
    // the size.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/; HttpOnly\r\nRetry-After: Fri, 31 Dec 1999 23:59:59 GMT\r\n"
        "Transfer-Encoding: gzip, Chunked\r\n\r\n5;a=b\r\nhello\r\n0\r\nX-T: 1\r\n\r\n";
    TKxHttpWebRequest request(Url("/raw?hex=" + HexOf(reply)));
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    // The cookie field is split at each ";", so attributes such as "Path=/" become entries of
    // their own beside "a=1".
    EXPECT_EQ(response->Cookies, (std::vector<std::string>{"a=1", "Path=/", "HttpOnly"}));
    // Only a number of seconds is taken over; a date gives 0.
    EXPECT_EQ(response->RetryAfter, 0);
    uint8_t buffer[100];
    EXPECT_EQ(response->Read(buffer, 0, 100), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
    // This read meets the chunk of size 0 and the trailer behind it, which is what makes "X-T"
    // available on the next line.
    EXPECT_EQ(response->Read(buffer, 0, 100), 0);
    EXPECT_EQ(response->GetResponseHeader("X-T"), "1");
  }
}

TEST_F(HttpClientTest, HeaderLinesAndBlockAreBounded) {
  struct Row {
    // Each row goes over one limit only: 70000 is too long for a single line, 300 fields are more
    // than 256, and 5 times 60000 is 300000 and so above 262144. The request after the loop has 4
    // times 60000, which is 240000 and still fits.
    int len;
    int fields;
    std::string message;
  } rows[] = {
      {70000, 1, SStringIsTooLarge},
      {10, 300, "The reply holds more than 256 header fields"},
      {60000, 5, "The header block of the reply is larger than 262144 bytes"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    TKxHttpWebRequest request(
        Url("/bigheader?len=" + std::to_string(r.len) + "&fields=" + std::to_string(r.fields)));
    EXPECT_EQ(Failure([&] { request.GetResponse(); }).second, r.message);
  }
  // Just inside the limits.
  TKxHttpWebRequest request(Url("/bigheader?len=60000&fields=4"));
  EXPECT_EQ(request.GetResponse()->StatusCode, 200);
}

TEST_F(HttpClientTest, RedirectsFollowRelativeAndAbsoluteLocations) {
  {
    TKxHttpWebRequest request(Url("/hop?n=0&stop=3"));
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    EXPECT_EQ(BodyOf(*response), "hops 3");
    // ResponseUri gives the address that finally answered and not the one first asked for.
    EXPECT_EQ(response->ResponseUri, Url("/hop?n=3&stop=3"));
  }
  {
    // The target is relative here, so the client has to complete it with the scheme, host and port
    // of the current address.
    TKxHttpWebRequest request(Url("/redirect?code=301&to=" + Escaped("/length?n=3")));
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    EXPECT_EQ(BodyOf(*response), Pattern(3));
    EXPECT_EQ(response->ResponseUri, Url("/length?n=3"));
  }
  {
    // POST keeps its method and body through a 307.
    TKxHttpWebRequest request(Url("/redirect?code=307&to=" + Escaped(Url("/echo"))));
    request.SetMethod(rmPOST);
    request.SetContentLength(2);
    // The buffer stays with the request, so the body can be sent a second time to the new address.
    request.WriteBuffer(reinterpret_cast<const uint8_t*>("hi"), 0, 2);
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    EXPECT_TRUE(BodyOf(*response).starts_with("POST /echo HTTP/1.1\r\n"));
  }
}

TEST_F(HttpClientTest, RedirectLimitsAndLoopsRaise) {
  // A location naming the address just asked for raises at once, whatever
  // the limit.
  const struct {
    const char* name;
    const char* path;
    // With a limit of 2 the client goes from n=0 to n=1 and n=2 and raises at the third redirect,
    // so n=2 is the last address asked. The second row has a limit of 50, which shows that its
    // error comes from the loop check and not from counting.
    int32_t limit;
    const char* lastPath;
  } rows[] = {
      {"third redirect", "/hop?n=0&stop=5", 2, "/hop?n=2&stop=5"},
      {"redirect to itself", "/selfredirect", 50, "/selfredirect"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TKxHttpWebRequest request(Url(row.path));
    request.SetMaximumAutomaticRedirections(row.limit);
    try {
      request.GetResponse();
      ADD_FAILURE() << "redirect followed";
    } catch (const HttpException& e) {
      // The error carries the status of the redirect that was not followed.
      EXPECT_EQ(e.StatusCode, 302);
    }
    EXPECT_EQ(request.GetAddress(), Url(row.lastPath));
  }
}

TEST_F(HttpClientTest, RedirectSafetyRules) {
  const std::string auth = Url("/auth");
  // Same origin: the credentials go along.
  {
    // The route "/auth" answers with the Authorization value it received, or "-" if there was
    // none, so the body shows what the second request carried.
    TKxHttpWebRequest request("http://u:p@127.0.0.1:" + std::to_string(Port()) + "/redirect?to=" + Escaped("/auth"));
    EXPECT_EQ(BodyOf(*request.GetResponse()), "Basic dTpw");
  }
  // Another host name: they stay behind.
  {
    // The same server under another name. Origins are compared by the host as written, not by the
    // address it leads to, so this counts as a different one.
    const std::string other = "http://localhost:" + std::to_string(Port()) + "/auth";
    TKxHttpWebRequest request("http://u:p@127.0.0.1:" + std::to_string(Port()) + "/redirect?to=" + Escaped(other));
    EXPECT_EQ(BodyOf(*request.GetResponse()), "-");
    // The credentials are removed from the request object as well, so they would not be sent on
    // later redirects either.
    EXPECT_EQ(request.Credentials().UserName, "");
  }
  // Cookies too: they go along to the same origin only.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string target = "http://" + std::string(host) + ":" + std::to_string(Port()) + "/cookie";
    TKxHttpWebRequest request(Url("/redirect?to=" + Escaped(target)));
    // Set anew for each host, as every round uses its own request and a cookie dropped in one
    // cannot affect the other.
    request.Cookies() = {"session=s3cret"};
    EXPECT_EQ(BodyOf(*request.GetResponse()), std::string(host) == "localhost" ? "-" : "session=s3cret") << host;
  }
  // A secure address never leads to a plain one.
  {
    // Declared before the request, which keeps a pointer to it. It lets an https address be
    // answered by the same port that serves the plain ones.
    TPlainIOHandler handler;
    TKxHttpWebRequest request("https://127.0.0.1:" + std::to_string(Port()) + "/redirect?to=" +
                              Escaped(Url("/length?n=1")));
    request.IOHandler = &handler;
    try {
      request.GetResponse();
      ADD_FAILURE() << "https to http followed";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, 302);
      // The status is the same for every refused 302, so the message has to prove that the
      // insecure target was the reason.
      EXPECT_STREQ(e.what(), SInsecureRedirect);
    }
  }
  // 305 does not make the client use the proxy it names.
  {
    TKxHttpWebRequest request(Url("/redirect?code=305&to=" + Escaped("http://127.0.0.1:1/")));
    try {
      request.GetResponse();
      ADD_FAILURE() << "305 followed";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, 305);
    }
    // The address in the reply must not be taken over into the proxy settings, where later
    // requests would use it.
    EXPECT_EQ(request.Proxy().Address, "");
  }
}

// Credential fields the caller wrote into Headers() itself go no further
// than the origin they were meant for, as the Credentials and Cookies
// properties do not.
TEST_F(HttpClientTest, RedirectToAnotherHostDropsCredentialFieldsOfHeaders) {
  struct Row {
    const char* name;
    // The same field names appear in different cases, because HTTP field names ignore case and a
    // comparison by exact spelling would let "authorization" or "COOKIE" through to the other
    // host.
    const char* value;
    const char* route;  // echoes the field's value, "-" without one
    const char* host;
  };
  const Row rows[] = {
      {"Authorization", "Bearer t0ken", "/auth", "127.0.0.1"},
      {"Authorization", "Bearer t0ken", "/auth", "localhost"},
      {"authorization", "Bearer t0ken", "/auth", "localhost"},
      {"Cookie", "session=s3cret", "/cookie", "127.0.0.1"},
      {"Cookie", "session=s3cret", "/cookie", "localhost"},
      {"COOKIE", "session=s3cret", "/cookie", "localhost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " to " + row.host);
    const std::string target = "http://" + std::string(row.host) + ":" + std::to_string(Port()) + row.route;
    TKxHttpWebRequest request(Url("/redirect?to=" + Escaped(target)));
    // Cookie is a protected name: a check of the caller's own lets it in.
    request.Headers().OnCheckNewStrValue = [](std::string_view, std::string_view) {};
    // An ordinary field that must survive. It is added first so that its index stays 0 when the
    // field after it is removed.
    request.Headers().Add("X-Other", "kept");
    request.Headers().Add(row.name, row.value);
    const bool sameHost = std::string_view(row.host) == "127.0.0.1";
    EXPECT_EQ(BodyOf(*request.GetResponse()), sameHost ? row.value : "-");
    // Only the credential fields are dropped; clearing the whole list would lose this one.
    EXPECT_EQ(request.Headers().IndexOf("X-Other"), 0);
  }
}

TEST_F(HttpClientTest, SecureUrlsGoThroughTheIOHandler) {
  TPlainIOHandler handler;
  TKxHttpWebRequest request("https://127.0.0.1:" + std::to_string(Port()) + "/redirect?to=" + Escaped("/length?n=7"));
  request.IOHandler = &handler;
  std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
  EXPECT_EQ(BodyOf(*response), Pattern(7));
  EXPECT_TRUE(response->GetIsSecure());
  EXPECT_TRUE(request.GetIsSecure());
  // Two connections, one for the redirect and one for its target, and each of them is switched to
  // secure mode before use.
  EXPECT_EQ(handler.Connects, 2);
  EXPECT_EQ(handler.SecureSwitches, 2);
  EXPECT_EQ(handler.ServerHostName, "127.0.0.1");

  // Without a handler an https address is refused and not sent in plain form.
  TKxHttpWebRequest without("https://127.0.0.1:" + std::to_string(Port()) + "/length?n=1");
  EXPECT_EQ(Failure([&] { without.GetResponse(); }).second, SSecureConnectionNotAvailable);
}

TEST_F(HttpClientTest, GatewayStatusesAreRetried) {
  static std::atomic<int> serial{0};
  // The server counts failures by id. The counter keeps ids apart within one run and the process
  // number keeps apart runs that use the same server.
  auto id = [] { return "r" + std::to_string(serial++) + "_" + std::to_string(::getpid()); };
  {
    // Two 502s: pauses of 1 s and 2 s, then the reply.
    TKxHttpWebRequest request(Url("/flaky?code=502&fail=2&id=" + id()));
    // Exactly enough for the two failures; the third attempt gets the reply.
    request.SetMaximumAutomaticReconnections(2);
    const auto start = TClock::now();
    EXPECT_EQ(BodyOf(*request.GetResponse()), "ok after 2");
    // The pauses add up to 3 s. The limit is a little lower so that small differences between
    // clocks do not fail the test.
    EXPECT_GE(TClock::now() - start, std::chrono::milliseconds(2900));
  }
  {
    TKxHttpWebRequest request(Url("/flaky?code=504&fail=1&id=" + id()));
    // With 0 the first 504 is already final.
    request.SetMaximumAutomaticReconnections(0);
    try {
      request.GetResponse();
      ADD_FAILURE() << "retried beyond the limit";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, 504);
    }
  }
  {
    // A 503 is repeated only after the time the server names, here one second, which the elapsed
    // time below confirms.
    TKxHttpWebRequest request(Url("/flaky?code=503&fail=1&retry=1&id=" + id()));
    const auto start = TClock::now();
    EXPECT_EQ(BodyOf(*request.GetResponse()), "ok after 1");
    EXPECT_GE(TClock::now() - start, std::chrono::milliseconds(950));
  }
  // Three cases that end at once: a wait of 20 s, no Retry-After at all, and a date, which is not
  // read as a number of seconds.
  for (const char* retry : {"&retry=20", "", "&retry=Fri%2C%2031%20Dec%201999%2023%3A59%3A59%20GMT"}) {
    TKxHttpWebRequest request(Url("/flaky?code=503&fail=1&id=" + id() + retry));
    const auto start = TClock::now();
    try {
      request.GetResponse();
      ADD_FAILURE() << "503 retried" << retry;
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, 503) << retry;
    }
    // Less than the shortest pause of 1 s, so passing means that the client did not wait before
    // raising.
    EXPECT_LT(TClock::now() - start, std::chrono::milliseconds(900)) << retry;
  }
}

TEST_F(HttpClientTest, ErrorStatusesRaiseWithTheServersText) {
  {
    TKxHttpWebRequest request(Url("/notfound"));
    try {
      request.GetResponse();
      ADD_FAILURE() << "404 passed";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, 404);
      EXPECT_EQ(e.GetStatus(), scNotFound);
      // The exception text is the reason phrase, while the body of the reply goes into
      // ServerMessage.
      EXPECT_STREQ(e.what(), "Not Found");
      EXPECT_EQ(e.ServerMessage, "There is nothing at this address.");
    }
    // The request keeps status and description after the error, although no response object exists
    // and it counts as not executed.
    EXPECT_EQ(request.StatusCode, 404);
    EXPECT_EQ(request.StatusDescription, "Not Found");
    EXPECT_FALSE(request.IsExecuted());
  }
  {
    TKxHttpWebRequest request(Url("/notfound"));
    TLqHttpStatusCodes allowed;
    // The set is indexed by the enumeration member and not by the number 404.
    allowed.set(scNotFound);
    // With the status allowed, GetResponse returns the reply where it would otherwise raise.
    request.SetAllowedStatusCodes(allowed);
    std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
    EXPECT_EQ(response->StatusCode, 404);
    // The body was read for the message; what is left is nothing.
    EXPECT_EQ(BodyOf(*response), "");
  }
}

TEST_F(HttpClientTest, ExecutedRequestRefusesChangesUntilDisconnect) {
  TKxHttpWebRequest request(Url("/length?n=4"));
  std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
  EXPECT_TRUE(request.IsExecuted());
  // Settings that shape the request are locked while a response is out, as they could no longer
  // have an effect on what was sent.
  EXPECT_EQ(Failure([&] { request.SetAccept("x"); }).second, SRequestExecuted);
  EXPECT_EQ(Failure([&] { request.GetResponse(); }).second, SRequestExecuted);
  // Keep-alive and the read time-out are exempt from the lock and may still be changed.
  EXPECT_EQ(Failure([&] { request.SetKeepAlive(true); }).second, "");
  EXPECT_EQ(Failure([&] { request.SetReadWriteTimeout(15); }).second, "");
  EXPECT_EQ(BodyOf(*response), Pattern(4));
  // The response goes first, then the connection. After Disconnect the same request can be sent
  // again with its old settings.
  response.reset();
  request.Disconnect();
  EXPECT_FALSE(request.IsExecuted());
  EXPECT_EQ(BodyOf(*request.GetResponse()), Pattern(4));
}

TEST_F(HttpClientTest, ResponseOutlivesItsRequest) {
  std::unique_ptr<TKxHttpWebResponse> response;
  {
    TKxHttpWebRequest request(Url("/length?n=70000"));
    response = request.GetResponse();
  }
  // The request is already destroyed here, so the response must keep alive whatever it needs for
  // reading the remaining body.
  EXPECT_TRUE(BodyOf(*response) == Pattern(70000));
  // Freed unread: the destructor reads the rest away.
  TKxHttpWebRequest request(Url("/length?n=1000"));
  request.GetResponse().reset();
}

TEST_F(HttpClientTest, PooledConnectionsAreReused) {
  // Returns a text that identifies the connection as the server sees it: equal texts mean the same
  // connection. Response and request are both freed before it returns, which gives the connection
  // back for the next call.
  auto peerPort = [](const std::string& group) {
    TKxHttpWebRequest request(Url("/peer"));
    request.SetConnectionGroupName(group);
    return BodyOf(*request.GetResponse());
  };
  const std::string first = peerPort("g");
  EXPECT_EQ(peerPort("g"), first);
  EXPECT_EQ(peerPort("G"), first) << "the group name is compared without case";
  TLqConnectionPoolManager* manager = TLqConnectionPoolManager::Current();
  ASSERT_NE(manager, nullptr);
  // "g" and "G" must have led to a single pool. The count also assumes that no pool is left over
  // from other tests.
  ASSERT_EQ(manager->PoolCount(), 1);
  EXPECT_EQ(manager->PoolAt(0)->PooledCount(), 1);
  EXPECT_EQ(manager->PoolAt(0)->InUseCount(), 0);
  EXPECT_NE(peerPort(""), first) << "without a group every request connects anew";

  // A body left unread goes with the response; the connection still serves.
  {
    TKxHttpWebRequest request(Url("/length?n=5000"));
    request.SetConnectionGroupName("g");
    // Freeing the response reads the remaining body away. Otherwise those bytes would be taken for
    // the start of the next reply on this connection.
    request.GetResponse().reset();
  }
  EXPECT_EQ(peerPort("g"), first);
  // A reply without a length ends with the connection: it is not pooled.
  {
    TKxHttpWebRequest request(Url("/close?n=10"));
    request.SetConnectionGroupName("g");
    request.GetResponse().reset();
  }
  // The end of that body was the closing of the connection, so there is nothing to put back, and
  // the next request has to connect anew.
  EXPECT_EQ(manager->PoolAt(0)->PooledCount(), 0);
  EXPECT_NE(peerPort("g"), first);
}

TEST_F(HttpClientTest, ProxyTunnelCarriesTheRequest) {
  TKxHttpWebRequest request(Url("/echo"));
  request.Proxy().Address = "127.0.0.1";
  // The port is that of the proxy; the server's own port stays in the URL and is what the tunnel
  // is asked for.
  request.Proxy().Port = Peers->Proxy.Port();
  request.SetUserAgent("kx-test/1");
  std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
  // The request proper carries no proxy lines.
  const std::string want =
      "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: keep-alive\r\nUser-Agent: kx-test/1\r\n\r\n";
  EXPECT_EQ(BodyOf(*response), WithPort(want, Port()));

  // The proxy allows its one port only.
  TKxHttpWebRequest refused("http://127.0.0.1:" + std::to_string(Peers->Echo.Port()) + "/");
  refused.Proxy().Address = "127.0.0.1";
  // The refusal comes from the proxy while the tunnel is set up, so its 403 is raised as if it
  // were the status of the request.
  refused.Proxy().Port = Peers->Proxy.Port();
  try {
    refused.GetResponse();
    ADD_FAILURE() << "tunnel to a forbidden port";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 403);
  }
}

TEST_F(HttpClientTest, CancelledTokenStopsTheRequest) {
  TLqCancellationToken token;
  // Cancelled before the call, so GetResponse has to look at the token itself and cannot rely on
  // being interrupted later.
  token.Cancel();
  TKxHttpWebRequest request(Url("/length?n=1"));
  EXPECT_EQ(Failure([&] { request.GetResponse(&token); }), std::make_pair(std::string("OperationCanceledException"),
                                                                          std::string(SOperationCanceled)));
  // A cancelled request can be changed and sent again.
  EXPECT_FALSE(request.IsExecuted());
}

// Abort from another thread breaks a read that waits for body bytes that
// never come.
TEST_F(HttpClientTest, AbortBreaksABlockedRead) {
  using namespace proxytest;
  // The script waits for the request header and then sends 3 of the 10 announced bytes, so a
  // reader that wants them all has to wait.
  TFakeProxy server({ExpectHeader(), Reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")});
  TKxHttpWebRequest request("http://127.0.0.1:" + std::to_string(server.Port()) + "/");
  std::unique_ptr<TKxHttpWebResponse> response = request.GetResponse();
  std::thread aborter([&] {
    // Gives the main thread time to enter the blocking read first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    response->Abort();
  });
  const auto start = TClock::now();
  uint8_t buffer[10];
  int32_t got = -1;
  // Three outcomes are accepted: the read returns the 3 bytes that came, returns nothing, or is
  // broken with a socket error. What counts is that it ends and reports no bytes that were not
  // sent.
  try {
    got = response->Read(buffer, 0, 10);
  } catch (const SocketException&) {
    got = 0;
  }
  // The thread uses the response by reference, so it must have finished before the response is
  // freed below.
  aborter.join();
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(5));
  EXPECT_LE(got, 3);
  // After the abort the response behaves as if at its end, with no further waiting and no error.
  EXPECT_EQ(response->Read(buffer, 0, 10), 0);
  response.reset();
  request.Disconnect();
  // Read after the client has disconnected; an empty text means that the server's script ran as
  // planned.
  EXPECT_EQ(server.Error(), "");
}

}  // namespace
}  // namespace kx::httptest
