// The HTTP/1.x client: request, response, status codes and the client's
// exception.
//
// A caller creates a TKxHttpWebRequest for one URL, sets its properties,
// optionally writes a body into it and calls GetResponse.  That one call
// splits the URL, opens a TLqSecureConnection (KxSecureConnection.h) or
// borrows one from the pool, tunnels through an HTTP proxy with CONNECT,
// writes the request, reads the status line and header into a
// TKxHttpWebResponse, follows redirects, retries statuses 502-504 and turns
// error statuses into HttpException.  The body is read afterwards through
// the response, over the same connection.
//
// Redirects keep the method and body.  They are refused from a secure to a
// plain address, drop the request's credentials and cookies (the properties
// and any Authorization or Cookie field added through Headers) when the
// scheme, host or port changes, and a 305 reply never changes the proxy: it
// fails like any status the client does not follow.
//
// Ownership: the caller owns the request and the response GetResponse
// returns.  Both hold a reference to the connection; whichever goes last
// closes it (or gives a pooled one back to its pool), so the request may be
// freed at once and the response read later.  While the request holds its
// connection it is "executed": its properties may not change until
// Disconnect.  Thread safety: one thread drives a request and its response;
// Abort (of either) is the one call meant for another thread, to break a
// blocked read or write.
//
// What a peer sends is bounded: status, header, chunk-size and trailer
// lines by TKxWebHandler::kMaxHeaderLineLength, the header block by the
// response collection's limits (KxHttpHeaders.h), a chunk size by 63 bits,
// the error text kept from a failed reply by kMaxServerMessageSize.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxPersistent.h"
#include "core/KxStreams.h"
#include "core/KxTypes.h"
#include "net/KxHttpHeaders.h"
#include "net/KxHttpParser.h"
#include "net/KxSecureConnection.h"
#include "net/KxVio.h"

