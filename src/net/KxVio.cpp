/*
 * Moves bytes for the network clients and keeps one optional background thread that reports
 * readable data. Reads drain a receive buffer before asking the concrete transport for more, and
 * writes repeat until done or stalled. Closing turns on an atomic flag: the caller that sets it
 * shuts the transport down, and later callers only wait for the thread. The thread loops from its
 * event to the wait for data to the callback, and closes its owner when it ends. The handler-based
 * transport keeps the buffered read but passes its other work to a host object through a context,
 * which must exist first. The option classes copy and compare connection settings.
 */
#include "net/KxVio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include "core/KxProcess.h"

namespace kx {

namespace {

// Sends that moved nothing, in a row, before Write gives up; and the pause
// between them.
constexpr int kWriteTries = 3;
constexpr auto kWriteRetryPause = std::chrono::milliseconds(10);

[[noreturn]] void NotOverriden() { throw EAssertionFailed(SNotOverriden); }

}  // namespace

// ---- TKxVio

TKxVio::TKxVio() = default;

TKxVio::~TKxVio() {
  CloseQuietly();
  ReleaseAsyncThread();
}

int32_t TKxVio::GetTimeout() { return GetReceiveTimeout(); }

// The send time-out is left alone; a caller that wants it changed calls SetSendTimeout.
void TKxVio::SetTimeout(int32_t value) {
  SetReceiveTimeout(value);
  SetConnectionTimeout(value);
}

int32_t TKxVio::GetConnectionTimeout() { return 0; }
void TKxVio::SetConnectionTimeout(int32_t) {}
int32_t TKxVio::GetSendTimeout() { return 0; }
void TKxVio::SetSendTimeout(int32_t) {}
int32_t TKxVio::GetReceiveTimeout() { return 0; }
void TKxVio::SetReceiveTimeout(int32_t) {}
// Answers from the closed flag alone; the peer is not probed.
bool TKxVio::GetConnected() { return !IsClosed(); }
void TKxVio::Shutdown() {}
void TKxVio::CloseHandle() {}
bool TKxVio::WaitForData() { return WaitForDataInternal(0); }

// Clears the closed flag and drops bytes left from an earlier connection, so they cannot be served
// as data of the new one. The false result carries no error; an override goes on to its own
// opening steps.
bool TKxVio::TryConnect() {
  FClosed.store(false, std::memory_order_release);
  FBufferCount = 0;
  FBufferPosition = 0;
  FReadBuffer.resize(kReadBufferSize);
  return false;
}

void TKxVio::Close() {
  if (IsClosed()) {
    ReleaseAsyncThread();
    return;
  }
  {
    std::unique_lock<std::recursive_mutex> lock(FLock);
    // Two threads can both pass the first test, which takes no lock. This second one under FLock
    // lets just one of them go on to the shutdown.
    if (IsClosed()) {
      // The wait for the receive thread must run without FLock, because a callback on that thread
      // may need the lock, for example in SetOnClose.
      lock.unlock();
      ReleaseAsyncThread();
      return;
    }
    // Set before any shutdown step, so that the receive thread's own Close at its end takes the
    // short way out and does not repeat the sequence.
    FClosed.store(true, std::memory_order_release);
  }
  std::exception_ptr failure;
  try {
    Shutdown();
    if (FAsyncThread) {
      // The thread is marked to end before the handle goes. When the closing handle breaks its
      // wait for data, it then finds the mark and leaves its loop instead of waiting again.
      FAsyncThread->Terminate();
      FAsyncThread->WakeUp();
      CloseHandle();
      // Close may come from a callback on the receive thread, which cannot join itself. The thread
      // object then stays until a later Close or the destructor releases it from another thread.
      if (!FAsyncThread->IsCurrentThread()) {
        FAsyncThread->WaitForEnd();
        FAsyncThread.reset();
      }
    } else {
      CloseHandle();
    }
  } catch (...) {
    // Kept until the end so that a failing shutdown step does not keep OnClose from firing.
    failure = std::current_exception();
  }
  TKxVioNotifyEvent onClose;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Taking the event out under the lock makes it fire once and lets it run with the lock free. A
    // transport that is opened again needs a new SetOnClose to be told of the next close.
    onClose.swap(FOnClose);
  }
  if (onClose) {
    try {
      onClose(this);
    } catch (...) {
      // The owner's event must not stop the close.
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Copies what the buffer can give and moves all three arguments on. With FBufferCount 100,
// FBufferPosition 40 and 90 bytes wanted, it copies 60, leaves count at 30, and sets both buffer
// fields back to 0 because the buffer is used up.
void TKxVio::ServeFromBuffer(uint8_t*& buffer, int32_t& count, int32_t& result) {
  const int32_t n = std::min(count, FBufferCount - FBufferPosition);
  if (n <= 0) return;
  std::memcpy(buffer, FReadBuffer.data() + FBufferPosition, static_cast<size_t>(n));
  buffer += n;
  count -= n;
  result += n;
  FBufferPosition += n;
  if (FBufferPosition == FBufferCount) FBufferPosition = FBufferCount = 0;
}

int32_t TKxVio::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t result = 0;
  uint8_t* dest = buffer + offset;
  ServeFromBuffer(dest, count, result);
  if (count <= 0) return result;
  // The choice depends on what is still missing, not on the size first asked for. A request for
  // 3000 with 500 buffered leaves 2500 and goes direct; one for 2500 leaves 2000 and refills the
  // buffer.
  if (count < kDirectReadSize) {
    if (FReadBuffer.size() < static_cast<size_t>(kReadBufferSize)) FReadBuffer.resize(kReadBufferSize);
    // A negative result is stored as 0, which keeps BufferedCount from going below zero.
    FBufferCount = std::max(0, ReadNoWait(FReadBuffer.data(), 0, kReadBufferSize));
    FBufferPosition = 0;
    // Nothing came: the stream ended or failed, and another receive would
    // only say so again.
    if (FBufferCount == 0) return result;
    ServeFromBuffer(dest, count, result);
  }
  // Serves large requests and also small ones that the refill only partly met: if 100 bytes were
  // wanted and 30 came, the other 70 are received here straight into the caller's memory. It asks
  // for no more than is missing, so nothing is left over to buffer.
  while (count > 0) {
    const int32_t n = ReadNoWait(dest, 0, count);
    if (n <= 0) break;
    dest += n;
    count -= n;
    result += n;
  }
  return result;
}

int32_t TKxVio::WriteAside(const uint8_t* buffer, int32_t offset, int32_t count, int32_t& errorCode) {
  errorCode = 0;
  return WriteNoWait(buffer, offset, count);
}

int32_t TKxVio::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t result = 0;
  int tries = kWriteTries;
  while (count > 0) {
    const int32_t n = WriteNoWait(buffer, offset, count);
    if (n > 0) {
      count -= n;
      offset += n;
      result += n;
      // Progress restores the full number of tries, so only sends that move nothing in a row count
      // against the limit.
      tries = kWriteTries;
      continue;
    }
    // A reported error ends the loop at once. Without one, three empty sends give two pauses, 20
    // ms in all, before the short count is returned.
    if (LastErrorCode != 0 || --tries == 0) break;
    std::this_thread::sleep_for(kWriteRetryPause);
  }
  return result;
}

// A transport that uses the receive thread must override this, since the thread's loop calls it
// with -1.
bool TKxVio::WaitForDataInternal(int32_t) { AssertionFailure("KxVio"); }

void TKxVio::BeginReceive(ILqAsyncResult*& asyncResult, TBytes& buffer, int32_t offset, int32_t count, void*,
                          AsyncCallback callback) {
  asyncResult = nullptr;
  // A stored callback is the sign of a pending receive. EndReceive clears it, so a callback may
  // call EndReceive and then BeginReceive to keep receiving.
  if (FAsyncThread && FAsyncThread->HasCallback()) throw Exception(SVioError);
  ArmAsyncThread(&buffer, offset, count, std::move(callback));
}

int32_t TKxVio::EndReceive(ILqAsyncResult*) {
  if (!FAsyncThread || !FAsyncThread->HasCallback()) throw Exception(SVioError);
  TAsyncThread& thread = *FAsyncThread;
  // Disarming clears only the callback and the event; Buffer, Offset and Count stay valid for the
  // receive below.
  thread.Disarm();
  int32_t result = 0;
  if (GetConnected() && thread.Buffer) result = ReadNoWait(thread.Buffer->data(), thread.Offset, thread.Count);
  if (result <= 0) {
    // With nothing received the thread is told to end, and on its way out it closes the transport,
    // which fires OnClose. The error is raised only while the transport is still open, so a
    // receive broken by Close just returns its count.
    thread.Terminate();
    if (!LastErrorText.empty() && !IsClosed()) RaiseLastError();
  }
  return result;
}

void TKxVio::SetReceiveNotification(bool value) {
  if (value == FReceiveNotification) {
    // BeginReceive shares this thread, so switching off a notification that is already off still
    // cancels a pending receive.
    if (!value && FAsyncThread) FAsyncThread->Disarm();
    return;
  }
  FReceiveNotification = value;
  if (value) {
    // Armed without a buffer, since the owner's event does its own reading. The event is looked up
    // at each call, so one set later takes effect without arming again.
    ArmAsyncThread(nullptr, 0, 0, [this](ILqAsyncResult*) {
      if (FOnAsyncReceive) FOnAsyncReceive(this);
    });
  } else if (FAsyncThread) {
    FAsyncThread->Disarm();
  }
}

void TKxVio::SetOnClose(TKxVioNotifyEvent value) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FOnClose = std::move(value);
}

