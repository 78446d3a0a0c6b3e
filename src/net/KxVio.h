// The byte-stream transport base, its exception, the transport option
// classes and the host-supplied I/O handler.
//
// TKxVio is what every network client talks to: the socket transports
// (KxVioSocket.h, KxVioTcp.h) and TKxVioHandler, which forwards to a
// TKxIOHandler that the host supplies for TLS and SSH.  The contract every
// transport keeps:
//   - Operations that move bytes return a count: 0 means end of stream or
//     failure, and then LastErrorText / LastErrorCode (the OS error number,
//     0 for end of stream) tell which.  SocketException is raised only where
//     no count can be returned (Connect, setters on an open connection,
//     waits on a closed socket, EndReceive).
//   - Read fills the caller's buffer: requests under 2048 bytes go through a
//     32768-byte receive buffer, larger ones receive straight into the
//     caller's memory once the buffered bytes are used.  Write retries until
//     everything is sent, an error is reported, or three sends in a row moved
//     nothing.
//   - Time-outs are whole seconds; waits for readable data take milliseconds,
//     a negative wait has no limit and 0 only polls.
//   - Close may be called from any thread, any number of times: the first
//     call shuts the transport down (waking a thread blocked in it) and fires
//     OnClose once; later calls only release the receive thread.
//
// Ownership: whoever creates a transport destroys it; destruction closes it.
// A transport is used by one thread at a time, except that Close, and the
// receive thread's wait for data, may run beside the owner's calls.  The
// option classes are plain values owned by whoever made them; transports
// keep copies.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxObject.h"
#include "core/KxPersistent.h"
#include "core/KxSync.h"
#include "core/KxTypes.h"
#include "core/KxUnfilledBytes.h"

namespace kx {

inline constexpr const char* SVioError = "Input/Output error";
inline constexpr const char* SNotOverriden = "Not overriden in an inherited class";
inline constexpr const char* SReadNoWaitInternalError = "ReadNoWait internal error";
inline constexpr const char* SStringIsTooLarge = "Read string is too large to process";

// The transports' exception: a message and the OS error number (0 when the
// failure has none).  The layers above map the number, not the text.
struct SocketException : TExceptionClass<SocketException, Exception, "SocketException"> {
  explicit SocketException(std::string msg, int32_t errorCode = 0)
      : TExceptionClass(std::move(msg)), ErrorCode(errorCode) {}
  static SocketException CreateFmt(std::string_view fmt, std::initializer_list<TFormatArg> args,
                                   int32_t errorCode) {
    return SocketException(Format(fmt, args), errorCode);
  }

  int32_t ErrorCode;
};

// Address families a transport may use.
enum TIPVersion : uint8_t {
  ivIPv4,    // IPv4 addresses only
  ivIPv6,    // IPv6 addresses only
  ivIPBoth,  // IPv6 first, then IPv4
};

// The result of an asynchronous operation.  The transports never make one;
// their callbacks receive null.
class ILqAsyncResult {
 public:
  virtual ~ILqAsyncResult() = default;
};
using AsyncCallback = std::function<void(ILqAsyncResult* asyncResult)>;

class TKxVio;
using TKxVioNotifyEvent = std::function<void(TKxVio* sender)>;

class TAsyncThread;

class TKxVio : public TKxObject {
  KX_DECLARE_CLASS(TKxVio, TKxObject)

 public:
  static constexpr int32_t kReadBufferSize = 32768;
  // Requests this size and up skip the receive buffer.
  static constexpr int32_t kDirectReadSize = 2048;

  TKxVio();
  // Ends the receive thread.  Each concrete class closes in its own
  // destructor, since its shut-down steps are gone by the time this runs.
  ~TKxVio() override;
  TKxVio(const TKxVio&) = delete;
  TKxVio& operator=(const TKxVio&) = delete;