namespace kx {

class Encoding;              // core/CLREncoding.h
class TLqCancellationToken;  // core/KxCancellationToken.h

inline constexpr const char* SRequestExecuted = "The operation is not allowed when the request is executed";
inline constexpr const char* SRequestNotExecuted = "The operation is not allowed when the request is not executed";
inline constexpr const char* SInvalidMessage = "Protocol error: message is invalid";
inline constexpr const char* SInvalidMessageLength = "Protocol error: message length is invalid";
inline constexpr const char* SUnknownProtocol = "Unknown protocol";
inline constexpr const char* SCannotSendContent = "Cannot send a content-body with the %s verb-type";
inline constexpr const char* SContentLengthNotSet = "ContentLength must be set for POST or PUT requests";
inline constexpr const char* SSendChunkedAndTransferEncoding = "SendChunked must be set when TransferEncoding is set";
inline constexpr const char* SBinaryTransferEncodingAndSendChunked =
    "TransferEncoding can not be 'binary' when SendChunked is set";
inline constexpr const char* SRequestStreamIsNotAssigned = "RequestStream must be assigned when SendChunked is set";
inline constexpr const char* SRequestStreamIsAssigned =
    "RequestStream must not be assigned when SendChunked is not set";
inline constexpr const char* SBufferedDataIsWrote = "Buffered data should not be wrote when SendChunked is set";
inline constexpr const char* SCannotWriteDataWhenSendChunked =
    "You can not write buffered data when SendChunked is set";
inline constexpr const char* SInvalidContentBuffer =
    "You must write ContentLength bytes to the request buffer before calling GetResponse";
inline constexpr const char* SHeaderFieldNotFound = "\"%s\" header field is not found";
inline constexpr const char* SCollectionReadonly = "Collection is readonly";
inline constexpr const char* SDataSendingCanceled = "Data sending canceled";
inline constexpr const char* SDataReadingCanceled = "Data reading canceled";
// Refusals of what a peer or caller sends.
inline constexpr const char* SInvalidStatusLine = "Protocol error: status line is invalid";
inline constexpr const char* SInvalidChunkSize = "Protocol error: chunk size '%s' is invalid";
inline constexpr const char* SInvalidContentLength = "Protocol error: content length '%s' is invalid";
inline constexpr const char* SInsecureRedirect = "Redirect from a secure to an insecure address is refused";
inline constexpr const char* SRequestTargetLineBreak = "The request target holds a line break";

// ---- Status codes

// The named statuses in alphabetical order of their names, then scUnknown.
enum TLqHttpStatusCode : uint8_t {
  scAccepted, scAlreadyReported, scBadGateway, scBadRequest, scConflict, scContinue, scCreated,
  scEarlyHints, scExpectationFailed, scFailedDependency, scForbidden, scFound, scGatewayTimeout, scGone,
  scHttpVersionNotSupported, scIMUsed, scInsufficientStorage, scInternalServerError, scLengthRequired,
  scLocked, scLoopDetected, scMethodNotAllowed, scMisdirectedRequest, scMovedPermanently,
  scMultipleChoices, scMultiStatus, scNetworkAuthenticationRequired, scNoContent,
  scNonAuthoritativeInformation, scNotAcceptable, scNotExtended, scNotFound, scNotImplemented,
  scNotModified, scOK, scPartialContent, scPaymentRequired, scPermanentRedirect, scPreconditionFailed,
  scPreconditionRequired, scProcessing, scProxyAuthenticationRequired, scRedirect, scRedirectKeepVerb,
  scRedirectMethod, scRequestedRangeNotSatisfiable, scRequestEntityTooLarge,
  scRequestHeaderFieldsTooLarge, scRequestTimeout, scRequestUriTooLong, scResetContent, scSeeOther,
  scServiceUnavailable, scSwitchingProtocols, scTemporaryRedirect, scTooManyRequests, scUnauthorized,
  scUnavailableForLegalReasons, scUnprocessableEntity, scUnsupportedMediaType, scUnused,
  scUpgradeRequired, scUseProxy, scVariantAlsoNegotiates,
  scUnknown,
};

using TLqHttpStatusCodes = std::bitset<scUnknown + 1>;

// The numeric code of a status; 0 for scUnknown.
int32_t StatusToStatusCode(TLqHttpStatusCode status);
// The first status (in member order) with that code, scUnknown when none:
// 302 is scFound, 303 scRedirectMethod, 307 scRedirectKeepVerb.
TLqHttpStatusCode StatusCodeToStatus(int32_t code);

// The HTTP client's error: the status (0 when the failure is not a status)
// and the body text of an error reply.
struct HttpException : TExceptionClass<HttpException, Exception, "HttpException"> {
  explicit HttpException(std::string msg) : TExceptionClass(std::move(msg)) {}
  HttpException(int32_t statusCode, std::string msg, std::string serverMessage = {})
      : TExceptionClass(std::move(msg)), StatusCode(statusCode), ServerMessage(std::move(serverMessage)) {}
  HttpException(TLqHttpStatusCode status, std::string msg)
      : TExceptionClass(std::move(msg)), StatusCode(StatusToStatusCode(status)) {}

  TLqHttpStatusCode GetStatus() const { return StatusCodeToStatus(StatusCode); }

  int32_t StatusCode = 0;
  std::string ServerMessage;
};

// The two operations of a COM sequential stream; results are 0 for success.
class ILqSequentialStream {
 public:
  virtual int32_t SeqRead(void* data, uint32_t count, uint32_t* done) = 0;
  virtual int32_t SeqWrite(const void* data, uint32_t count, uint32_t* written) = 0;

 protected:
  ~ILqSequentialStream() = default;
};

class TKxHttpWebRequest;
class TKxHttpWebResponse;

// ---- Response

// Called after every body read; setting cancel raises
// OperationCanceledException "Data reading canceled".
using TLqOnProgressEvent = std::function<void(TKxHttpWebResponse* sender, int64_t total, int64_t current,
                                              bool& cancel)>;

class TKxHttpWebResponse : public TPersistent, public ILqSequentialStream {
  KX_DECLARE_CLASS(TKxHttpWebResponse, TPersistent)