// The wake-up reaches a disarmed thread that waits on its event. One that is waiting for data sees
// the mark only when that wait returns.
void TKxVio::StopAsyncThread() {
  if (!FAsyncThread) return;
  FAsyncThread->Terminate();
  FAsyncThread->WakeUp();
}

// The pointer must have been a TKxVio pointer when it became void; the cast back does not adjust
// one of another type.
void TKxVio::AbortTransport(void* vio) { static_cast<TKxVio*>(vio)->Close(); }

void TKxVio::CloseQuietly() noexcept {
  try {
    Close();
  } catch (...) {
    // Destruction goes on whatever the close reported.
  }
}

void TKxVio::ArmAsyncThread(TBytes* buffer, int32_t offset, int32_t count, AsyncCallback callback) {
  if (FAsyncThread) {
    FAsyncThread->Arm(this, buffer, offset, count, std::move(callback));
    return;
  }
  // Stored before it starts, because the callback can run at once and EndReceive looks for the
  // thread in FAsyncThread.
  FAsyncThread = std::make_unique<TAsyncThread>(this, buffer, offset, count, std::move(callback));
  FAsyncThread->Start();
}

void TKxVio::ReleaseAsyncThread() {
  // The receive thread gets here through its own final Close and must not wait for itself or free
  // the object it runs in.
  if (!FAsyncThread || FAsyncThread->IsCurrentThread()) return;
  // A thread still waiting for its event is told to end; one blocked in a
  // wait for data was woken by the close that led here.
  FAsyncThread->Terminate();
  FAsyncThread->WakeUp();
  FAsyncThread->WaitForEnd();
  FAsyncThread.reset();
}