  // Receive time-out.
  virtual int32_t GetTimeout();
  // Receive and connection time-out.
  virtual void SetTimeout(int32_t value);
  virtual int32_t GetConnectionTimeout();
  virtual void SetConnectionTimeout(int32_t value);
  virtual int32_t GetSendTimeout();
  virtual void SetSendTimeout(int32_t value);
  virtual int32_t GetReceiveTimeout();
  virtual void SetReceiveTimeout(int32_t value);
  virtual bool GetConnected();
  // First step of Close: stop sending.
  virtual void Shutdown();
  // Second step of Close: release the OS resource.
  virtual void CloseHandle();
  // True when bytes can be read at once.
  virtual bool WaitForData();
  // Bytes received already and kept for the next Read (Read takes more than
  // it is asked for when asked for little).
  int32_t BufferedCount() const { return FBufferCount - FBufferPosition; }
  // Opens the transport: false with the last-error pair set on failure.  The
  // base resets the read state and answers false; every override calls it
  // first.
  virtual bool TryConnect();
  // Opens the transport or raises SocketException.
  virtual void Connect() = 0;
  virtual void Close();
  // One receive of at most count bytes into buffer + offset: the byte count,
  // 0 at end of stream or on failure (last-error pair set).
  virtual int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  // One send of at most count bytes: the byte count, 0 on failure.
  virtual int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  // One send for a thread other than the one reading (a break marker): as
  // WriteNoWait, but a failure's OS error number goes to errorCode (0 when
  // unknown) and the last-error pair is left to the reading thread.  The
  // base calls WriteNoWait, for transports that keep no error state there.
  virtual int32_t WriteAside(const uint8_t* buffer, int32_t offset, int32_t count, int32_t& errorCode);
  // Reads count bytes unless the stream ends or fails first: the count read.
  virtual int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  // Writes count bytes unless a send fails: the count written.
  virtual int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count);
  // True when bytes are readable within timeoutMs (negative: no limit, 0:
  // poll).  The base is an assertion failure.
  virtual bool WaitForDataInternal(int32_t timeoutMs);
  // Starts the receive thread (or re-arms it): callback runs on it whenever
  // data is readable, until EndReceive; EndReceive, called from inside the
  // callback, receives into buffer + offset (count bytes at most).  The
  // buffer must live until then.  Raises "Input/Output error" while a
  // receive is pending.  state is accepted and ignored.
  virtual void BeginReceive(ILqAsyncResult*& asyncResult, TBytes& buffer, int32_t offset, int32_t count,
                            void* state, AsyncCallback callback);
  // The bytes received for the pending BeginReceive (0 on a closed transport
  // or at end of stream; a failure raises SocketException).  Raises
  // "Input/Output error" without a pending receive.
  virtual int32_t EndReceive(ILqAsyncResult* asyncResult);

  // While on, OnAsyncReceive is called on the receive thread whenever data
  // is readable.
  void SetReceiveNotification(bool value);
  bool GetReceiveNotification() const { return FReceiveNotification; }
  const TKxVioNotifyEvent& GetOnClose() const { return FOnClose; }
  void SetOnClose(TKxVioNotifyEvent value);
  const TKxVioNotifyEvent& GetOnAsyncReceive() const { return FOnAsyncReceive; }
  void SetOnAsyncReceive(TKxVioNotifyEvent value) { FOnAsyncReceive = std::move(value); }
  // Asks the receive thread to end, without waiting.
  void StopAsyncThread();

  // Raises SocketException(LastErrorText, LastErrorCode).
  [[noreturn]] void RaiseLastError() const { throw SocketException(LastErrorText, LastErrorCode); }
  void ClearLastError() {
    LastErrorText.clear();
    LastErrorCode = 0;
  }
  // A cancellation callback (core/KxCancellationToken.h) that closes the
  // transport given as data, breaking any wait in it at once.
  static void AbortTransport(void* vio);