 public:
  // Error replies keep at most this much of their body as ServerMessage.
  static constexpr int32_t kMaxServerMessageSize = 65536;
  // Whole-body reads grow their buffer in these steps, keeping this much
  // room for each read.
  static constexpr int32_t kReadStep = 32768;
  static constexpr int32_t kReadRoom = 1024;

  TKxHttpWebResponse();
  // Reads away what is left of the body (errors ignored), then lets the
  // connection go (back to its pool, when it came from one).
  ~TKxHttpWebResponse() override;
  TKxHttpWebResponse(const TKxHttpWebResponse&) = delete;
  TKxHttpWebResponse& operator=(const TKxHttpWebResponse&) = delete;

  // Reads the status line and the header of a reply from the connection
  // (GetResponse calls it).  A line that is no HTTP status line raises
  // HttpException SUnknownProtocol or SInvalidStatusLine, a bad version
  // EConvertError, a Content-Length that frames the body but is no number
  // (or differing ones) SInvalidContentLength; a peer that closes raises
  // SocketException.
  void ReadResponse(TLqCancellationToken* token);
  // Up to count body bytes into buffer + offset (null buffer: dropped); 0 at
  // the end of the body.  A chunked read never returns bytes of two chunks.
  // A body that ends before its length or its chunk's end, the peer closing
  // or silent for the read time-out, raises HttpException
  // SInvalidMessageLength and closes the connection; a read broken by Abort
  // raises SocketException.
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  // The rest of the body decoded as UTF-8.
  std::string ReadAsString();
  // The rest of the body.
  void ReadAsBytes(TBytes& bytes);
  // The rest of the body written to stream; the byte count.
  int32_t ReadToStream(TStream* stream);
  // Whether more body may be read now, waiting up to timeoutMs for the
  // connection when the body has no length.
  bool WaitForData(int32_t timeoutMs);
  // The value of the first field of that name (ASCII case ignored); absent:
  // Exception SHeaderFieldNotFound.
  std::string GetResponseHeader(std::string_view name) const;
  // Empty when absent.
  std::string GetContentEncoding() const;
  std::string GetContentType() const;
  std::string GetServer() const;
  // "Last-Modified" as a date-time; 0 when absent or not a date.
  double GetLastModified() const;
  TLqHttpStatusCode GetStatus() const { return StatusCodeToStatus(StatusCode); }
  bool GetIsSecure();
  // Closes the transport; for another thread.
  void Abort();

  int32_t SeqRead(void* data, uint32_t count, uint32_t* done) override;
  // Not supported: written 0, result 1.
  int32_t SeqWrite(const void* data, uint32_t count, uint32_t* written) override;

  TLqSecureConnection* GetConnection() const { return FConnection.Get(); }

  // The parts of the first "Set-Cookie" field.
  std::vector<std::string> Cookies;
  // Header fields in arrival order, then trailer fields.
  TLqWebResponseHeaderCollection Headers{this};
  // The method of the request that produced the reply.
  TLqRequestMethod Method = rmGET;
  TLqVersion ProtocolVersion;
  std::string Location;
  // 0 before a reply is read.
  int32_t StatusCode = 0;
  std::string StatusDescription;
  // The address that produced the final reply.
  std::string ResponseUri;
  // "Retry-After" in seconds; 0 when absent or not a number.
  int32_t RetryAfter = 0;
  // Body length; -1: the body runs until the server closes.  Chunked: the
  // body offset where the current chunk ends.
  int64_t ContentLength = -1;
  // Body bytes read so far.
  int64_t Position = 0;
  // A chunked body is being decoded (false once its last chunk is read).
  bool IsChunked = false;
  TLqOnProgressEvent OnProgress;

