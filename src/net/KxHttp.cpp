/*
 * Implements an HTTP client: a request that sends itself over a direct, pooled or proxied
 * connection, and a response that reads the reply from the same connection. GetResponse drives a
 * loop that splits the current address, opens a connection, writes the header and body, reads the
 * reply's header, and then repeats for redirects and gateway failures or returns the response.
 * Request and response hold their own references to the connection, so the body can be read later,
 * on demand. The response tracks the body with Position and ContentLength, and in a chunked body
 * ContentLength is the end of the chunks announced so far. A request that still holds its
 * connection counts as executed and refuses changes to its main settings until Disconnect.
 */
#include "net/KxHttp.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#include "core/CLREncoding.h"
#include "core/CoreUtils.h"
#include "core/KxCancellationToken.h"
#include "core/KxCollation.h"
#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "core/KxTime.h"

namespace kx {

namespace {

// By TLqHttpStatusCode value; scUnknown has no entry.
constexpr int16_t kStatusCodes[scUnknown] = {
    202, 208, 502, 400, 409, 100, 201, 103, 417, 424, 403, 302, 504, 410, 505, 226,
    507, 500, 411, 423, 508, 405, 421, 301, 300, 207, 511, 204, 203, 406, 510, 404,
    501, 304, 200, 206, 402, 308, 412, 428, 102, 407, 302, 307, 303, 416, 413, 431,
    408, 414, 205, 303, 503, 101, 307, 429, 401, 451, 422, 415, 306, 426, 305, 506,
};

// The scheme text keeps its colon, the form in which FScheme is stored and compared.
struct TSchemePort {
  std::string_view Scheme;
  int32_t Port;
};

// Searched in this order; any other scheme gives 80.
constexpr TSchemePort kSchemePorts[] = {
    {"http:", 80},    {"https:", 443}, {"ws:", 80},       {"wss:", 443},  {"ftp:", 21},    {"telnet:", 23},
    {"smtp:", 25},    {"whois:", 43},  {"whois++:", 63},  {"gopher:", 70}, {"pop3:", 110}, {"nntp:", 119},
    {"news:", 119},   {"imap2:", 143}, {"irc:", 194},     {"wais:", 210},  {"imap3:", 220}, {"ldap:", 389},
};
constexpr int32_t kOtherSchemePort = 80;

bool IsSecureScheme(std::string_view scheme) {
  return SameTextAscii(scheme, "https:") || SameTextAscii(scheme, "wss:");
}

bool IsUrlSchemeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Whether location names its scheme ("name://...").
bool HasScheme(std::string_view location) {
  const size_t colon = location.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!IsUrlSchemeChar(location[i])) return false;
  return location.substr(colon + 1).starts_with("//");
}

// The port of a URL's port text (":8080"), its colon dropped: the strict
// conversion, raising EConvertError for anything but a number.
int32_t PortFromText(std::string_view portText) {
  if (portText.starts_with(':')) portText.remove_prefix(1);
  int32_t port;
  if (!TryStrToInt(portText, port)) throw EConvertError(Format(SInvalidIntegerValue, {portText}));
  return port;
}

// A Content-Length value is 1*DIGIT (RFC 9110 section 8.6).
bool TryContentLengthValue(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  // from_chars would accept a leading minus, so the digits are checked first and "-5" is refused.
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  // Past 63 bits from_chars reports the overflow.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test makes sure that the whole text was converted.
  return ec == std::errc() && end == text.data() + text.size();
}

// The body length the Content-Length fields give; -1 without one.  Fields
// or comma lists that repeat one value count as that value (RFC 9110
// section 8.6); anything else leaves the body's end unknown and raises
// HttpException SInvalidContentLength naming the field's value.
int64_t ContentLengthOf(const TLqWebResponseHeaderCollection& headers) {
  int64_t length = -1;
  for (int32_t i = 0; i < headers.Count(); ++i) {
    if (!SameTextAscii(headers.GetName(i), "Content-Length")) continue;
    const std::string_view value = headers.GetValue(i);
    size_t begin = 0;
    for (;;) {
      // Without a further comma, find gives npos and min turns it into the end of the value, which
      // ends the loop below. For "5, 5" the pieces are "5" and " 5", and the result is 5. For "5,"
      // the last piece is empty and raises, as does "5,6".
      const size_t comma = std::min(value.find(',', begin), value.size());
      int64_t piece;
      if (!TryContentLengthValue(TrimText(value.substr(begin, comma - begin)), piece) ||
          (length != -1 && piece != length))
        throw HttpException(Format(SInvalidContentLength, {value}));
      length = piece;
      if (comma == value.size()) break;
      begin = comma + 1;
    }
  }
  return length;
}

std::string MessageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

// Fields a caller may add through Headers() that carry credentials for
// the origin; a redirect elsewhere drops them as it drops the Credentials
// and Cookies properties.
constexpr std::string_view kOriginCredentialFields[] = {"Authorization", "Cookie"};

bool IsOriginCredentialField(std::string_view name) {
  // Trimmed before the comparison, so a name added with blanks around it is still recognized and
  // dropped on a redirect.
  const std::string trimmed = TrimText(name);
  return std::any_of(std::begin(kOriginCredentialFields), std::end(kOriginCredentialFields),
                     [&](std::string_view field) { return SameTextAscii(trimmed, field); });
}

// An HttpException that already reports a status.
bool IsStatusFailure(const std::exception_ptr& failure) {
  // Rethrowing is how the type behind an exception_ptr is found. An HttpException with status 0,
  // raised for example for a bad chunk, gives false like any other exception.
  try {
    std::rethrow_exception(failure);
  } catch (const HttpException& e) {
    return e.StatusCode != 0;
  } catch (...) {
    return false;
  }
}

// Waits between retries; a token makes the wait cancellable.
void PauseMs(int64_t ms, TLqCancellationToken* token) {
  if (token)
    token->WaitFor(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int32_t StatusToStatusCode(TLqHttpStatusCode status) { return status < scUnknown ? kStatusCodes[status] : 0; }

TLqHttpStatusCode StatusCodeToStatus(int32_t code) {
  // The first match wins. 302, 303 and 307 each stand twice in the table, so converting a status
  // to its code and back can give a different enumerator for these three.
  for (int i = 0; i < scUnknown; ++i)
    if (kStatusCodes[i] == code) return static_cast<TLqHttpStatusCode>(i);
  return scUnknown;
}

// ---- TKxHttpWebResponse

TKxHttpWebResponse::TKxHttpWebResponse() = default;

// Reads out what the caller left of the body, so that the next reply on a reused connection starts
// at its status line. Exceptions are caught because a destructor must not let them out.
TKxHttpWebResponse::~TKxHttpWebResponse() {
  try {
    SkipBody();
  } catch (...) {
    // What is left of the body is unknown: the connection cannot carry
    // another request.
    if (FConnection) FConnection->Abort();
  }
  ReleaseConnectionRef(FConnection);
}

// Null both without a connection and with one that is no longer connected, so callers need a
// single test.
TLqSecureConnection* TKxHttpWebResponse::OpenConnection() const {
  TLqSecureConnection* connection = FConnection.Get();
  return connection && connection->GetConnected() ? connection : nullptr;
}

// Status line, header fields, chunk sizes and trailers are read through here, which puts the same
// length limit on each of these lines.
void TKxHttpWebResponse::ReadHeaderLine(std::string& line, TLqCancellationToken* token) {
  FConnection->ReadLine(line, nullptr, token, TKxWebHandler::kMaxHeaderLineLength);
}

void TKxHttpWebResponse::ReadResponse(TLqCancellationToken* token) {
  if (!FConnection) AssertionFailure("KxHttp");
  FConnection->ResetReadBuffer();
  // One response object serves the whole loop of GetResponse, including the proxy's answer to
  // CONNECT, so nothing of an earlier reply may remain.
  StatusCode = 0;
  StatusDescription.clear();
  Location.clear();
  RetryAfter = 0;
  ContentLength = -1;
  Position = 0;
  IsChunked = false;
  Headers.Clear();

  std::string line;
  ReadHeaderLine(line, token);
  // The length is tested first because the comparison needs five characters.
  if (line.size() < 5 || !SameTextAscii(std::string_view(line).substr(0, 5), "HTTP/"))
    throw HttpException(SUnknownProtocol);
  const size_t blank = line.find(' ');
  ProtocolVersion.Parse(blank == std::string::npos ? std::string() : TrimText(line.substr(5, blank - 5)));
  // "HTTP/1.1 404" without a reason phrase still carries its status; a code
  // that is no three-digit number would otherwise pass for success, and one
  // below 100 has no class (0 also stands for "no response" here).
  const std::string_view rest = std::string_view(line).substr(blank + 1);
  // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found" and codeEnd is 3. A line without a
  // blank has blank == npos, so blank + 1 wraps to 0; the whole line is then taken for the code
  // and refused by the length test.
  const size_t codeEnd = rest.find(' ');
  const std::string_view codeText = rest.substr(0, codeEnd);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (codeText.size() != 3 || !std::all_of(codeText.begin(), codeText.end(), isDigit) || codeText[0] == '0')
    throw HttpException(SInvalidStatusLine);
  StatusCode = (codeText[0] - '0') * 100 + (codeText[1] - '0') * 10 + (codeText[2] - '0');
  if (codeEnd != std::string_view::npos) StatusDescription.assign(rest.substr(codeEnd + 1));

  for (;;) {
    ReadHeaderLine(line, token);
    // The empty line ends the header; what follows on the connection is the body.
    if (line.empty()) break;
    std::string name, value;
    TLqHttpParser::SplitHeader(TrimText(line), name, value);
    Headers.Add(name, value);
  }

  Cookies.clear();
  std::string value;
  if (Headers.TryGetValue("Set-Cookie", value) && !value.empty()) TLqHttpParser::SplitToArray(Cookies, value, ';');
  if (Headers.TryGetValue("Location", value)) Location = value;
  // Retry-After may also be a date, which is no integer and leaves 0. GetResponse then does not
  // retry a 503.
  if (Headers.TryGetValue("Retry-After", value) && !TryStrToInt(value, RetryAfter)) RetryAfter = 0;
  // Transfer-Encoding goes before Content-Length, which is not even parsed when both are present.
  // With an encoding other than chunked, ContentLength stays -1 and the body runs until the
  // connection closes.
  if (Headers.TryGetValue("Transfer-Encoding", value)) {
    if (TLqHttpParser::ContainsToken("chunked", value)) {
      IsChunked = true;
      // Zero bytes are announced so far. Position equals it, which makes the first Read fetch a
      // chunk size.
      ContentLength = 0;
    }
  } else if (!HasNoBody()) {
    // The connection goes with a refused length: GetResponse closes it.
    ContentLength = ContentLengthOf(Headers);
  }
  // Still needed after the test above: it also clears the chunked state of a reply without a body,
  // and turns the -1 of such a reply into 0.
  ApplyBodyRules();
}

// Needs Method set to the method that was sent, because the status alone does not decide: a 200 to
// HEAD or CONNECT has no body, while a 407 to CONNECT may have one.
bool TKxHttpWebResponse::HasNoBody() const {
  return Method == rmHEAD || StatusCode < 200 || StatusCode == 204 || StatusCode == 304 ||
         (Method == rmCONNECT && StatusCode < 300);
}

void TKxHttpWebResponse::ApplyBodyRules() {
  // Whatever their header says: reading a body would take the next reply on
  // the connection for it.
  if (!HasNoBody()) return;
  IsChunked = false;
  ContentLength = 0;
}

// Called once Position has moved, so a cancelled read has already taken its bytes from the
// connection.
void TKxHttpWebResponse::CheckProgress() {
  if (!OnProgress) return;
  bool cancel = false;
  OnProgress(this, ContentLength, Position, cancel);
  if (cancel) throw OperationCanceledException(SDataReadingCanceled);
}

// Reads up to count bytes, stopping at ContentLength: with ContentLength 250 and Position 200, a
// request for 100 is cut to 50. Buffered bytes are taken first, then the connection is read. A
// null buffer discards the bytes, which is how SkipBody uses it. Without an open connection the
// result is 0.
int32_t TKxHttpWebResponse::ReadPlain(uint8_t* buffer, int32_t offset, int32_t count) {
  TLqSecureConnection* connection = OpenConnection();
  if (!connection) return 0;
  int64_t wanted = count;
  if (ContentLength != -1) {
    if (Position >= ContentLength) return 0;
    wanted = std::min(wanted, ContentLength - Position);
  }
  const int32_t want = static_cast<int32_t>(wanted);
  int32_t got = 0;
  const int32_t buffered = connection->FillReadBuffer(-1, -1);
  // Asks for no more than the buffer holds; the loop below fetches the remainder.
  if (buffered > 0) got = connection->ReadBytes(buffer, offset, std::min(want, buffered));
  // With a known length the loop goes on until the request is filled. Without one it insists on
  // the first bytes only, then takes more as long as CheckForData(0) reports them, so a slow
  // server does not hold back data already received.
  while (got < want && (got == 0 || ContentLength != -1 || connection->CheckForData(0))) {
    const int32_t n = connection->ReadBytes(buffer, buffer ? offset + got : 0, want - got);
    if (n >= 1) {
      got += n;
      continue;
    }
    // Without a length, the end of the data is the regular end of the body.
    if (ContentLength == -1) break;
    // Counts the bytes that did arrive before one of the errors below is raised.
    Position += got;
    // Closed meanwhile by Abort: the read was broken on purpose.
    if (connection->Closed()) connection->RaiseLastError();
    // The peer closed or fell silent for the read time-out before the body
    // reached its length: the body is incomplete.  Nothing tells where the
    // next reply would start, so the connection goes too.
    connection->Abort();
    throw HttpException(SInvalidMessageLength);
  }
  Position += got;
  CheckProgress();
  return got;
}

// Reads the next chunk's size line and moves ContentLength to that chunk's end. With ContentLength
// 100, the line "1A;x" loses its extension, gives 1 * 16 + 10 = 26 and moves ContentLength to 126.
void TKxHttpWebResponse::ReadChunkSize() {
  std::string line;
  ReadHeaderLine(line, nullptr);
  if (line.empty()) {
    IsChunked = false;
    return;
  }
  const std::string_view text = std::string_view(line).substr(0, line.find(';'));
  if (text.empty()) throw EConvertError(Format(SInvalidIntegerValue, {text}));
  if (text[0] == '-') throw HttpException(Format(SInvalidChunkSize, {text}));
  // The chunk must end within the 63 bits of a body offset.
  const int64_t room = std::numeric_limits<int64_t>::max() - ContentLength;
  int64_t size = 0;
  for (const char c : text) {
    const int digit = HexDigitValue(static_cast<unsigned char>(c));
    if (digit < 0) throw EConvertError(Format(SInvalidIntegerValue, {text}));
    // Tested before the multiplication, so that size * 16 + digit cannot overflow.
    if (size > (room - digit) / 16) throw HttpException(Format(SInvalidChunkSize, {text}));
    size = size * 16 + digit;
  }
  // The zero chunk ends the body. Clearing IsChunked makes Read go on to the trailers, and a later
  // Read returns 0 because Position equals ContentLength.
  if (size == 0)
    IsChunked = false;
  else
    ContentLength += size;
}

// Adds the trailer fields to Headers after ReadResponse has drawn its values from them, so a
// trailer changes neither the body length nor Location or the cookies.
void TKxHttpWebResponse::ReadTrailers() {
  std::string line, name, value;
  for (;;) {
    ReadHeaderLine(line, nullptr);
    if (line.empty()) return;
    TLqHttpParser::SplitHeader(line, name, value);
    Headers.Add(name, value);
  }
}

// Takes the line end after a chunk's data. Skipping it would make the next size line come out
// empty.
void TKxHttpWebResponse::ConsumeChunkEnd() {
  TLqSecureConnection& connection = *FConnection;
  // The CR LF may come in two pieces.
  int32_t buffered = connection.FillReadBuffer(-1, -1);
  while (buffered < 2) {
    const int32_t before = buffered;
    buffered = connection.FillReadBuffer(2, -1);
    // A fill that adds nothing means that no more bytes are coming; without this exit the loop
    // would not end.
    if (buffered == before) break;
  }
  // Stays zero when fewer than two bytes arrived, so a cut-off body fails the same test as wrong
  // bytes do.
  uint8_t end[2] = {0, 0};
  if (buffered >= 2) connection.ReadFromBuffer(end, 0, 2);
  if (end[0] != '\r' || end[1] != '\n') {
    IsChunked = false;
    throw HttpException(SInvalidMessage);
  }
}

// In a chunked body one call does not cross a chunk's end. For a chunk of 5 bytes read 3 at a
// time, the calls return 3 and then 2; the second also takes the CR LF, and the third reads the
// next chunk's size. Callers must therefore accept short counts and treat 0 as the end.
int32_t TKxHttpWebResponse::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  if (!IsChunked) return ReadPlain(buffer, offset, count);
  if (!FConnection || count < 1) return 0;
  // Equal positions mean that the announced chunks are used up, so a size line comes next on the
  // connection.
  if (Position == ContentLength) {
    ReadChunkSize();
    if (!IsChunked) {
      ReadTrailers();
      return 0;
    }
  }
  const int32_t got = ReadPlain(buffer, offset, count);
  // Without a connection ReadPlain gives nothing: the chunk is cut short.
  if (got < count && Position < ContentLength) throw HttpException(SInvalidMessageLength);
  if (Position < ContentLength) return got;
  ConsumeChunkEnd();
  return got;
}

// Converts the first count bytes that ReadWhole left in FReadBuffer, using the default encoding
// and not the charset of the reply.
std::string TKxHttpWebResponse::BufferText(int32_t count) const {
  const std::span<const uint8_t> bytes(FReadBuffer.data(), FReadBuffer.size());
  return Encoding::Default()->GetAnsiStringRange(bytes, 0, count).Data;
}

// Collects the body at the start of FReadBuffer, up to limit bytes, and returns the count. The
// buffer may be longer than that, so callers must use the count and not its size. It grows by
// kReadStep whenever less than kReadRoom is free.
int32_t TKxHttpWebResponse::ReadWhole(int64_t limit) {
  int64_t total = 0;
  while (total < limit) {
    if (static_cast<int64_t>(FReadBuffer.size()) - total < kReadRoom)
      FReadBuffer.resize(FReadBuffer.size() + kReadStep);
    const int64_t room = std::min(static_cast<int64_t>(FReadBuffer.size()) - total, limit - total);
    const int32_t n = Read(FReadBuffer.data() + total, 0, static_cast<int32_t>(room));
    if (n <= 0) break;
    total += n;
  }
  return static_cast<int32_t>(total);
}

std::string TKxHttpWebResponse::ReadAsString() {
  return BufferText(ReadWhole(std::numeric_limits<int32_t>::max()));
}

void TKxHttpWebResponse::ReadAsBytes(TBytes& bytes) {
  const int32_t n = ReadWhole(std::numeric_limits<int32_t>::max());
  bytes.assign(FReadBuffer.begin(), FReadBuffer.begin() + n);
}

int32_t TKxHttpWebResponse::ReadToStream(TStream* stream) {
  // FReadBuffer is reused for each block, so memory use does not grow with the body; a block is
  // written out before the next read overwrites it.
  if (FReadBuffer.size() < static_cast<size_t>(kReadStep)) FReadBuffer.resize(kReadStep);
  int32_t total = 0;
  for (;;) {
    const int32_t n = Read(FReadBuffer.data(), 0, static_cast<int32_t>(FReadBuffer.size()));
    if (n <= 0) return total;
    stream->WriteBuffer(FReadBuffer.data(), n);
    total += n;
  }
}

bool TKxHttpWebResponse::WaitForData(int32_t timeoutMs) {
  // Answers without looking at the connection, so a Read that follows may still wait.
  if (IsChunked) return true;
  TLqSecureConnection* connection = FConnection.Get();
  if (connection && connection->FillReadBuffer(-1, -1) > 0) return true;
  // With a known length the answer depends on the position alone. The time-out matters only for a
  // body that ends when the connection closes.
  if (ContentLength != -1) return Position < ContentLength;
  return connection && connection->CheckForData(timeoutMs);
}

void TKxHttpWebResponse::SkipBody() {
  TLqSecureConnection* connection = OpenConnection();
  if (!connection) return;
  if (ContentLength == -1 && !IsChunked) {
    connection->ReadFromBuffer(nullptr, 0, connection->FillReadBuffer(-1, -1));
    // The server ends such a body by closing: the connection is done with.
    if (connection->Pool) connection->Abort();
    return;
  }
  // A null buffer discards the data. In a chunked body each pass ends no later than the chunk
  // does, and the zero chunk clears IsChunked and ends the loop.
  do {
    Read(nullptr, 0, std::numeric_limits<int32_t>::max());
  } while (IsChunked);
}

std::string TKxHttpWebResponse::GetResponseHeader(std::string_view name) const {
  std::string value;
  if (!Headers.TryGetValue(name, value)) throw Exception(Format(SHeaderFieldNotFound, {name}));
  return value;
}

std::string TKxHttpWebResponse::GetContentEncoding() const { return Headers.GetValueOf("Content-Encoding"); }
std::string TKxHttpWebResponse::GetContentType() const { return Headers.GetValueOf("Content-Type"); }
std::string TKxHttpWebResponse::GetServer() const { return Headers.GetValueOf("Server"); }

double TKxHttpWebResponse::GetLastModified() const {
  const std::string value = Headers.GetValueOf("Last-Modified");
  // Without the field the result is 0, not an error.
  return value.empty() ? 0 : ParseHttpDate(value);
}

bool TKxHttpWebResponse::GetIsSecure() { return FConnection && FConnection->GetIsSecure(); }

void TKxHttpWebResponse::Abort() {
  if (FConnection) FConnection->Abort();
}

int32_t TKxHttpWebResponse::SeqRead(void* data, uint32_t count, uint32_t* done) {
  // Read takes a signed count, so a request for 3000000000 bytes is cut to 2147483647. The result
  // code is 0 even at the end of the body: the caller has to look at done.
  const int32_t want = static_cast<int32_t>(std::min<uint32_t>(count, std::numeric_limits<int32_t>::max()));
  const int32_t n = Read(static_cast<uint8_t*>(data), 0, want);
  if (done) *done = static_cast<uint32_t>(std::max(n, 0));
  return 0;
}

int32_t TKxHttpWebResponse::SeqWrite(const void*, uint32_t, uint32_t* written) {
  // A response cannot be written to: nothing is taken and the result is not 0.
  if (written) *written = 0;
  return 1;
}

void TLqHttpWebResponseHelper::SetConnection(TKxHttpWebResponse& response, TLqSecureConnection* connection) {
  response.FConnection.Detach();
  response.FConnection = TLqSecureConnectionRef::Adopt(connection);
}

// ---- TKxHttpWebRequest

int32_t TKxHttpWebRequest::DefaultPort(std::string_view scheme) {
  // Case does not matter: "FTP:" gives 21.
  for (const TSchemePort& entry : kSchemePorts)
    if (SameTextAscii(entry.Scheme, scheme)) return entry.Port;
  return kOtherSchemePort;
}

// FRequestUri keeps the address the caller gave, while FAddress is the working copy that redirects
// replace.
TKxHttpWebRequest::TKxHttpWebRequest(std::string_view requestUri)
    : FRequestUri(TrimText(requestUri)), FAddress(FRequestUri) {}

TKxHttpWebRequest::~TKxHttpWebRequest() {
  std::lock_guard<std::mutex> lock(FConnectionLock);
  ReleaseConnectionRef(FSecureConnection);
}

void TKxHttpWebRequest::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  const std::string text = FHeaders.GetNameValueText();
  // The text is captured when the property is defined, and it is stored only when there are header
  // fields.
  filer.DefineProperty(
      "HeadersText", [this](const TVariant& value) { FHeaders.SetNameValueText(value.AsString()); },
      [text] { return TVariant(AnsiString(text)); }, !text.empty());
}

// A held connection is the mark of an executed request; DropConnection removes it and makes the
// settings changeable again.
void TKxHttpWebRequest::CheckNotExecuted() const {
  if (FSecureConnection) throw HttpException(SRequestExecuted);
}

// A chunked body comes from the stream or the callback, and SendContent then uses FContentBuffer
// as its own read buffer.
void TKxHttpWebRequest::CheckBufferWritable() const {
  if (FSendChunked) throw HttpException(SCannotWriteDataWhenSendChunked);
}

// ---- Properties

void TKxHttpWebRequest::SetKeepAlive(bool value) {
  // Setting the present value returns before the check, so it raises nothing even on an executed
  // request.
  if (value == FKeepAlive) return;
  CheckNotExecuted();
  FKeepAlive = value;
  UpdateConnectionHeader();
}

void TKxHttpWebRequest::SetReadWriteTimeout(int32_t value) {
  if (value == FReadWriteTimeout) return;
  Set(FReadWriteTimeout, value);
}

void TKxHttpWebRequest::SetRequestUri(std::string_view value) {
  CheckNotExecuted();
  FRequestUri = TrimText(value);
  FAddress = FRequestUri;
}

void TKxHttpWebRequest::SetTransferEncoding(std::string value) {
  CheckNotExecuted();
  // The two setters treat the conflict differently: this one refuses "binary" while chunked
  // sending is on, whereas SetSendChunked replaces a "binary" set earlier with "chunked".
  if (FSendChunked && value == "binary") throw ArgumentException(SBinaryTransferEncodingAndSendChunked);
  FTransferEncoding = std::move(value);
}

void TKxHttpWebRequest::SetSendChunked(bool value) {
  CheckNotExecuted();
  FSendChunked = value;
  if (value && FTransferEncoding == "binary") FTransferEncoding = "chunked";
}

void TKxHttpWebRequest::UpdateConnectionHeader() {
  const std::string_view drop = FKeepAlive ? "close" : "keep-alive";
  const std::string_view keep = FKeepAlive ? "keep-alive" : "close";
  FConnection = TLqHttpParser::SetToken(TLqHttpParser::SetToken(FConnection, drop, ""), keep, keep);
}

// ---- Body buffer

void TKxHttpWebRequest::WriteBuffer(const uint8_t* buffer, int32_t offset, int32_t count) {
  CheckBufferWritable();
  if (count <= 0) return;
  // Appends, so several calls build up one body. FContentLength is not changed: the caller must
  // set it, or CheckRequest refuses a POST or PUT.
  FContentBuffer.insert(FContentBuffer.end(), buffer + offset, buffer + offset + count);
}

void TKxHttpWebRequest::WriteBuffer(const TBytes& bytes) {
  WriteBuffer(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

void TKxHttpWebRequest::LoadFromStream(TStream& stream) {
  CheckBufferWritable();
  // Takes the stream from its present position to its end and, unlike WriteBuffer, replaces what
  // was buffered.
  const int64_t size = stream.GetSize() - stream.GetPosition();
  FContentBuffer.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (size > 0) stream.ReadBuffer(FContentBuffer.data(), static_cast<int32_t>(size));
}

void TKxHttpWebRequest::WriteFormData(const std::vector<std::string>& fields, const Encoding* encoding) {
  CheckBufferWritable();
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += '&';
    const std::string& line = fields[i];
    // The first '=' separates name and value: "a=b=c" has the name "a" and the value "b=c". A line
    // without '=' or starting with it is encoded as a whole.
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0) {
      text += TLqHttpParser::UrlEncode(AnsiString(line.substr(0, eq)), encoding);
      text += '=';
      text += TLqHttpParser::UrlEncode(AnsiString(line.substr(eq + 1)), encoding);
    } else {
      text += TLqHttpParser::UrlEncode(AnsiString(line), encoding);
    }
  }
  // Form encoding leaves ASCII only: its UTF-8 bytes are its own.
  FContentBuffer.insert(FContentBuffer.end(), text.begin(), text.end());
}

TBytes TKxHttpWebRequest::GetContent() const {
  size_t n = FContentBuffer.size();
  // A set FContentLength cuts the content: 10 buffered bytes with a length of 4 give the first 4,
  // and with -1 they are returned in full.
  if (FContentLength != -1 && FContentLength >= 0 && static_cast<uint64_t>(FContentLength) < n)
    n = static_cast<size_t>(FContentLength);
  return TBytes(FContentBuffer.begin(), FContentBuffer.begin() + static_cast<ptrdiff_t>(n));
}

// Keeps no read position: a repeated call starts at the first byte again. With null data it only
// reports the count in done.
int32_t TKxHttpWebRequest::SeqRead(void* data, uint32_t count, uint32_t* done) {
  uint64_t n = count;
  if (FContentLength != -1) n = std::min<uint64_t>(n, static_cast<uint64_t>(std::max<int64_t>(FContentLength, 0)));
  n = std::min<uint64_t>(n, FContentBuffer.size());
  if (done) *done = static_cast<uint32_t>(n);
  if (data && n > 0) std::memcpy(data, FContentBuffer.data(), n);
  return 0;
}

int32_t TKxHttpWebRequest::SeqWrite(const void* data, uint32_t count, uint32_t* written) {
  CheckBufferWritable();
  if (written) *written = count;
  if (data && count > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    FContentBuffer.insert(FContentBuffer.end(), bytes, bytes + count);
  }
  return 0;
}

// ---- Execution

void TKxHttpWebRequest::CheckRequest() const {
  // Even a length of 0 is refused here, because GET and HEAD need FContentLength left at -1.
  if ((FMethod == rmGET || FMethod == rmHEAD) && (FContentLength >= 0 || FSendChunked))
    throw HttpException(Format(SCannotSendContent, {RequestMethodWord(FMethod)}));
  if ((FMethod == rmPOST || FMethod == rmPUT) && FContentLength == -1 && !FSendChunked)
    throw HttpException(SContentLengthNotSet);
  // The body must have exactly one kind of source: the stream or callback when chunked, the buffer
  // otherwise.
  if (FSendChunked) {
    if (!FRequestStream && !OnGetNextChunkData) throw HttpException(SRequestStreamIsNotAssigned);
    if (!FContentBuffer.empty()) throw HttpException(SBufferedDataIsWrote);
    return;
  }
  if (FRequestStream) throw HttpException(SRequestStreamIsAssigned);
  // The buffer may hold more than FContentLength, in which case the surplus is not sent, but it
  // must not hold less, because SendContent reads that many bytes from it.
  if (FContentLength > 0 && static_cast<int64_t>(FContentBuffer.size()) < FContentLength)
    throw HttpException(SInvalidContentBuffer);
  if (FTransferEncoding == "chunked") throw HttpException(SSendChunkedAndTransferEncoding);
}

// Derives scheme, host, port and path parts from FAddress. It runs once per round of GetResponse,
// because a redirect changes FAddress.
void TKxHttpWebRequest::SplitAddress() {
  std::string user, password;
  TLqHttpParser::ParseURL(FAddress, FScheme, user, password, FUrlHost, FUrlPortText, FPath, FDocument, FParams,
                          FQuery, FFragment);
  if (FScheme.empty()) FScheme = "http:";
  // Credentials in the address replace those set before; without them the present ones stay.
  if (!user.empty() || !password.empty()) {
    FCredentials.UserName = user;
    FCredentials.Password = password;
  }
  // An IPv6 address goes in brackets wherever a port may follow it.
  FUrlHostText = FUrlHost.find(':') != std::string::npos ? "[" + FUrlHost + "]" : FUrlHost;
  FPort = FUrlPortText.empty() ? DefaultPort(FScheme) : PortFromText(FUrlPortText);
  // A line break would end the request line early and let the rest pass
  // for header fields.
  for (const std::string* part : {&FUrlHost, &FPath, &FDocument, &FParams, &FQuery, &FFragment})
    if (part->find_first_of("\r\n") != std::string::npos) throw HttpException(SRequestTargetLineBreak);
}

std::string TKxHttpWebRequest::ResolveLocation(const std::string& location) const {
  // A location such as "//other/x" takes over the current scheme. This test must come before the
  // one for a single '/', which would match it too.
  if (location.starts_with("//")) return FScheme + location;
  if (HasScheme(location)) return location;
  const std::string origin = FScheme + "//" + FUrlHostText + FUrlPortText;
  if (location.starts_with('/')) return origin + location;
  if (location.starts_with('?')) return origin + FPath + FDocument + FParams + location;
  if (location.starts_with('#')) return origin + FPath + FDocument + FParams + FQuery + location;
  // A relative path replaces the last segment of the current one.
  std::string base = FPath + FDocument;
  // For "/a/b" the last slash is at 2, so "/a/" remains and the location "c" gives "/a/c".
  base.erase(base.rfind('/') + 1);
  return origin + base + location;
}

void TKxHttpWebRequest::FollowRedirect(TKxHttpWebResponse& response) {
  const int32_t status = response.StatusCode;
  // A 3xx reply without a Location, such as a 304, leaves this empty and is raised as its status
  // below.
  const std::string next = response.Location.empty() ? std::string() : ResolveLocation(response.Location);
  // 305 would have the client trust a proxy named by the server.
  if (next.empty() || next == FAddress || status == 305)
    throw HttpException(status, response.StatusDescription);

  std::string scheme, user, password, host, portText, path, document, params, query, fragment;
  TLqHttpParser::ParseURL(next, scheme, user, password, host, portText, path, document, params, query, fragment);
  if (scheme.empty()) scheme = "http:";
  // A redirect from a secure to an insecure scheme is refused rather than followed in the clear.
  if (IsSecureScheme(FScheme) && !IsSecureScheme(scheme)) throw HttpException(status, SInsecureRedirect);
  int32_t port = DefaultPort(scheme);
  if (!portText.empty()) {
    std::string_view digits(portText);
    digits.remove_prefix(1);
    // An unreadable port counts as -1 and so as another origin; SplitAddress raises for it in the
    // next round.
    if (!TryStrToInt(digits, port)) port = -1;
  }
  // Credentials and cookies are for the origin that gave them.
  if (!SameTextAscii(scheme, FScheme) || !SameTextAscii(host, FUrlHost) || port != FPort) {
    FCredentials.UserName.clear();
    FCredentials.Password.clear();
    FCredentials.Domain.clear();
    FCookies.clear();
    // Runs backwards, because Delete moves the later fields down and a forward loop would skip
    // one.
    for (int32_t i = FHeaders.Count() - 1; i >= 0; --i)
      if (IsOriginCredentialField(FHeaders.GetName(i))) FHeaders.Delete(i);
  } else if (!response.Cookies.empty()) {
    FCookies = response.Cookies;
  }
  // Moving FAddress is enough: the other address fields still describe the old target, and
  // SplitAddress renews them in the next round.
  FAddress = next;
  if (FMethod == rmCONNECT) FMethod = rmGET;
}

void TKxHttpWebRequest::OpenConnection(bool pooled, bool secure, TKxHttpWebResponse& response) {
  // The two proxy kinds differ in what is dialled. With an HTTP proxy the connection goes to the
  // proxy itself and GetResponse asks it for a tunnel; with SOCKS the target stays the host, and
  // the proxy is passed along in ProxyOptions.
  const bool httpProxy = !FProxy.Address.empty() && FProxy.SocksVersion == svNoSocks;
  TLqSecureConnectionParameters parameters;
  parameters.ConnectionGroupName = FConnectionGroupName;
  parameters.Hostname = httpProxy ? FProxy.Address : FUrlHost;
  parameters.Port = httpProxy ? FProxy.Port : FPort;
  parameters.IPVersion = FIPVersion;
  parameters.Timeout = FReadWriteTimeout;
  parameters.IsSecure = secure;
  parameters.SSLOptions.Assign(&FSSLOptions);
  if (FProxy.SocksVersion != svNoSocks) {
    parameters.ProxyOptions.Hostname = FProxy.Address;
    parameters.ProxyOptions.Port = FProxy.Port;
    parameters.ProxyOptions.Username = FProxy.Credentials().UserName;
    parameters.ProxyOptions.Password = FProxy.Credentials().Password;
    parameters.ProxyOptions.SocksVersion = FProxy.SocksVersion;
  }
  parameters.IOHandler = IOHandler;

  TLqSecureConnectionRef connection;
  if (pooled) {
    connection = TLqSecureConnectionRef::Share(TLqConnectionPoolManager::GetConnection(parameters));
    connection->SetTimeout(FReadWriteTimeout);
  } else {
    connection = TLqSecureConnectionRef::Adopt(new TLqSecureConnection());
    connection->Open(parameters);
  }
  // The response gets a reference of its own, so dropping the request's reference does not take
  // the connection object away from it.
  response.FConnection = connection;
  // Abort reads FSecureConnection under this lock, possibly from another thread.
  std::lock_guard<std::mutex> lock(FConnectionLock);
  FSecureConnection = std::move(connection);
}

void TKxHttpWebRequest::DropConnection(bool close) {
  // The reference is moved out under the lock and closed after it, so a slow Close does not block
  // Abort. A second call finds no connection and returns.
  TLqSecureConnectionRef held;
  {
    std::lock_guard<std::mutex> lock(FConnectionLock);
    held = std::move(FSecureConnection);
  }
  if (!held) return;
  try {
    if (close) held->Close();
  } catch (...) {
    ReleaseConnectionRef(held);
    throw;
  }
  ReleaseConnectionRef(held);
}

void TKxHttpWebRequest::WriteRequest(TLqCancellationToken* token) {
  if (FSendChunked && FTransferEncoding.empty()) FTransferEncoding = "chunked";
  std::string target;
  if (FMethod == rmCONNECT) {
    // CONNECT names host and port instead of a path, for example "[::1]:443" for an IPv6 host.
    target = FUrlHostText + ":" + IntToStr(FPort);
  } else {
    target = FPath + FDocument + FParams + FQuery + FFragment;
    std::replace(target.begin(), target.end(), ' ', '+');
  }
  std::string text(RequestMethodWord(FMethod));
  text += ' ';
  text += target;
  text += " HTTP/";
  text += FProtocolVersion.ToString();
  text += "\r\n";
  text += FHeaders.GetText();
  text += "\r\n";
  HeldConnection().WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size()));
  if (token) token->ThrowIfCancellationRequested();
  if (IsBodyMethod(FMethod)) SendContent(token);
}