  // The last failure: text and OS error number; empty and 0 when none.
  std::string LastErrorText;
  int32_t LastErrorCode = 0;
  // Runs on the reading thread when the host interrupts a wait for data
  // (core/KxWaitHook.h): true waits on (the owner asked the peer to end the
  // call), false ends the read as failed with EINTR.  Without it an
  // interrupt ends the read.  Set before the transport is shared.
  std::function<bool()> OnInterrupt;
  // Runs on the owner's thread when the host interrupts a wait to send (a
  // peer that reads nothing for a while): true sends on (the owner keeps
  // the interrupt and ends the call once the request is out), false ends
  // the send as failed with EINTR.  Sends from another thread (WriteAside)
  // never ask it.  Without it an interrupt ends the send.  Set before the
  // transport is shared.
  std::function<bool()> OnSendInterrupt;

 protected:
  // Whether Close has begun (and no TryConnect followed).
  bool IsClosed() const { return FClosed.load(std::memory_order_acquire); }
  // Close without letting anything escape: for destructors.
  void CloseQuietly() noexcept;
  // Tells a receive thread that is not the calling thread to end, waits for
  // it and frees it.
  void ReleaseAsyncThread();

 private:
  friend class TAsyncThread;

  void ServeFromBuffer(uint8_t*& buffer, int32_t& count, int32_t& result);
  // Makes the receive thread armed with these, or re-arms it.
  void ArmAsyncThread(TBytes* buffer, int32_t offset, int32_t count, AsyncCallback callback);

  std::atomic<bool> FClosed{false};
  TKxVioNotifyEvent FOnClose;
  std::unique_ptr<TAsyncThread> FAsyncThread;
  bool FReceiveNotification = false;
  TKxVioNotifyEvent FOnAsyncReceive;
  std::recursive_mutex FLock;
  // Received bytes not yet taken: FBufferPosition to FBufferCount; the rest
  // is unset until a receive writes it.
  TUnfilledBytes FReadBuffer;
  int32_t FBufferCount = 0;
  int32_t FBufferPosition = 0;
};

// The background receive thread of a transport: waits while disarmed, and
// while armed runs its callback each time the owner has readable data.
class TAsyncThread {
 public:
  static constexpr size_t kStackSize = 4194304;

  // Created armed: the fields are set before the thread starts.
  TAsyncThread(TKxVio* owner, TBytes* buffer, int32_t offset, int32_t count, AsyncCallback callback);
  // Asks the body to end, wakes it and waits for it.
  ~TAsyncThread();

  void Arm(TKxVio* owner, TBytes* buffer, int32_t offset, int32_t count, AsyncCallback callback);
  void Disarm();
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool HasCallback();
  bool IsCurrentThread() const;
  void WakeUp() { FEvent.SetEvent(); }
  void WaitForEnd();
  // Runs the body; called once the owner holds this object.
  void Start();

  TBytes* Buffer = nullptr;
  int32_t Offset = 0;
  int32_t Count = 0;

 private:
  void Execute();

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::recursive_mutex FLock;
  TEvent FEvent{true, false};
  TKxVio* FOwner;
  AsyncCallback FCallback;
  std::unique_ptr<TThread> FThread;
  // The body's own thread, recorded by the body itself: the thread may run
  // (and its callback close the owner) before Start has stored FThread.
  std::atomic<bool> FSelfKnown{false};
  pthread_t FSelf{};
};

enum TKxSocksVersion : uint8_t {
  svNoSocks,  // HTTP CONNECT
  svSocks4,
  svSocks5,
};

class TProxyOptions;

// Settings of the HTTP tunnel through a server-side script.
class THttpOptions : public TPersistent {
  KX_DECLARE_CLASS(THttpOptions, TPersistent)

 public:
  void AssignTo(TPersistent* dest) const override;
  // Url, Username, Password and TrustServerCertificate equal; false for null.
  bool IsEqual(const THttpOptions* other) const;
  // The referenced proxy options; raises ArgumentException "ProxyOptions"
  // when none is set.
  TProxyOptions* GetProxyOptions() const;
  // Stores a reference (not owned).
  void SetProxyOptions(TProxyOptions* value) { FProxyOptions = value; }
  // Stored data of the earlier layout kept the proxy beside these options:
  // "HttpOptions.ProxyOptions.Hostname", ".Port", ".Username" and
  // ".Password" are read (text; the port an integer) into the referenced
  // proxy options, and skipped when none is referenced; never written.  A
  // port that is no 32-bit integer raises EConvertError.
  void DefineProperties(TFiler& filer) override;

  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  bool TrustServerCertificate = false;

