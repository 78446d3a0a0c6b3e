// The HTTP tunnel transport: a byte stream carried by HTTP requests to a
// script on a web server, for networks where only web traffic leaves.
//
// The script (its URL is the Url of the HTTP options) opens the real TCP
// connection to host:port on the client's behalf and relays bytes.  Each
// transport operation is one HTTP request naming its action by a letter in
// the query parameter "a":
//   c  connect   GET  ?a=c&s=<host>&p=<port>&id=<identifier>&port=0
//                     may stay open; the client drops it once the
//                     transfer action has answered
//   t  transfer  GET  ?a=t&s=<host>&p=<port>&id=<identifier>&port=0
//                     reply "OK:" <script port> LF <idle time-out, s> LF
//   r  read      GET  ?a=r&port=<script port>   reply "OK:" <bytes>
//   w  write     POST ?a=w&port=<script port>   body: the bytes, at most
//                     2 MiB per request; reply "OK:"
//   s  status    GET  ?a=s&port=<script port>   "OK:" when data waits
//   l  keep-alive GET ?a=l&port=<script port>   reply "OK:"
//   x  disconnect GET ?a=x&port=<script port>
// Every reply but those of c and s begins with "OK:" or "ER:" and an error
// text.  Query values are form-encoded; the identifier is two numbers from
// the OS entropy source.  The requests go through the HTTP client
// (KxHttp.h), so HTTPS script URLs (through the I/O handler), web proxies
// and HTTP authentication come from there.
//
// Threads: Connect starts a connector thread per attempt for the long
// connect request and polls the transfer action until the script answers;
// once connected, a timer thread sends a keep-alive whenever the transport
// has been silent for the keep-alive interval, which is set from the
// script's idle time-out so that the session never lapses.  A keep-alive
// failure is raised by the next read, write or transfer request.  The
// caller's thread owns the transport; the timer thread shares only the
// pending error (under a lock), the time of the last activity and the
// closed flag.  Close may also come from the timer thread when a keep-alive
// reply is bad; the owner frees what is left at its next Close, Connect or
// destruction.
//
// Failures: Connect raises HttpException; reads and writes return a count
// and leave the error text in LastErrorText; a status wait raises when the
// script's reply is too short or status requests have failed for the
// receive time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/KxSync.h"
#include "net/KxHttp.h"
#include "net/KxVio.h"

namespace kx {

inline constexpr const char* SCannotEstablishConnection = "Cannot establish HTTP connection";
inline constexpr const char* SInvalidHttpResponse = "Invalid HTTP script response on connection";
inline constexpr const char* SInvalidScriptResponse = "Invalid script response. Failed to read success flag";
inline constexpr const char* SScriptReportedError = "HTTP script reported error";
inline constexpr const char* SUnknownScriptError = "HTTP script unknown error: ";

// Calls OnTimer after each Interval of silence since the last Touch, until
// destroyed; runs at once on a thread of its own.
class TTimerThread {
 public:
  static constexpr size_t kStackSize = 4194304;

  using TOnTimer = std::function<void(TTimerThread* sender)>;

  TTimerThread(int32_t intervalMs, TOnTimer onTimer);
  // Requests termination, wakes the thread and waits for it.
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  // Restarts the silence.
  void Touch();
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // The timer whose thread is the calling one, or null.
  static TTimerThread* Current();

 private:
  void Execute();

  const int32_t FInterval;
  TOnTimer FOnTimer;
  std::atomic<uint32_t> FLastActivity;
  std::atomic<bool> FTerminated{false};
  TEvent FStopEvent{true, false};
  std::unique_ptr<TThread> FThread;
};

// Runs run on a thread of its own at once; the destructor calls onDestroy
// (which should make run end) and waits for the thread.
class THttpConnector {
 public:
  static constexpr size_t kStackSize = 4194304;

  THttpConnector(std::function<void()> run, std::function<void()> onDestroy);
  ~THttpConnector();
  THttpConnector(const THttpConnector&) = delete;
  THttpConnector& operator=(const THttpConnector&) = delete;

  bool Finished() const { return FFinished.load(std::memory_order_acquire); }

 private:
  std::function<void()> FRun;
  std::function<void()> FOnDestroy;
  std::atomic<bool> FFinished{false};
  std::unique_ptr<TThread> FThread;
};

class TKxVioHttp : public TKxVio {
  KX_DECLARE_CLASS(TKxVioHttp, TKxVio)

 public:
  // Bytes per write request at most (2 MiB).
  static constexpr int32_t kMaxPostSize = 2097152;
  // Read/write time-outs (seconds) of the disconnect, status and keep-alive
  // actions.
  static constexpr int32_t kDisconnectTimeout = 1;
  static constexpr int32_t kStatusTimeout = 15;
  static constexpr int32_t kKeepAliveTimeout = 30;
  // Connect attempts before Connect gives up.
  static constexpr int32_t kConnectAttempts = 3;