 private:
  friend class TKxHttpWebRequest;
  friend class TLqHttpWebResponseHelper;

  int32_t ReadPlain(uint8_t* buffer, int32_t offset, int32_t count);
  void ReadChunkSize();
  void ReadTrailers();
  // Replies that never have a body, whatever their header says (HEAD, 1xx,
  // 204, 304, a CONNECT's 2xx).
  bool HasNoBody() const;
  // Fields the status and request method say the reply has no body for.
  void ApplyBodyRules();
  void ConsumeChunkEnd();
  void SkipBody();
  void CheckProgress();
  // Reads the rest of the body (at most limit bytes) into FReadBuffer.
  int32_t ReadWhole(int64_t limit);
  // The first count bytes of FReadBuffer decoded as UTF-8.
  std::string BufferText(int32_t count) const;
  void ReadHeaderLine(std::string& line, TLqCancellationToken* token);
  // The connection, or null when it is gone or closed.
  TLqSecureConnection* OpenConnection() const;

  TBytes FReadBuffer;
  TLqSecureConnectionRef FConnection;
};

// Raw access to a response's connection, without reference counting.
class TLqHttpWebResponseHelper {
 public:
  static TLqSecureConnection* GetConnection(const TKxHttpWebResponse& response) {
    return response.FConnection.Get();
  }
  // Replaces the held pointer without touching either count.
  static void SetConnection(TKxHttpWebResponse& response, TLqSecureConnection* connection);
};

// ---- Request

using TLqNotifyEvent = std::function<void(TKxHttpWebRequest* sender)>;
using TLqBeforeSendDataEvent =
    std::function<void(TKxHttpWebRequest* sender, int64_t offset, int64_t count, bool& cancel)>;
// Supplies the next chunk of a chunked body; count 0 ends it.  The bytes
// must stay valid until the next call.
using TLqOnGetNextChunkDataEvent =
    std::function<void(TKxHttpWebRequest* sender, const uint8_t*& buffer, int32_t& count)>;

class TKxHttpWebRequest : public TPersistent, public TLqWebRequestHeaderSource, public ILqSequentialStream {
  KX_DECLARE_CLASS(TKxHttpWebRequest, TPersistent)

 public:
  // The default port of a URL scheme (with its colon, ASCII case ignored);
  // 80 for a scheme the table lacks.
  static int32_t DefaultPort(std::string_view scheme);

  // requestUri without characters below 33 at either end.
  explicit TKxHttpWebRequest(std::string_view requestUri = {});
  // Drops the reference to the connection without closing it.
  ~TKxHttpWebRequest() override;
  TKxHttpWebRequest(const TKxHttpWebRequest&) = delete;
  TKxHttpWebRequest& operator=(const TKxHttpWebRequest&) = delete;

  // ---- Execution

  // Sends the request (following redirects and retries) and returns the
  // reply, whose body is read through it.  Raises HttpException for an
  // error status (its code, reason phrase and body text) and for a refused
  // request; SocketException for transport failures; EConvertError for a
  // port that is no number.  After a failure the request is fresh again and
  // StatusCode / StatusDescription tell the last status seen.
  std::unique_ptr<TKxHttpWebResponse> GetResponse(TLqCancellationToken* token = nullptr);
  // Closes the connection (a pooled one leaves its pool) and empties the
  // body buffer; the request can execute again.
  void Disconnect();
  // Closes the transport at once; for another thread.
  void Abort();
  bool GetIsSecure();
  bool IsExecuted() const { return static_cast<bool>(FSecureConnection); }
  // Stored data keeps the items of Headers as "HeadersText": their
  // name=value lines (written only when there are any), read back in place
  // of the present items; a protected name among them raises as adding it
  // does.
  void DefineProperties(TFiler& filer) override;
  TLqHttpStatusCode GetStatus() const { return StatusCodeToStatus(StatusCode); }

  // ---- Body buffer (all refuse while SendChunked is on)