// ---- TAsyncThread

TAsyncThread::TAsyncThread(TKxVio* owner, TBytes* buffer, int32_t offset, int32_t count, AsyncCallback callback)
    : Buffer(buffer), Offset(offset), Count(count), FOwner(owner), FCallback(std::move(callback)) {
  FEvent.SetEvent();
}

TAsyncThread::~TAsyncThread() {
  Terminate();
  FEvent.SetEvent();
  if (FThread) FThread->Join();
}

void TAsyncThread::Start() { FThread = std::make_unique<TThread>([this] { Execute(); }, kStackSize); }

// Waits while a callback runs on the receive thread, since that holds the same lock; a callback
// itself may call it because the lock is recursive. The event is set after the fields, so the
// woken thread finds a complete set.
void TAsyncThread::Arm(TKxVio* owner, TBytes* buffer, int32_t offset, int32_t count, AsyncCallback callback) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FOwner = owner;
    Buffer = buffer;
    Offset = offset;
    Count = count;
    FCallback = std::move(callback);
  }
  FEvent.SetEvent();
}

// Resetting the event parks the loop at its first wait. A round already past that wait finds no
// callback and does nothing.
void TAsyncThread::Disarm() {
  FEvent.ResetEvent();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FCallback = nullptr;
}

bool TAsyncThread::HasCallback() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<bool>(FCallback);
}

bool TAsyncThread::IsCurrentThread() const {
  // FSelfKnown is stored with release order after FSelf is written, so a true value here
  // guarantees that FSelf can be read.
  return FSelfKnown.load(std::memory_order_acquire) && pthread_equal(pthread_self(), FSelf);
}

void TAsyncThread::WaitForEnd() {
  if (FThread) FThread->Join();
}