  // ioHandler (not owned, may be null for plain HTTP) serves HTTPS; the
  // option objects (may be null) are copied.  Created closed.
  TKxVioHttp(TKxIOHandler* ioHandler, const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
             const std::string& host, int32_t port, TIPVersion ipVersion);
  // Closes (telling the script), then frees the connect request.
  ~TKxVioHttp() override;

  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t value) override { FConnectionTimeout = value; }
  // Stored and returned only.
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t value) override { FSendTimeout = value; }
  int32_t GetReceiveTimeout() override { return FReceiveTimeout.load(std::memory_order_relaxed); }
  void SetReceiveTimeout(int32_t value) override { FReceiveTimeout.store(value, std::memory_order_relaxed); }
  bool GetConnected() override { return !FTunnelClosed.load(std::memory_order_acquire); }
  // Opens the session: up to three attempts, each bounded by the connection
  // time-out; failure raises HttpException SCannotEstablishConnection (with
  // the last error after ": ").
  void Connect() override;
  // Tells the script (errors ignored) and closes; once only.
  void Close() override;
  // One read request (or the rest of a stored reply): the bytes got, 0
  // when closed or on failure (LastErrorText set).
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  // Write requests of at most kMaxPostSize bytes: the bytes the script
  // accepted; a failure stops with LastErrorText set.
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override {
    return WriteNoWait(buffer, offset, count);
  }
  // 0: whether a reply with bytes left is stored, without a request.
  // Otherwise asks the script until data waits (true), timeoutMs passes
  // (false; a negative one has no limit) or the tunnel closes (true, so that
  // a reader sees the end).  A too-short reply raises HttpException; status
  // requests failing for ReceiveTimeout seconds (30 when not positive)
  // raise the last failure.
  bool WaitForDataInternal(int32_t timeoutMs) override;

  TIPVersion GetIPVersion() const { return FIPVersion; }
  // Refused with SocketException SCannotChangeTcpVersion while connected.
  void SetIPVersion(TIPVersion value);

  const std::string& GetScriptUrl() const { return FScriptUrl; }
  const std::string& GetTransferUrl() const { return FTransferUrl; }
  const std::string& GetConnectUrl() const { return FConnectUrl; }
  const std::string& GetConnectionId() const { return FConnectionId; }
  int32_t GetScriptPort() const { return FScriptPort; }
  int32_t GetKeepAliveInterval() const { return FKeepAliveInterval; }

  // Reads a transfer reply after its "OK:": sets ScriptPort and the
  // keep-alive interval or raises HttpException SInvalidHttpResponse.
  void ParseConnectReply(TKxHttpWebResponse& response);

 private:
  // A request for an action; for c and t url already holds the query.
  std::unique_ptr<TKxHttpWebRequest> CreateRequest(const std::string& url, char letter);
  // A GET of the action, its reply checked; timeoutSeconds >= 0 replaces
  // the request's read/write time-out.
  std::unique_ptr<TKxHttpWebResponse> SendRequest(const std::string& url, char letter, bool checkPending,
                                                  int32_t timeoutSeconds);
  // Consumes "OK:" or raises (closing the tunnel first).
  void CheckScriptResponse(TKxHttpWebResponse& response);
  void PostChunk(const uint8_t* buffer, int32_t offset, int32_t count);
  void SendConnectRequest();
  void AbortConnectRequest();
  void KeepAlive(TTimerThread* sender);
  void RaisePendingError();
  void TouchTimer();
  // Frees the pending error, the timer and a stored reply (owner's thread).
  void ReleaseOwnedState();

  TKxIOHandler* FIOHandler;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  std::string FScriptUrl;
  std::string FConnectUrl;
  std::string FTransferUrl;
  std::string FConnectionId;
  int32_t FScriptPort = 0;
  std::atomic<bool> FTunnelClosed{true};
  std::unique_ptr<TKxHttpWebRequest> FConnectRequest;
  std::unique_ptr<TKxHttpWebResponse> FStoredResponse;
  int32_t FConnectionTimeout = 30;
  int32_t FSendTimeout = 0;
  // Read by the timer thread's requests too.
  std::atomic<int32_t> FReceiveTimeout{30};
  int32_t FKeepAliveInterval = 0;
  std::mutex FRequestLock;
  std::unique_ptr<Exception> FPendingError;
  TIPVersion FIPVersion;
  TEvent FConnectedEvent{true, false};
  std::unique_ptr<TTimerThread> FTimer;
};

}  // namespace kx