  void WriteBuffer(const uint8_t* buffer, int32_t offset, int32_t count);
  void WriteBuffer(const TBytes& bytes);
  // Replaces the buffer with the rest of stream from its position.
  void LoadFromStream(TStream& stream);
  // Appends name=value pairs joined by "&", each side form-encoded with
  // encoding (null: UTF-8); a line without "=" is encoded whole.
  void WriteFormData(const std::vector<std::string>& fields, const Encoding* encoding = nullptr);
  // The buffer, cut to ContentLength when that is given and smaller.
  TBytes GetContent() const;
  int32_t SeqRead(void* data, uint32_t count, uint32_t* done) override;
  int32_t SeqWrite(const void* data, uint32_t count, uint32_t* written) override;

  // ---- Properties.  Every setter raises HttpException SRequestExecuted
  // while the request is executed.  Object-valued properties are owned;
  // their setters copy the given object.

  void SetAccept(std::string value) { Set(FAccept, std::move(value)); }
  TLqRequestCachePolicy& CachePolicy() { return FCachePolicy; }
  void SetCachePolicy(const TLqRequestCachePolicy& value) { SetCopy(FCachePolicy, value); }
  void SetConnection(std::string value) { Set(FConnection, std::move(value)); }
  const std::string& GetConnectionGroupName() const { return FConnectionGroupName; }
  void SetConnectionGroupName(std::string value) { Set(FConnectionGroupName, std::move(value)); }
  void SetContentLength(int64_t value) { Set(FContentLength, value); }
  std::vector<std::string>& Cookies() { return FCookies; }
  void SetCookies(std::vector<std::string> value) { Set(FCookies, std::move(value)); }
  TLqNetworkCredential& Credentials() { return FCredentials; }
  void SetCredentials(const TLqNetworkCredential& value) { SetCopy(FCredentials, value); }
  void SetDate(double value) { Set(FDate, value); }
  void SetExpect(std::string value) { Set(FExpect, std::move(value)); }
  void SetFrom(std::string value) { Set(FFrom, std::move(value)); }
  TLqWebRequestHeaderCollection& Headers() { return FHeaders; }
  const TLqWebRequestHeaderCollection& Headers() const { return FHeaders; }
  void SetHeaders(const TLqWebRequestHeaderCollection& value) { SetCopy(FHeaders, value); }
  void SetHost(std::string value) { Set(FHost, std::move(value)); }
  void SetIfModifiedSince(double value) { Set(FIfModifiedSince, value); }
  void SetKeepAlive(bool value);
  void SetMethod(TLqRequestMethod value) { Set(FMethod, value); }
  TLqVersion& ProtocolVersion() { return FProtocolVersion; }
  void SetProtocolVersion(const TLqVersion& value) { SetCopy(FProtocolVersion, value); }
  TLqWebProxy& Proxy() { return FProxy; }
  void SetProxy(const TLqWebProxy& value) { SetCopy(FProxy, value); }
  void SetRange(std::string value) { Set(FRange, std::move(value)); }
  int32_t GetReadWriteTimeout() const { return FReadWriteTimeout; }
  void SetReadWriteTimeout(int32_t value);
  void SetReferer(std::string value) { Set(FReferer, std::move(value)); }
  const std::string& GetRequestUri() const { return FRequestUri; }
  // Trimmed as by the constructor; the address requested becomes it.
  void SetRequestUri(std::string_view value);
  void SetTransferEncoding(std::string value);
  void SetUpgrade(std::string value) { Set(FUpgrade, std::move(value)); }
  void SetUserAgent(std::string value) { Set(FUserAgent, std::move(value)); }
  TIPVersion GetIPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value) { Set(FIPVersion, value); }
  int32_t GetMaximumAutomaticRedirections() const { return FMaximumAutomaticRedirections; }
  void SetMaximumAutomaticRedirections(int32_t value) { Set(FMaximumAutomaticRedirections, value); }
  int32_t GetMaximumAutomaticReconnections() const { return FMaximumAutomaticReconnections; }
  void SetMaximumAutomaticReconnections(int32_t value) { Set(FMaximumAutomaticReconnections, value); }
  void SetSendChunked(bool value);
  int32_t GetSendBlockSize() const { return FSendBlockSize; }
  void SetSendBlockSize(int32_t value) { Set(FSendBlockSize, value); }
  TSSLOptions& SSLOptions() { return FSSLOptions; }
  void SetSSLOptions(const TSSLOptions& value) { SetCopy(FSSLOptions, value); }
  // Called after the request is written (before its reply is read), and
  // once more when GetResponse ends.
  void SetOnConnected(TLqNotifyEvent value) { Set(FOnConnected, std::move(value)); }
  // Called on a 401 reply; the reply is then the result.
  void SetOnAuthenticationNeeded(TLqNotifyEvent value) { Set(FOnAuthenticationNeeded, std::move(value)); }
  void SetBeforeSendRequest(TLqNotifyEvent value) { Set(FBeforeSendRequest, std::move(value)); }
  void SetAfterSendRequest(TLqNotifyEvent value) { Set(FAfterSendRequest, std::move(value)); }
  void SetAfterRetrieveHeaders(TLqNotifyEvent value) { Set(FAfterRetrieveHeaders, std::move(value)); }
  void SetBeforeSendData(TLqBeforeSendDataEvent value) { Set(FBeforeSendData, std::move(value)); }
  // Source of a chunked body (not owned).
  TStream* GetRequestStream() const { return FRequestStream; }
  void SetRequestStream(TStream* value) { Set(FRequestStream, value); }
  // Source of a chunked body when RequestStream is none.
  TLqOnGetNextChunkDataEvent OnGetNextChunkData;
  // Error statuses GetResponse returns instead of raising.
  const TLqHttpStatusCodes& GetAllowedStatusCodes() const { return FAllowedStatusCodes; }
  void SetAllowedStatusCodes(const TLqHttpStatusCodes& value) { Set(FAllowedStatusCodes, value); }
  // Needed for secure URLs; not owned.
  TKxIOHandler* IOHandler = nullptr;
  // Status and reason phrase (or the error message) of the last failed
  // GetResponse.
  int32_t StatusCode = 0;
  std::string StatusDescription;