// The callback sees the bytes sent before this block, and cancelling raises before the block is
// written.
void TKxHttpWebRequest::SendBlock(const uint8_t* data, int32_t count, TLqCancellationToken* token) {
  if (FBeforeSendData) {
    bool cancel = false;
    FBeforeSendData(this, FBytesSent, FContentLength, cancel);
    if (cancel) throw OperationCanceledException(SDataSendingCanceled);
  }
  HeldConnection().WriteBytes(data, 0, count);
  FBytesSent += count;
  if (token) token->ThrowIfCancellationRequested();
}

void TKxHttpWebRequest::SendContent(TLqCancellationToken* token) {
  // Each attempt counts from the start, because a redirect or a retry sends the body again.
  FBytesSent = 0;
  if (!FSendChunked) {
    // A length of 100 with a block size of 40 sends 40, 40 and 20 bytes. A length of -1 does not
    // enter the loop.
    while (FBytesSent < FContentLength) {
      int64_t n = FContentLength - FBytesSent;
      if (FSendBlockSize > 0) n = std::min<int64_t>(n, FSendBlockSize);
      SendBlock(FContentBuffer.data() + FBytesSent, static_cast<int32_t>(n), token);
    }
    return;
  }
  if (!FRequestStream && !OnGetNextChunkData) throw HttpException(SRequestStreamIsNotAssigned);
  constexpr int32_t kDefaultChunkBuffer = 16384;
  if (FRequestStream) {
    const int64_t size = FSendBlockSize > 0   ? FSendBlockSize
                         : FContentLength > 0 ? FContentLength
                                              : kDefaultChunkBuffer;
    FContentBuffer.resize(static_cast<size_t>(size));
  }
  TLqSecureConnection& connection = HeldConnection();
  static constexpr uint8_t kLineEnd[] = {'\r', '\n'};
  while (FContentLength == -1 || FBytesSent < FContentLength) {
    const uint8_t* chunk = nullptr;
    int32_t count = 0;
    if (!FRequestStream) {
      OnGetNextChunkData(this, chunk, count);
    } else {
      int64_t want = static_cast<int64_t>(FContentBuffer.size());
      // The last read from the stream is cut to the announced length, leaving later stream data
      // untouched.
      if (FContentLength != -1) want = std::min(want, FContentLength - FBytesSent);
      count = FRequestStream->Read(FContentBuffer.data(), static_cast<int32_t>(want));
      chunk = FContentBuffer.data();
    }
    // Must come before the size line is written: a chunk of size 0 would end the body there.
    if (count <= 0) break;
    // 26 bytes go out as the line "1A", the data and a CR LF, the form that ReadChunkSize and
    // ConsumeChunkEnd read on the other side.
    connection.WriteLine(IntToHex(static_cast<uint32_t>(count), 1));
    SendBlock(chunk, count, token);
    connection.WriteBytes(kLineEnd, 0, 2);
  }
  // The zero chunk followed by an empty trailer; without it the server would wait for more.
  static constexpr uint8_t kLastChunk[] = {'0', '\r', '\n', '\r', '\n'};
  connection.WriteBytes(kLastChunk, 0, sizeof kLastChunk);
}