 private:
  TProxyOptions* FProxyOptions = nullptr;
};

// The proxy a TCP transport goes through; no proxy while Hostname is empty.
class TProxyOptions : public TPersistent {
  KX_DECLARE_CLASS(TProxyOptions, TPersistent)

 public:
  void AssignTo(TPersistent* dest) const override;
  // Everything but ResolveDNS equal; false for null.
  bool IsEqual(const TProxyOptions* other) const;

  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TKxSocksVersion SocksVersion = svNoSocks;
  // SOCKS 5: resolve the target here (true) or send its name to the proxy.
  bool ResolveDNS = true;
};

// SSL settings, carried to the host's I/O handler.
class TSSLOptions : public TPersistent {
  KX_DECLARE_CLASS(TSSLOptions, TPersistent)

 public:
  void AssignTo(TPersistent* dest) const override;
  // Every member equal; false for null.
  bool IsEqual(const TSSLOptions* other) const;

  bool Enabled = false;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  bool HandlerFlag1 = false;
  bool HandlerFlag2 = false;
  std::string ServerCertDN;
  std::string ServerHostName;
};

// SSH settings, carried to the host's I/O handler.
class TSSHOptions : public TPersistent {
  KX_DECLARE_CLASS(TSSHOptions, TPersistent)

 public:
  void AssignTo(TPersistent* dest) const override;

  bool Enabled = false;
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;
};

// The host's TLS or SSH engine.  A subclass opens a connection in Connect and
// returns its context, which the transport owns; every other operation acts
// on a context.  Operations a subclass leaves out raise EAssertionFailed
// "Not overriden in an inherited class".  WaitForData may run on one thread
// while Read or Write run on another.  The handler is not owned by the
// transports that use it; Clients lists the engine connections registered
// with it (not owned).  Connections of one pool share its handler and
// register from whichever thread returns them, so the list has its own lock.
class TKxIOHandler : public TKxObject {
  KX_DECLARE_CLASS(TKxIOHandler, TKxObject)

 public:
  TKxIOHandler() = default;
  ~TKxIOHandler() override = default;
  TKxIOHandler(const TKxIOHandler&) = delete;
  TKxIOHandler& operator=(const TKxIOHandler&) = delete;

  virtual void SetIsSecure(TKxObject* context, bool value);
  virtual bool GetIsSecure(TKxObject* context);
  // Renegotiates the secure layer of the context.
  virtual void Renegotiate(TKxObject* context);
  // A description of the handler's engine.
  virtual std::string GetDescription();
  // Opens a connection; raises on failure.
  virtual std::unique_ptr<TKxObject> Connect(const std::string& host, int32_t port,
                                             const THttpOptions* httpOptions,
                                             const TProxyOptions* proxyOptions,
                                             const TSSLOptions* sslOptions,
                                             const TSSHOptions* sshOptions, TIPVersion ipVersion) = 0;
  // Connect within timeoutSeconds (0: the handler's own limit), which also
  // bounds the secure layer's handshake where the handler supports it.  The
  // base ignores the limit and calls Connect.
  virtual std::unique_ptr<TKxObject> ConnectWithin(int32_t timeoutSeconds, const std::string& host, int32_t port,
                                                   const THttpOptions* httpOptions,
                                                   const TProxyOptions* proxyOptions,
                                                   const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                                                   TIPVersion ipVersion);
  // Closes the connection of the context, which stays alive; may come more
  // than once.
  virtual void Disconnect(TKxObject* context);
  // At most count bytes into buffer + offset; 0 at end of stream.
  virtual int32_t Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count);
  // Bytes that arrived and are not read yet.
  virtual int32_t GetAvailable(TKxObject* context);
  // Sends count bytes: the number sent.
  virtual int32_t Write(TKxObject* context, const uint8_t* buffer, int32_t offset, int32_t count);
  virtual bool WaitForData(TKxObject* context, int32_t timeoutMs);
  virtual int32_t GetTimeout(TKxObject* context);
  virtual void SetTimeout(TKxObject* context, int32_t value);
  // The transport's OnInterrupt (TKxVio) for the context's reads, asked on
  // the reading thread when the host interrupts one of their waits
  // (core/KxWaitHook.h), as the TCP transport asks it; null or an empty
  // function ends such a read as failed (EINTR).  The function must outlive
  // the context.  The base keeps nothing: its reads are not interrupted.
  virtual void SetOnInterrupt(TKxObject* context, const std::function<bool()>* onInterrupt);
  // The transport's OnSendInterrupt (TKxVio) for the context's writes, asked
  // on the owner's thread when the host interrupts one of their waits: true
  // writes on.  Null, an empty function, or a handler that keeps nothing
  // (the base) ends such a write as failed (EINTR).  The function must
  // outlive the context.
  virtual void SetOnSendInterrupt(TKxObject* context, const std::function<bool()>* onSendInterrupt);

  // A copy of the registered connections, oldest first.
  std::vector<TKxObject*> Clients() const;

 private:
  friend class TKxIOHandlerUtils;
  std::vector<TKxObject*> FClients;  // guarded by FClientsLock
  mutable std::mutex FClientsLock;
};