void TAsyncThread::Execute() {
  FSelf = pthread_self();
  FSelfKnown.store(true, std::memory_order_release);
  try {
    while (!Terminated()) {
      // Both waits are followed by a look at the end mark, because a wake-up may mean only that
      // the thread should stop. The continue leads back to the loop condition, which then ends the
      // loop.
      if (!FEvent.WaitFor(-1) || Terminated()) continue;
      if (!FOwner->WaitForDataInternal(-1) || Terminated()) continue;
      // Held while the callback runs, so Arm, Disarm and HasCallback on other threads wait for it
      // to finish.
      std::lock_guard<std::recursive_mutex> lock(FLock);
      // A copy: the callback may disarm the thread, which clears FCallback.
      AsyncCallback callback = FCallback;
      if (callback) callback(nullptr);
    }
  } catch (...) {
    // A failed wait or callback ends the thread; the close below reports
    // the end to the owner.
  }
  try {
    // If the owner is already closing, this returns without waiting, as this is the receive
    // thread. Otherwise it is the close that shuts the transport down, and OnClose runs on this
    // thread.
    FOwner->Close();
  } catch (...) {
  }
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FCallback = nullptr;
  }
  // A thread id may be used again after its thread ends, so the recorded one stops counting here.
  FSelfKnown.store(false, std::memory_order_release);
  FFinished.store(true, std::memory_order_release);
}

// ---- Option classes

void THttpOptions::AssignTo(TPersistent* dest) const {
  if (!dest || !InheritsFromClassName(dest, "THttpOptions")) return TPersistent::AssignTo(dest);
  auto* d = static_cast<THttpOptions*>(dest);
  d->Enabled = Enabled;
  d->Url = Url;
  d->Username = Username;
  d->Password = Password;
  d->TrustServerCertificate = TrustServerCertificate;
  // Copies the proxy settings into the object that the target already refers to; the reference
  // itself is not passed on. A target without one gets no proxy settings.
  if (FProxyOptions && d->FProxyOptions) d->FProxyOptions->Assign(FProxyOptions);
}

bool THttpOptions::IsEqual(const THttpOptions* other) const {
  return other && Url == other->Url && Username == other->Username && Password == other->Password &&
         TrustServerCertificate == other->TrustServerCertificate;
}

void THttpOptions::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  using TStore = void (*)(TProxyOptions&, const TVariant&);
  static constexpr struct {
    const char* Name;
    TStore Store;
  } kLegacyProxyProperties[] = {
      {"HttpOptions.ProxyOptions.Hostname", [](TProxyOptions& p, const TVariant& v) { p.Hostname = v.AsString(); }},
      {"HttpOptions.ProxyOptions.Port",
       [](TProxyOptions& p, const TVariant& v) {
         const int64_t port = v.AsInt64();
         // Tested before narrowing: 2147483648 raises instead of turning into a negative port.
         if (port < std::numeric_limits<int32_t>::min() || port > std::numeric_limits<int32_t>::max())
           throw EConvertError(Format("Port %d is out of range", {port}));
         p.Port = static_cast<int32_t>(port);
       }},
      {"HttpOptions.ProxyOptions.Username", [](TProxyOptions& p, const TVariant& v) { p.Username = v.AsString(); }},
      {"HttpOptions.ProxyOptions.Password", [](TProxyOptions& p, const TVariant& v) { p.Password = v.AsString(); }},
  };
  for (const auto& property : kLegacyProxyProperties) {
    const TStore store = property.Store;
    // The null writer and the false flag make these names readable but never stored. Whether proxy
    // options are referenced is tested when a value arrives, not when the names are defined.
    filer.DefineProperty(
        property.Name,
        [this, store](const TVariant& value) {
          if (FProxyOptions) store(*FProxyOptions, value);
        },
        nullptr, false);
  }
}

TProxyOptions* THttpOptions::GetProxyOptions() const {
  if (!FProxyOptions) throw ArgumentException("ProxyOptions");
  return FProxyOptions;
}

void TProxyOptions::AssignTo(TPersistent* dest) const {
  // Compares the exact class name, so a target of a derived class goes the base way, unlike in
  // THttpOptions.
  if (!dest || std::strcmp(dest->ClassName(), "TProxyOptions") != 0) return TPersistent::AssignTo(dest);
  auto* d = static_cast<TProxyOptions*>(dest);
  d->Hostname = Hostname;
  d->Port = Port;
  d->Username = Username;
  d->Password = Password;
  d->SocksVersion = SocksVersion;
  d->ResolveDNS = ResolveDNS;
}