  // ---- TLqWebRequestHeaderSource: the properties the header block is
  // written from.

  const std::string& GetHost() const override { return FHost; }
  // The host of the address requested now, bracketed when it is an IPv6
  // address, its port text and port.
  const std::string& GetUrlHost() const override { return FUrlHostText; }
  const std::string& GetUrlPortText() const override { return FUrlPortText; }
  int32_t GetUrlPort() const override { return FPort; }
  const TLqWebProxy& GetProxy() const override { return FProxy; }
  bool GetKeepAlive() const override { return FKeepAlive; }
  TLqRequestMethod GetMethod() const override { return FMethod; }
  TLqRequestMethod GetSavedMethod() const override { return FSavedMethod; }
  const TLqRequestCachePolicy& GetCachePolicy() const override { return FCachePolicy; }
  const TLqNetworkCredential& GetCredentials() const override { return FCredentials; }
  const std::string& GetUpgrade() const override { return FUpgrade; }
  // Makes the keep-alive or close token of Connection follow KeepAlive.
  void UpdateConnectionHeader() override;
  const std::string& GetConnection() const override { return FConnection; }
  double GetDate() const override { return FDate; }
  double GetIfModifiedSince() const override { return FIfModifiedSince; }
  const std::string& GetTransferEncoding() const override { return FTransferEncoding; }
  const std::string& GetAccept() const override { return FAccept; }
  const std::string& GetExpect() const override { return FExpect; }
  const std::string& GetFrom() const override { return FFrom; }
  const std::string& GetRange() const override { return FRange; }
  const std::string& GetReferer() const override { return FReferer; }
  const std::vector<std::string>& GetCookies() const override { return FCookies; }
  const std::string& GetContentType() const override { return FContentType; }
  void SetContentType(std::string value) { Set(FContentType, std::move(value)); }
  int64_t GetContentLength() const override { return FContentLength; }
  bool GetSendChunked() const override { return FSendChunked; }
  const std::string& GetUserAgent() const override { return FUserAgent; }