class TKxIOHandlerUtils {
 public:
  static void RegisterClient(TKxIOHandler* handler, TKxObject* connection);
  static void UnRegisterClient(TKxIOHandler* handler, TKxObject* connection);
};

// The transport over a host-supplied I/O handler: every operation forwards
// to the handler for the context its Connect returned.  Without a context,
// reads and writes give 0 and waits false.
class TKxVioHandler : public TKxVio {
  KX_DECLARE_CLASS(TKxVioHandler, TKxVio)

 public:
  // ioHandler must be given (an assertion failure otherwise); the option
  // objects are copied, null ones leave defaults.
  TKxVioHandler(std::string host, int32_t port, TKxIOHandler* ioHandler, const THttpOptions* httpOptions,
                const TProxyOptions* proxyOptions, const TSSLOptions* sslOptions,
                const TSSHOptions* sshOptions, TIPVersion ipVersion);
  ~TKxVioHandler() override;

  int32_t GetTimeout() override;
  void SetTimeout(int32_t value) override;
  int32_t GetReceiveTimeout() override;
  void SetReceiveTimeout(int32_t value) override;
  // Handed to the handler's ConnectWithin.
  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t value) override { FConnectionTimeout = value; }
  void Connect() override;
  // Disconnects the context; the transport's own close sequence does not run.
  void Close() override;
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count) override;
  // Forwards straight to the handler: no retry loop.
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override;
  bool WaitForDataInternal(int32_t timeoutMs) override;
  // Both raise "Input/Output error".
  void BeginReceive(ILqAsyncResult*& asyncResult, TBytes& buffer, int32_t offset, int32_t count, void* state,
                    AsyncCallback callback) override;
  int32_t EndReceive(ILqAsyncResult* asyncResult) override;

  void SetIsSecure(bool value);
  bool GetIsSecure();
  void Renegotiate();

  TKxObject* GetContext() const { return FContext.get(); }
  const THttpOptions& GetHttpOptions() const { return FHttpOptions; }
  const TProxyOptions& GetProxyOptions() const { return FProxyOptions; }
  const TSSLOptions& GetSSLOptions() const { return FSSLOptions; }
  const TSSHOptions& GetSSHOptions() const { return FSSHOptions; }

 private:
  TKxIOHandler* FIOHandler;
  std::unique_ptr<TKxObject> FContext;
  std::string FHost;
  int32_t FPort;
  int32_t FStoredTimeout = 0;
  int32_t FConnectionTimeout = 0;
  TIPVersion FIPVersion;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  TSSLOptions FSSLOptions;
  TSSHOptions FSSHOptions;
};

}  // namespace kx