bool TProxyOptions::IsEqual(const TProxyOptions* other) const {
  return other && Hostname == other->Hostname && Port == other->Port && Username == other->Username &&
         Password == other->Password && SocksVersion == other->SocksVersion;
}

// Copies the object as a whole, so a new member is carried along without a change here; IsEqual
// below lists its members and must be extended by hand.
void TSSLOptions::AssignTo(TPersistent* dest) const {
  if (!dest || std::strcmp(dest->ClassName(), "TSSLOptions") != 0) return TPersistent::AssignTo(dest);
  auto* d = static_cast<TSSLOptions*>(dest);
  *d = *this;
}

bool TSSLOptions::IsEqual(const TSSLOptions* other) const {
  return other && Enabled == other->Enabled && CA == other->CA && Cert == other->Cert && Key == other->Key &&
         Cipher == other->Cipher && IgnoreServerCertificateValidity == other->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == other->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == other->TrustServerCertificate && HandlerFlag1 == other->HandlerFlag1 &&
         HandlerFlag2 == other->HandlerFlag2 && ServerCertDN == other->ServerCertDN &&
         ServerHostName == other->ServerHostName;
}

void TSSHOptions::AssignTo(TPersistent* dest) const {
  if (!dest || std::strcmp(dest->ClassName(), "TSSHOptions") != 0) return TPersistent::AssignTo(dest);
  auto* d = static_cast<TSSHOptions*>(dest);
  *d = *this;
}

// ---- TKxIOHandler

void TKxIOHandler::SetIsSecure(TKxObject*, bool) {}
bool TKxIOHandler::GetIsSecure(TKxObject*) { return false; }
void TKxIOHandler::Renegotiate(TKxObject*) { NotOverriden(); }
std::string TKxIOHandler::GetDescription() { return {}; }
std::unique_ptr<TKxObject> TKxIOHandler::ConnectWithin(int32_t, const std::string& host, int32_t port,
                                                       const THttpOptions* httpOptions,
                                                       const TProxyOptions* proxyOptions,
                                                       const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                                                       TIPVersion ipVersion) {
  return Connect(host, port, httpOptions, proxyOptions, sslOptions, sshOptions, ipVersion);
}
void TKxIOHandler::Disconnect(TKxObject*) { NotOverriden(); }
int32_t TKxIOHandler::Read(TKxObject*, uint8_t*, int32_t, int32_t) { NotOverriden(); }
int32_t TKxIOHandler::GetAvailable(TKxObject*) { NotOverriden(); }
int32_t TKxIOHandler::Write(TKxObject*, const uint8_t*, int32_t, int32_t) { NotOverriden(); }
bool TKxIOHandler::WaitForData(TKxObject*, int32_t) { NotOverriden(); }
int32_t TKxIOHandler::GetTimeout(TKxObject*) { NotOverriden(); }
void TKxIOHandler::SetTimeout(TKxObject*, int32_t) { NotOverriden(); }
void TKxIOHandler::SetOnInterrupt(TKxObject*, const std::function<bool()>*) {}
void TKxIOHandler::SetOnSendInterrupt(TKxObject*, const std::function<bool()>*) {}

// The copy can be walked without the lock, but it does not keep the connections alive.
std::vector<TKxObject*> TKxIOHandler::Clients() const {
  std::lock_guard<std::mutex> lock(FClientsLock);
  return FClients;
}

// Duplicates are not filtered: a connection registered twice is listed twice, and one
// UnRegisterClient removes only the older entry. Removing an unknown connection does nothing.
void TKxIOHandlerUtils::RegisterClient(TKxIOHandler* handler, TKxObject* connection) {
  std::lock_guard<std::mutex> lock(handler->FClientsLock);
  handler->FClients.push_back(connection);
}

void TKxIOHandlerUtils::UnRegisterClient(TKxIOHandler* handler, TKxObject* connection) {
  std::lock_guard<std::mutex> lock(handler->FClientsLock);
  auto& list = handler->FClients;
  auto it = std::find(list.begin(), list.end(), connection);
  if (it != list.end()) list.erase(it);
}

// ---- TKxVioHandler

