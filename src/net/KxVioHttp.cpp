/*
 * Carries a byte stream over separate HTTP requests, each built afresh except the long connect
 * request, which is kept and reused. Connect runs that request on a helper thread while its own
 * thread polls for the session's port and idle time-out; reads, writes and status waits then
 * address the session by that port. A timer thread fills silent periods with keep-alives and hands
 * a failure to the owner through one locked slot. The closed flag gates all of this: Connect
 * clears it just before starting the timer, and the first Close to set it is the one that tells
 * the script.
 */
#include "net/KxVioHttp.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "core/KxTime.h"
#include "net/KxVioSocket.h"

namespace kx {

namespace {

// Set for as long as Execute runs on this thread. Close uses it to detect that it was reached from
// a keep-alive, where joining the timer would mean a thread waiting for itself.
thread_local TTimerThread* tCurrentTimer = nullptr;

// Pause between failed status or transfer requests, so that a script that
// fails at once is not asked in a tight loop.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

uint32_t SystemRandom32() {
  uint32_t value = 0;
  auto* out = reinterpret_cast<uint8_t*>(&value);
  size_t left = sizeof value;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until all
  // four are filled.
  while (left > 0) {
    const ssize_t got = getrandom(out, left, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception("Cannot read the system's random source");
    }
    out += got;
    left -= static_cast<size_t>(got);
  }
  return value;
}

// Two numbers in [0, 999999] joined by "_".
std::string NewConnectionId() {
  constexpr uint32_t kRange = 1000000;
  // The numbers are not padded: 42 and 7 give "42_7".
  return IntToStr(SystemRandom32() % kRange) + "_" + IntToStr(SystemRandom32() % kRange);
}

std::string QueryValue(std::string_view text) { return TLqHttpParser::UrlEncode(AnsiString(std::string(text))); }

// Reads until count bytes, the end of the body or a read that brings
// nothing.
int32_t ReadUpTo(TKxHttpWebResponse& response, uint8_t* buffer, int32_t count) {
  int32_t got = 0;
  while (got < count) {
    const int32_t n = response.Read(buffer, got, count - got);
    // Zero and negative results both end the loop, so callers detect a short body by comparing the
    // returned count with what they need.
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// Keeps the low 32 bits of the millisecond count, which wrap after about 49.7 days, so two values
// must be compared by their interval and not by size.
uint32_t Now32() { return static_cast<uint32_t>(GetTickCountMs()); }

// A copy of a keep-alive failure that the owner's next request raises.
std::unique_ptr<Exception> CopyFailure(const std::exception_ptr& failure) {
  // Rethrowing lets the catch clauses choose by type: socket and HTTP failures are cloned and keep
  // their type, while others are reduced to their text.
  try {
    std::rethrow_exception(failure);
  } catch (const SocketException& e) {
    return e.Clone();
  } catch (const HttpException& e) {
    return e.Clone();
  } catch (const std::exception& e) {
    return std::make_unique<Exception>(e.what());
  } catch (...) {
    return std::make_unique<Exception>(SVioError);
  }
}

}  // namespace

// ---- TTimerThread

TTimerThread::TTimerThread(int32_t intervalMs, TOnTimer onTimer)
    : FInterval(std::max(intervalMs, 1)), FOnTimer(std::move(onTimer)), FLastActivity(Now32()) {
  // Started in the constructor body, when every other member exists, because Execute uses the
  // interval, the activity time and the stop event at once.
  FThread = std::make_unique<TThread>([this] { Execute(); }, kStackSize);
}

TTimerThread::~TTimerThread() {
  Terminate();
  FThread->Join();
}

void TTimerThread::Touch() { FLastActivity.store(Now32(), std::memory_order_release); }

void TTimerThread::Terminate() {
  // The flag is set before the event, so a thread woken by the event finds it already true and
  // leaves both loops.
  FTerminated.store(true, std::memory_order_release);
  FStopEvent.SetEvent();
}

TTimerThread* TTimerThread::Current() { return tCurrentTimer; }

void TTimerThread::Execute() {
  tCurrentTimer = this;
  // Silence is checked in steps of a tenth of the interval, and the callback runs up to one step
  // early rather than late. With 30000 ms the step is 3000, so it fires once 27000 ms have been
  // silent.
  const int32_t step = std::max(FInterval / 10, 1);
  while (!Terminated()) {
    while (!Terminated()) {
      const uint32_t silent = GetTickInterval(FLastActivity.load(std::memory_order_acquire), Now32());
      if (static_cast<int64_t>(silent) + step >= FInterval) break;
      FStopEvent.WaitFor(step);
    }
    if (Terminated()) break;
    try {
      // The callback has to call Touch itself, as KeepAlive does; otherwise the silence would
      // still count as expired and the next pass would fire at once.
      FOnTimer(this);
    } catch (...) {
      // The callback records its own failures.
    }
  }
  tCurrentTimer = nullptr;
}

// ---- THttpConnector

THttpConnector::THttpConnector(std::function<void()> run, std::function<void()> onDestroy)
    : FRun(std::move(run)), FOnDestroy(std::move(onDestroy)) {
  FThread = std::make_unique<TThread>(
      [this] {
        try {
          FRun();
        } catch (...) {
          // The owner learns the outcome from the request itself.
        }
        // Set whether FRun returned or threw, so Finished means only that the run is over, not
        // that it succeeded.
        FFinished.store(true, std::memory_order_release);
      },
      kStackSize);
}

THttpConnector::~THttpConnector() {
  try {
    // Must come before Join: the connect request may stay open for long, and this call is what
    // makes FRun return.
    if (FOnDestroy) FOnDestroy();
  } catch (...) {
  }
  FThread->Join();
}

// ---- TKxVioHttp

TKxVioHttp::TKxVioHttp(TKxIOHandler* ioHandler, const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                       const std::string& host, int32_t port, TIPVersion ipVersion)
    : FIOHandler(ioHandler), FIPVersion(ipVersion) {
  if (httpOptions) FHttpOptions.Assign(httpOptions);
  if (proxyOptions) FProxyOptions.Assign(proxyOptions);
  FConnectionId = NewConnectionId();

  FScriptUrl = TrimText(FHttpOptions.Url);
  // A URL ending in "/tunnel" becomes "/tunnel/", while one ending in ".php" stays as it is, so
  // that "?a=..." can be appended directly.
  if (!FScriptUrl.ends_with('/') && !FScriptUrl.ends_with(".php")) FScriptUrl += '/';

  // FScriptPort is still 0 here, so both URLs carry port=0 for good; ParseConnectReply changes the
  // field later but not these strings.
  const std::string query = "s=" + QueryValue(host) + "&p=" + QueryValue(IntToStr(port)) + "&id=" +
                            QueryValue(FConnectionId) + "&port=" + IntToStr(FScriptPort);
  FConnectUrl = FScriptUrl + "?a=c&" + query;
  FTransferUrl = FScriptUrl + "?a=t&" + query;
  // This one request object serves every attempt of every Connect, which is why Connect sets its
  // IP version again.
  FConnectRequest = CreateRequest(FConnectUrl, 'c');
  FConnectRequest->SetOnConnected([this](TKxHttpWebRequest*) { FConnectedEvent.SetEvent(); });
}

TKxVioHttp::~TKxVioHttp() {
  CloseQuietly();
  // Joins the timer thread while the members its requests use still exist.
  ReleaseOwnedState();
  FConnectRequest.reset();
}

std::unique_ptr<TKxHttpWebRequest> TKxVioHttp::CreateRequest(const std::string& url, char letter) {
  // Actions other than c and t get their query here from the current script port: with port 41000,
  // a read ends in "?a=r&port=41000".
  const std::string address =
      letter == 'c' || letter == 't' ? url : url + "?a=" + letter + "&port=" + IntToStr(FScriptPort);
  auto request = std::make_unique<TKxHttpWebRequest>(address);
  request->IOHandler = FIOHandler;
  TSSLOptions& ssl = request->SSLOptions();
  ssl.IgnoreServerCertificateValidity = FHttpOptions.TrustServerCertificate;
  ssl.IgnoreServerCertificateConstraints = FHttpOptions.TrustServerCertificate;
  ssl.TrustServerCertificate = FHttpOptions.TrustServerCertificate;
  request->SetIPVersion(FIPVersion);
  request->SetReadWriteTimeout(GetReceiveTimeout());
  request->SetContentType("application/octet-stream");
  // Reads, status checks and keep-alives repeat the same URL, so a cached reply would return old
  // bytes or an old state.
  request->CachePolicy().Level = clNoCacheNoStore;
  request->Credentials().UserName = FHttpOptions.Username;
  request->Credentials().Password = FHttpOptions.Password;
  TLqWebProxy& proxy = request->Proxy();
  proxy.Address = FProxyOptions.Hostname;
  proxy.Port = FProxyOptions.Port;
  proxy.Credentials().UserName = FProxyOptions.Username;
  proxy.Credentials().Password = FProxyOptions.Password;
  return request;
}

std::unique_ptr<TKxHttpWebResponse> TKxVioHttp::SendRequest(const std::string& url, char letter, bool checkPending,
                                                            int32_t timeoutSeconds) {
  // Close and KeepAlive pass false: the first must reach the script despite an earlier failure,
  // and the second must not consume an error meant for the owner.
  if (checkPending) RaisePendingError();
  std::unique_ptr<TKxHttpWebResponse> response;
  {
    // The request is destroyed at the end of this block, before the reply is read, so the reply
    // has to outlive it.
    std::unique_ptr<TKxHttpWebRequest> request = CreateRequest(url, letter);
    if (timeoutSeconds >= 0) request->SetReadWriteTimeout(timeoutSeconds);
    request->SetMethod(rmGET);
    response = request->GetResponse();
  }
  // Takes the three flag bytes off the reply, so the caller's first read starts at the payload.
  CheckScriptResponse(*response);
  return response;
}

void TKxVioHttp::CheckScriptResponse(TKxHttpWebResponse& response) {
  try {
    uint8_t flag[3];
    if (ReadUpTo(response, flag, 3) < 3) throw HttpException(SInvalidScriptResponse);
    const std::string_view flagText(reinterpret_cast<const char*>(flag), 3);
    if (flagText == "OK:") return;
    constexpr int32_t kMaxErrorText = 1024;
    uint8_t text[kMaxErrorText];
    const int32_t n = ReadUpTo(response, text, kMaxErrorText);
    std::string message(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
    // The flag bytes are already consumed, so they are put back in front of the text: a page
    // starting with "<html>" is reported as "<ht" followed by "ml>" and the rest, up to 1024 bytes
    // after the flag.
    if (flagText != "ER:") message = SUnknownScriptError + std::string(flagText) + message;
    throw HttpException(message.empty() ? std::string(SScriptReportedError) : message);
  } catch (...) {
    try {
      // Close may send a disconnect whose own reply fails and leads back here. That ends after one
      // level, because the closed flag is already set and the inner Close sends nothing.
      Close();
    } catch (...) {
    }
    throw;
  }
}

void TKxVioHttp::ParseConnectReply(TKxHttpWebResponse& response) {
  uint8_t bytes[64];
  const int32_t n = ReadUpTo(response, bytes, sizeof bytes);
  // The shortest valid reply is four bytes, such as "1", LF, "2", LF. Both line feeds must lie
  // within the first 64 bytes.
  if (n < 4) throw HttpException(SInvalidHttpResponse);
  const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  const size_t first = text.find('\n', 1);
  if (first == std::string_view::npos) throw HttpException(SInvalidHttpResponse);
  const size_t second = text.find('\n', first + 1);
  if (second == std::string_view::npos) throw HttpException(SInvalidHttpResponse);
  int32_t scriptPort;
  int32_t interval;
  if (!TryStrToInt(TrimText(text.substr(0, first)), scriptPort) ||
      !TryStrToInt(TrimText(text.substr(first + 1, second - first - 1)), interval))
    throw HttpException(SInvalidHttpResponse);
  // From here on, every read, write, status, keep-alive and disconnect request carries this port.
  FScriptPort = scriptPort;
  // Keep-alives come early enough that the script's idle time-out never
  // passes, with the receive time-out (7 s without one) as the margin.
  const int64_t receiveTimeout = GetReceiveTimeout();
  const int64_t margin = receiveTimeout > 0 ? receiveTimeout : 7;
  int64_t seconds = interval;
  // With a 30 s receive time-out, an idle time-out of 100 s gives 70 s, and 60 s, not being above
  // twice the margin, is halved to 30 s. The halves meet smoothly: with margin 7, 15 gives 8 and
  // 14 gives 7.
  if (seconds > 2 * margin)
    seconds -= margin;
  else
    seconds /= 2;
  // An idle time-out of 1 s halves to 0, and zero or negative values may also arrive; all become
  // one second.
  if (seconds <= 0) seconds = 1;
  FKeepAliveInterval = static_cast<int32_t>(std::min<int64_t>(seconds * 1000, std::numeric_limits<int32_t>::max()));
}

void TKxVioHttp::SendConnectRequest() {
  try {
    // Runs on the connector's thread. Without a positive connection time-out the request keeps its
    // own, or gets 30 s if it has none, so it cannot hang without limit.
    if (FConnectionTimeout > 0)
      FConnectRequest->SetReadWriteTimeout(FConnectionTimeout);
    else if (FConnectRequest->GetReadWriteTimeout() <= 0)
      FConnectRequest->SetReadWriteTimeout(30);
    FConnectRequest->SetMethod(rmGET);
    FConnectRequest->GetResponse().reset();
  } catch (...) {
    // Reported through the request's status.
  }
  try {
    // The same object is used by the next attempt, so its connection is dropped here.
    FConnectRequest->Disconnect();
  } catch (...) {
  }
  // Whatever happened, the attempt must not wait for ever.
  FConnectedEvent.SetEvent();
}

// Called from the connector's destructor on Connect's thread while SendConnectRequest may still be
// waiting for its response on the other.
void TKxVioHttp::AbortConnectRequest() { FConnectRequest->Abort(); }

void TKxVioHttp::Connect() {
  TKxVio::TryConnect();
  LastErrorText.clear();
  const int64_t limitMs = FConnectionTimeout > 0
                              ? std::min<int64_t>(static_cast<int64_t>(FConnectionTimeout) * 1000,
                                                  std::numeric_limits<int32_t>::max())
                              : 0;
  FConnectRequest->SetIPVersion(FIPVersion);
  bool connected = false;
  try {
    for (int32_t attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
      // Must precede the connector, whose thread may set the event at once; a reset after that
      // would lose the signal and leave the wait below without an end.
      FConnectedEvent.ResetEvent();
      const uint64_t start = GetTickCountMs();
      // Lives for one attempt. However the block is left, its destructor aborts the connect
      // request and joins the thread, so two attempts never use FConnectRequest together.
      THttpConnector connector([this] { SendConnectRequest(); }, [this] { AbortConnectRequest(); });
      FConnectedEvent.WaitFor(-1);
      for (;;) {
        // Checked only between transfer requests, so an attempt can exceed the limit by the length
        // of one request. With no limit, the attempt ends on success or when the connector
        // finishes.
        if (limitMs > 0 && static_cast<int64_t>(GetTickCountMs() - start) >= limitMs) break;
        try {
          std::unique_ptr<TKxHttpWebResponse> reply =
              SendRequest(FTransferUrl, 't', true, std::max(FConnectionTimeout, 1));
          ParseConnectReply(*reply);
          connected = true;
          break;
        } catch (...) {
          // The script may not know the session yet: ask again.
        }
        // Once the connect request is over, more polling in this attempt is pointless. The test
        // follows a transfer request, so each attempt whose limit has not run out asks at least
        // once.
        if (connector.Finished()) {
          LastErrorText = FConnectRequest->GetStatus() == scOK ? std::string() : FConnectRequest->StatusDescription;
          break;
        }
        std::this_thread::sleep_for(kRetryPause);
      }
    }
  } catch (const std::exception& e) {
    LastErrorText = e.what();
    throw;
  }
  if (!connected) {
    std::string text = SCannotEstablishConnection;
    if (!LastErrorText.empty()) text += ": " + LastErrorText;
    LastErrorText = text;
    throw HttpException(text);
  }
  // A failed reply during the attempts closed the base as well.
  TKxVio::TryConnect();
  // Joins a timer left from an earlier session before the flag is cleared, so the old one cannot
  // send keep-alives into the new session.
  ReleaseOwnedState();
  // Must be cleared before the timer starts, because KeepAlive stops its timer for good when it
  // finds the tunnel closed.
  FTunnelClosed.store(false, std::memory_order_release);
  FTimer = std::make_unique<TTimerThread>(FKeepAliveInterval, [this](TTimerThread* sender) { KeepAlive(sender); });
}

void TKxVioHttp::Close() {
  TTimerThread* onTimer = TTimerThread::Current();
  // The exchange lets exactly one caller through to the disconnect request, even if the owner and
  // the timer thread close together. A later call by the owner still frees what the timer thread
  // had to leave.
  if (FTunnelClosed.exchange(true, std::memory_order_acq_rel)) {
    TKxVio::Close();
    if (!onTimer) ReleaseOwnedState();
    return;
  }
  try {
    SendRequest(FScriptUrl, 'x', false, kDisconnectTimeout).reset();
  } catch (...) {
    // The script forgets the session by its idle time-out.
  }
  TKxVio::Close();
  // The timer's own thread cannot wait for itself, nor free what the owner
  // may be using: it only stops; the owner frees the rest.
  if (onTimer)
    onTimer->Terminate();
  else
    ReleaseOwnedState();
}

void TKxVioHttp::ReleaseOwnedState() {
  {
    // The lock is released before the timer is joined. KeepAlive takes the same lock to store a
    // failure, so holding it across FTimer.reset() could deadlock.
    std::lock_guard<std::mutex> lock(FRequestLock);
    FPendingError.reset();
  }
  FTimer.reset();
  FStoredResponse.reset();
}

void TKxVioHttp::TouchTimer() {
  if (FTimer) FTimer->Touch();
}

void TKxVioHttp::RaisePendingError() {
  std::unique_ptr<Exception> pending;
  {
    std::lock_guard<std::mutex> lock(FRequestLock);
    // Moved out under the lock and raised outside it, so a failure is reported once and the timer
    // thread is not held up.
    pending = std::move(FPendingError);
  }
  if (pending) pending->Raise();
}

void TKxVioHttp::KeepAlive(TTimerThread* sender) {
  if (FTunnelClosed.load(std::memory_order_acquire)) {
    sender->Terminate();
    return;
  }
  try {
    SendRequest(FScriptUrl, 'l', false, kKeepAliveTimeout).reset();
  } catch (...) {
    std::unique_ptr<Exception> failure = CopyFailure(std::current_exception());
    std::lock_guard<std::mutex> lock(FRequestLock);
    // A newer failure replaces one the owner has not yet seen.
    FPendingError = std::move(failure);
  }
  // Done after a failure too, so the next try waits for another interval instead of following at
  // once.
  sender->Touch();
}

int32_t TKxVioHttp::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  if (FTunnelClosed.load(std::memory_order_acquire) || count == 0) return 0;
  LastErrorText.clear();
  int32_t n = 0;
  try {
    // Taking the stored reply out first means that a failing read drops it, and the next call
    // starts with a new request.
    std::unique_ptr<TKxHttpWebResponse> reply = std::move(FStoredResponse);
    if (!reply) {
      reply = SendRequest(FScriptUrl, 'r', true, -1);
      // Only a real request restarts the silence; bytes served from a stored reply do not reach
      // the script and so do not keep the session alive.
      TouchTimer();
    }
    n = reply->Read(buffer, offset, count);
    // Kept only if the buffer was filled and more data is at hand; the next read, and
    // WaitForDataInternal, then need no request.
    if (n == count && reply->WaitForData(0)) FStoredResponse = std::move(reply);
  } catch (const std::exception& e) {
    LastErrorText = e.what();
  }
  return n;
}

void TKxVioHttp::PostChunk(const uint8_t* buffer, int32_t offset, int32_t count) {
  // An earlier keep-alive failure is raised before anything is sent, so this chunk is not counted
  // as written.
  RaisePendingError();
  std::unique_ptr<TKxHttpWebResponse> response;
  {
    std::unique_ptr<TKxHttpWebRequest> request = CreateRequest(FScriptUrl, 'w');
    request->SetMethod(rmPOST);
    request->SetContentLength(count);
    request->WriteBuffer(buffer, offset, count);
    response = request->GetResponse();
  }
  CheckScriptResponse(*response);
  TouchTimer();
}

int32_t TKxVioHttp::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (FTunnelClosed.load(std::memory_order_acquire)) return 0;
  int32_t result = 0;
  while (result < count) {
    // A write of 5000000 bytes goes out as 2097152, 2097152 and 805696. If the third fails, the
    // result is 4194304.
    const int32_t chunk = std::min(count - result, kMaxPostSize);
    LastErrorText.clear();
    try {
      PostChunk(buffer, offset + result, chunk);
    } catch (const std::exception& e) {
      LastErrorText = e.what();
      break;
    }
    result += chunk;
  }
  return result;
}

bool TKxVioHttp::WaitForDataInternal(int32_t timeoutMs) {
  if (FStoredResponse || timeoutMs == 0) return static_cast<bool>(FStoredResponse);
  const uint64_t start = GetTickCountMs();
  const int64_t failureLimitMs = static_cast<int64_t>(GetReceiveTimeout() > 0 ? GetReceiveTimeout() : 30) * 1000;
  uint64_t failingSince = 0;
  bool waiting = false;
  while (!FTunnelClosed.load(std::memory_order_acquire)) {
    if (timeoutMs > 0 && GetTickCountMs() - start >= static_cast<uint64_t>(timeoutMs)) break;
    std::unique_ptr<TKxHttpWebResponse> reply;
    try {
      // Does not go through SendRequest: a reply other than "OK:" is normal here and means no data
      // yet, whereas CheckScriptResponse would treat it as an error and close the tunnel.
      std::unique_ptr<TKxHttpWebRequest> request = CreateRequest(FScriptUrl, 's');
      request->SetReadWriteTimeout(kStatusTimeout);
      request->SetMethod(rmGET);
      reply = request->GetResponse();
      failingSince = 0;
    } catch (const std::exception& e) {
      // A script that cannot be reached is not asked for ever: after the
      // receive time-out of failures the last one is reported.
      const uint64_t now = GetTickCountMs();
      // Zero means no run of failures is in progress. Any response resets it, so only failures
      // without a success between them add up to the limit.
      if (failingSince == 0) failingSince = now;
      if (static_cast<int64_t>(now - failingSince) >= failureLimitMs) {
        LastErrorText = e.what();
        throw;
      }
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    uint8_t flag[3];
    if (ReadUpTo(*reply, flag, 3) < 3) throw HttpException(SInvalidScriptResponse);
    if (std::memcmp(flag, "OK:", 3) == 0) {
      waiting = true;
      break;
    }
  }
  if (FTunnelClosed.load(std::memory_order_acquire)) return true;
  // Replies without data leave the silence running, so keep-alives can still go out during a long
  // wait.
  if (waiting) TouchTimer();
  return waiting;
}

void TKxVioHttp::SetIPVersion(TIPVersion value) {
  if (!FTunnelClosed.load(std::memory_order_acquire)) {
    LastErrorCode = 0;
    LastErrorText = SCannotChangeTcpVersion;
    throw SocketException(SCannotChangeTcpVersion);
  }
  // Takes effect at the next Connect, which copies it to the connect request; the other requests
  // read it when they are created.
  FIPVersion = value;
}

}  // namespace kx