  // The address requested now: RequestUri, replaced by redirects.
  const std::string& GetAddress() const { return FAddress; }

 private:
  // Raises HttpException SRequestExecuted while executed.
  void CheckNotExecuted() const;
  template <class T, class V>
  void Set(T& field, V&& value) {
    CheckNotExecuted();
    field = std::forward<V>(value);
  }
  template <class T>
  void SetCopy(T& field, const T& value) {
    CheckNotExecuted();
    field.Assign(&value);
  }
  void CheckBufferWritable() const;
  void CheckRequest() const;
  // Splits FAddress into the URL parts and the port.
  void SplitAddress();
  // The address a Location value names, relative to FAddress.
  std::string ResolveLocation(const std::string& location) const;
  // Follows a 3xx reply: the new address, with the redirect safety rules.
  void FollowRedirect(TKxHttpWebResponse& response);
  void OpenConnection(bool pooled, bool secure, TKxHttpWebResponse& response);
  void WriteRequest(TLqCancellationToken* token);
  void SendContent(TLqCancellationToken* token);
  void SendBlock(const uint8_t* data, int32_t count, TLqCancellationToken* token);
  // Closes and drops the connection held (the response's reference
  // aside).
  void DropConnection(bool close);
  TLqSecureConnection& HeldConnection() const { return *FSecureConnection; }

  std::string FAccept;
  TLqRequestCachePolicy FCachePolicy;
  std::string FConnection;
  std::string FConnectionGroupName;
  int64_t FContentLength = -1;
  std::string FContentType;
  std::vector<std::string> FCookies;
  TLqNetworkCredential FCredentials;
  double FDate = 0;
  std::string FExpect;
  std::string FFrom;
  TLqWebRequestHeaderCollection FHeaders{*this};
  std::string FHost;
  double FIfModifiedSince = 0;
  bool FKeepAlive = true;
  TLqRequestMethod FMethod = rmGET;
  TLqVersion FProtocolVersion{1, 1};
  TLqWebProxy FProxy;
  std::string FRange;
  int32_t FReadWriteTimeout = 15;
  std::string FReferer;
  std::string FRequestUri;
  std::string FTransferEncoding;
  std::string FUpgrade;
  std::string FUserAgent;
  TIPVersion FIPVersion = ivIPv4;
  int32_t FMaximumAutomaticRedirections = 50;
  int32_t FMaximumAutomaticReconnections = 10;
  bool FSendChunked = false;
  int32_t FSendBlockSize = 16384;
  TLqNotifyEvent FOnConnected;
  TLqNotifyEvent FOnAuthenticationNeeded;
  TLqNotifyEvent FBeforeSendRequest;
  TLqNotifyEvent FAfterSendRequest;
  TLqNotifyEvent FAfterRetrieveHeaders;
  TLqBeforeSendDataEvent FBeforeSendData;
  TSSLOptions FSSLOptions;
  TStream* FRequestStream = nullptr;
  TLqHttpStatusCodes FAllowedStatusCodes;

  std::string FAddress;
  std::string FScheme, FUrlHost, FUrlHostText, FUrlPortText, FPath, FDocument, FParams, FQuery, FFragment;
  int32_t FPort = 0;
  TLqRequestMethod FSavedMethod = rmGET;
  int64_t FBytesSent = 0;
  TBytes FContentBuffer;
  // Guards FSecureConnection against Abort from another thread.
  mutable std::mutex FConnectionLock;
  TLqSecureConnectionRef FSecureConnection;
};

}  // namespace kx