std::unique_ptr<TKxHttpWebResponse> TKxHttpWebRequest::GetResponse(TLqCancellationToken* token) {
  CheckNotExecuted();
  CheckRequest();
  StatusCode = 0;
  StatusDescription.clear();
  std::string serverMessage;
  int32_t redirects = 0;
  int32_t reconnects = 0;
  bool socketRetry = false;
  auto response = std::make_unique<TKxHttpWebResponse>();
  try {
    for (;;) {
      // Runs before the address is split and while no connection is held, so the handler can still
      // change the request, its address included.
      if (FBeforeSendRequest) FBeforeSendRequest(this);
      SplitAddress();
      const bool httpProxy = !FProxy.Address.empty() && FProxy.SocksVersion == svNoSocks;
      const bool secure = IsSecureScheme(FScheme);
      FSSLOptions.ServerHostName = FUrlHost;
      // Pooling needs both a group name and keep-alive; otherwise the connection is opened for
      // this request alone.
      const bool pooled = !FConnectionGroupName.empty() && FKeepAlive;
      OpenConnection(pooled, secure, *response);
      // Zero means that no reply has come in this round, which the test after the tunnel step
      // relies on.
      response->StatusCode = 0;
      if (token) token->ThrowIfCancellationRequested();

      TLqSecureConnection& connection = HeldConnection();
      // A pooled connection may already be connected; connecting and the tunnel are then skipped.
      if (!connection.Connected()) {
        connection.Connect(token);
        // A new connection through an HTTP proxy first becomes a tunnel to
        // the target; the proxy's answer lands in the response.
        if (httpProxy && FMethod != rmCONNECT) {
          FSavedMethod = FMethod;
          // WriteRequest builds its target from FMethod, so the method is exchanged for the tunnel
          // request and put back on success and on failure.
          FMethod = rmCONNECT;
          try {
            WriteRequest(token);
            response->Method = rmCONNECT;
            response->ReadResponse(token);
          } catch (...) {
            FMethod = FSavedMethod;
            throw;
          }
          FMethod = FSavedMethod;
        }
      }

      // Goes on when no tunnel was needed or the proxy granted it with 200. Another answer, such
      // as 407, is handled below as the final status, and the request itself is not sent.
      if (response->StatusCode == 0 || response->StatusCode == 200) {
        try {
          response->StatusCode = 0;
          // Comes after the tunnel, because the secure layer has to run through it to the target
          // and not end at the proxy.
          if (secure) connection.SetIsSecure(true);
          FSavedMethod = FMethod;
          WriteRequest(token);
          if (FAfterSendRequest) FAfterSendRequest(this);
          if (FOnConnected) FOnConnected(this);
          response->Method = FMethod;
          response->ReadResponse(token);
          if (FAfterRetrieveHeaders) FAfterRetrieveHeaders(this);
        } catch (const SocketException&) {
          // A pooled connection the server has dropped meanwhile: another
          // connection is tried as for a 504.
          if (!pooled) throw;
          socketRetry = true;
          response->StatusCode = 504;
        }
      }

      const int32_t status = response->StatusCode;
      bool repeat = false;
      if (status >= 502 && status <= 504) {
        // With a maximum of 3 the fourth failure raises. The pauses before the repeats are 1000,
        // 2000 and 3000 ms, except for 503, which uses the server's Retry-After.
        if (++reconnects > FMaximumAutomaticReconnections) {
          if (socketRetry) connection.RaiseLastError();
          throw HttpException(status, response->StatusDescription);
        }
        int64_t pauseMs = static_cast<int64_t>(reconnects) * 1000;
        if (status == 503) {
          if (response->RetryAfter < 1 || response->RetryAfter > FReadWriteTimeout)
            throw HttpException(status, response->StatusDescription);
          pauseMs = static_cast<int64_t>(response->RetryAfter) * 1000;
        }
        PauseMs(pauseMs, token);
        repeat = true;
      } else if (status >= 300 && status <= 308) {
        if (++redirects > FMaximumAutomaticRedirections) throw HttpException(status, response->StatusDescription);
        FollowRedirect(*response);
        repeat = true;
      } else if (status == 401 && FOnAuthenticationNeeded) {
        // The handler is told, but nothing is repeated: the 401 response is returned to the
        // caller, who has to start a new request.
        FOnAuthenticationNeeded(this);
      } else if (status >= 400) {
        // The server's message goes into the exception, cut at kMaxServerMessageSize. A body
        // without a known length is not read for it, since its end would come only when the server
        // closes.
        if (response->ContentLength > 0 || response->IsChunked) {
          serverMessage = response->BufferText(response->ReadWhole(TKxHttpWebResponse::kMaxServerMessageSize));
        }
        if (!FAllowedStatusCodes.test(StatusCodeToStatus(status)))
          throw HttpException(status, response->StatusDescription, serverMessage);
      }
      if (!repeat) break;
      // A repeat starts on a fresh reference: the request's connection is closed and the
      // response's reference released before OpenConnection sets both again.
      DropConnection(true);
      ReleaseConnectionRef(response->FConnection);
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // Copied now, because the response is destroyed further down.
    StatusCode = response->StatusCode;
    StatusDescription = response->StatusDescription.empty() ? MessageOf(failure) : response->StatusDescription;
    try {
      if (FOnConnected) FOnConnected(this);
    } catch (...) {
      // The failure being reported is the one that counts.
    }
    try {
      DropConnection(true);
    } catch (...) {
    }
    // Comes after the connection was dropped, because the destructor reads out the remaining body
    // while its connection is still open.
    response.reset();
    // A failure after a reply had arrived is reported with that reply's status: a 302 to an
    // address with an unreadable port raises EConvertError, which becomes an HttpException with
    // 302. A socket failure on a pooled connection is left as it is, because its 504 was set here
    // and did not come from the server.
    if (!socketRetry && StatusCode != 0 && StatusCode != 200 && !IsStatusFailure(failure))
      throw HttpException(StatusCode, StatusDescription, serverMessage);
    std::rethrow_exception(failure);
  }
  if (FOnConnected) FOnConnected(this);
  // The address after redirects, which can differ from FRequestUri.
  response->ResponseUri = FAddress;
  return response;
}

void TKxHttpWebRequest::Disconnect() {
  DropConnection(true);
  // Also clears the read buffer that SendContent left behind, which CheckRequest would take for
  // buffered data in the next chunked request.
  FContentBuffer.clear();
}

void TKxHttpWebRequest::Abort() {
  // Holding the lock keeps DropConnection from taking the reference away during the call.
  std::lock_guard<std::mutex> lock(FConnectionLock);
  if (FSecureConnection) FSecureConnection->Abort();
}

bool TKxHttpWebRequest::GetIsSecure() { return FSecureConnection && FSecureConnection->GetIsSecure(); }

}  // namespace kx