TKxVioHandler::TKxVioHandler(std::string host, int32_t port, TKxIOHandler* ioHandler,
                             const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                             const TSSLOptions* sslOptions, const TSSHOptions* sshOptions, TIPVersion ipVersion)
    : FIOHandler(ioHandler), FHost(std::move(host)), FPort(port), FIPVersion(ipVersion) {
  // The only test of the handler; the other methods use FIOHandler without asking again.
  if (!ioHandler) AssertionFailure("KxVio");
  if (httpOptions) FHttpOptions.Assign(httpOptions);
  if (proxyOptions) FProxyOptions.Assign(proxyOptions);
  if (sslOptions) FSSLOptions.Assign(sslOptions);
  if (sshOptions) FSSHOptions.Assign(sshOptions);
}

// Closing here still reaches this class's Close, while the context exists; in the base destructor
// the call would no longer get to it. The receive thread must be gone before the members are,
// since its wait uses FContext. The handler has to outlive the transport.
TKxVioHandler::~TKxVioHandler() {
  CloseQuietly();
  // A receive thread waiting in the handler was woken by the disconnect.
  ReleaseAsyncThread();
}

int32_t TKxVioHandler::GetTimeout() { return FContext ? FIOHandler->GetTimeout(FContext.get()) : FStoredTimeout; }

// Before a connection exists the value is kept, and Connect hands it on. Unlike the base, this
// leaves the connection time-out alone.
void TKxVioHandler::SetTimeout(int32_t value) {
  if (FContext)
    FIOHandler->SetTimeout(FContext.get(), value);
  else
    FStoredTimeout = value;
}

// Relies on GetTimeout being overridden here: the base version calls GetReceiveTimeout, and the
// two would call each other without end. The same holds for the setters.
int32_t TKxVioHandler::GetReceiveTimeout() { return GetTimeout(); }
void TKxVioHandler::SetReceiveTimeout(int32_t value) { SetTimeout(value); }

void TKxVioHandler::Connect() {
  TKxVio::TryConnect();
  // The old context is freed first. If the handler then raises, there is no context, and reads and
  // writes give 0.
  FContext.reset();
  FContext = FIOHandler->ConnectWithin(FConnectionTimeout, FHost, FPort, &FHttpOptions, &FProxyOptions,
                                       &FSSLOptions, &FSSHOptions, FIPVersion);
  // Zero means that no time-out was set, and the handler keeps its own.
  if (FStoredTimeout > 0) FIOHandler->SetTimeout(FContext.get(), FStoredTimeout);
  // The handler gets the address of the member, not a copy. The member belongs to the base class,
  // so it is destroyed after FContext.
  FIOHandler->SetOnInterrupt(FContext.get(), &OnInterrupt);
  FIOHandler->SetOnSendInterrupt(FContext.get(), &OnSendInterrupt);
}

// The context is only disconnected, not freed, so a thread still inside a read or a wait keeps a
// valid object. The next Connect or the destructor frees it.
void TKxVioHandler::Close() {
  if (FContext) FIOHandler->Disconnect(FContext.get());
}

int32_t TKxVioHandler::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  return FContext ? FIOHandler->Read(FContext.get(), buffer, offset, count) : 0;
}

int32_t TKxVioHandler::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  return FContext ? FIOHandler->Write(FContext.get(), buffer, offset, count) : 0;
}

int32_t TKxVioHandler::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  // The base supplies the buffering and comes back through ReadNoWait for the bytes.
  return FContext ? TKxVio::Read(buffer, offset, count) : 0;
}

int32_t TKxVioHandler::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  return FContext ? FIOHandler->Write(FContext.get(), buffer, offset, count) : 0;
}

bool TKxVioHandler::WaitForDataInternal(int32_t timeoutMs) {
  return FContext ? FIOHandler->WaitForData(FContext.get(), timeoutMs) : false;
}

// Only the callback with a buffer is refused; SetReceiveNotification still works, as its thread
// waits through WaitForDataInternal.
void TKxVioHandler::BeginReceive(ILqAsyncResult*& asyncResult, TBytes&, int32_t, int32_t, void*, AsyncCallback) {
  asyncResult = nullptr;
  throw Exception(SVioError);
}

int32_t TKxVioHandler::EndReceive(ILqAsyncResult*) { throw Exception(SVioError); }

// Without a context the request is dropped, not kept for the next Connect.
void TKxVioHandler::SetIsSecure(bool value) {
  if (FContext) FIOHandler->SetIsSecure(FContext.get(), value);
}

bool TKxVioHandler::GetIsSecure() { return FContext ? FIOHandler->GetIsSecure(FContext.get()) : false; }

void TKxVioHandler::Renegotiate() {
  if (FContext) FIOHandler->Renegotiate(FContext.get());
}

}  // namespace kx
