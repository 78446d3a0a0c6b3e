// OCI environments and the service contexts that connections hold.
//
// A TOCIEnvironment wraps one environment handle and an error handle of
// its own, created in a mode chosen from the client version and the
// process-wide OCISettings.  Environments belong to a home (OraHome.h),
// which owns them and shares the non-private ones between connections that
// ask for the same unicode flag and notification port.  A TOCISvcCtx is
// what a connection, its commands and its values hold: the session's
// service-context handle, an error handle of its own, and copies of the
// environment's home, tables and handles, from which calls through the
// table take their arguments.  TDirectEnvironment makes its environment
// through the direct-mode table.
//
// Counting: an environment counts the service contexts attached to it (it
// is freed by its home, or at once when it is private and the count drops
// to 0); a service context counts its holders and frees itself when the
// last one releases it (the creator adds the first reference).  Counts are
// atomic.  Init and Release of one environment are serialised by its lock;
// the lists of service contexts are guarded by OCISvcCtxListLock().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxFork.h"
#include "core/KxObject.h"

namespace kx {

class TOCI7API;
class TOCI8API;
class TOCISvcCtx;
class TOracleHome;

// The process-wide settings of environment creation; set at start-up and
// left alone afterwards.
struct TOCISettings {
  bool ObjectSupport = true;  // the object entries of the table are looked up
  bool OCIThreaded = true;
  bool OCIUseMutex = true;  // false (threaded): environments without mutexes
  bool OCIShared = false;
  bool OCIEvents = true;
  uint16_t OCIEventsMinVersion = 10200;  // lowest client version for events mode
  bool NCharLiteralReplace = true;       // N-literal replacement in UTF-16 environments
};
extern TOCISettings OCISettings;

// Environment creation failed: "Can't initialize OCI. Error <status>".
struct EOCIInitError : TExceptionClass<EOCIInitError, Exception, "EOCIInitError"> {
  explicit EOCIInitError(int32_t status);
};

class TOCIEnvironment : public TKxObject {
  KX_DECLARE_CLASS(TOCIEnvironment, TKxObject)

 public:
  TOCIEnvironment(TOracleHome* home, bool isPrivate, bool unicode, int32_t notificationPort);
  // Release; failures are passed over.
  ~TOCIEnvironment() override;
  TOCIEnvironment(const TOCIEnvironment&) = delete;
  TOCIEnvironment& operator=(const TOCIEnvironment&) = delete;

  // Creates the environment and error handles; nothing when initialised.
  // EOCIInitError when the client refuses.
  virtual void Init();
  // Forces the attached service contexts off (only while the homes list is
  // destroyed; otherwise one in use raises "OCISvcCtx cannot be released,
  // because it is being used"), then frees the handles.  Raises "OCI
  // Environment cannot be released, because it is being used" while
  // referenced outside that time.  Nothing when not initialised.
  virtual void Release();

  void AddRef() { FRefCount.fetch_add(1); }
  // At 0 a private environment is removed from its home, which frees it.
  void ReleaseRef() {
    if (FRefCount.fetch_sub(1) - 1 == 0 && FPrivate) RemoveFromHome();
  }
  // Under OCISvcCtxListLock: AddRef and append; remove and ReleaseRef.
  void AddSvcCtx(TOCISvcCtx* svcCtx);
  void RemoveSvcCtx(TOCISvcCtx* svcCtx);

  // A new service-context handle; the status is checked.
  void* AllocSvcCtx();
  // A session from the session pool of that name; the status is checked.
  void* GetPooledSvcCtx(const std::string& poolName, void* authHandle);
  void FreeSvcCtxHandle(void* handle);
  // A new error handle; EOCIInitError when the client refuses.
  void* AllocErrorHandle();
  // Nothing for null.
  void FreeErrorHandle(void* handle);
  // For a port other than 0 and a client from 10.2 on: sets the
  // environment's notification port (checked) and keeps it.
  void SetNotificationPort(int32_t port);

  TOracleHome* Home() const { return FHome; }
  bool Private() const { return FPrivate; }
  bool Unicode() const { return FUnicode; }
  int32_t NotificationPort() const { return FNotificationPort; }
  void* EnvHandle() const { return FEnvHandle; }
  void* ErrorHandle() const { return FErrorHandle; }
  int32_t RefCount() const { return FRefCount.load(); }
  bool Inited() const { return FInited.load(); }
  int32_t SvcCtxCount() const;

 protected:
  // The home's OCI 8 table; "Need Oracle 8 Call Interface" without one.
  TOCI8API& API() const;
  // Whether the list of homes is being destroyed (forced release).
  bool HomesDestroying() const;
  // The home's RemoveEnvironment of this (which frees it).
  void RemoveFromHome();

  std::recursive_mutex FLock;
  TOracleHome* const FHome;
  const bool FPrivate;
  const bool FUnicode;
  int32_t FNotificationPort;
  void* FEnvHandle = nullptr;
  void* FErrorHandle = nullptr;
  std::vector<TOCISvcCtx*> FSvcCtxs;
  std::atomic<int32_t> FRefCount{0};
  std::atomic<bool> FInited{false};

 private:
  // The mode of a client-library environment (before OCI_NO_MUTEX).
  uint32_t EnvironmentMode() const;
};

class TDirectEnvironment : public TOCIEnvironment {
  KX_DECLARE_CLASS(TDirectEnvironment, TOCIEnvironment)

 public:
  using TOCIEnvironment::TOCIEnvironment;

  // OCIEnvCreate through the direct-mode table, with no version tests;
  // "Can't initialize Direct mode" when it fails.
  void Init() override;
};

class TOCISvcCtx {
 public:
  // Attaches to the environment (initialising it first) with an error
  // handle of its own; RefCount starts at 0 and the creator calls AddRef.
  TOCISvcCtx(TOCIEnvironment* environment, bool useUnicode);
  TOCISvcCtx(const TOCISvcCtx&) = delete;
  TOCISvcCtx& operator=(const TOCISvcCtx&) = delete;

  void AddRef();
  // The last release frees the object (its handle, its error handle, its
  // place in the environment).
  void ReleaseRef();
  int32_t RefCount() const { return FRefCount.load(); }

  // Detaches from the current environment, then attaches to `environment`
  // (null: stays detached).
  void SetEnvironment(TOCIEnvironment* environment);
  void DetachEnvironment();
  // Handle := a new service-context handle, or a session of the pool.
  // Precondition: no handle is held (an assertion failure otherwise).
  void AllocSvcCtx();
  void AllocPooledSvcCtx(const std::string& poolName, void* authHandle);
  // Frees Handle when set.
  void FreeSvcCtx();
  // The Oracle 7 logon data area of the session and back; checked.
  void GetLda(void* logonDataArea);
  void SetLda(void* logonDataArea);
  // From the environment's release: nothing when unreferenced; raises "OCISvcCtx
  // cannot be released, because it is being used" unless the homes list is
  // being destroyed, and then frees the handle and detaches.
  void ForceRelease();

  // Copies made on attaching; read by everything that calls the table.
  TOCIEnvironment* Environment = nullptr;
  TOracleHome* Home = nullptr;
  TOCI7API* OCI7API = nullptr;
  TOCI8API* OCI8API = nullptr;
  void* EnvHandle = nullptr;
  void* Handle = nullptr;
  void* ErrorHandle = nullptr;
  bool Unicode = false;
  bool UseUnicode = false;  // the connection's "Use Unicode"
  // The fork generation that made the object (core/KxFork.h): its handles
  // are that process's, and a later generation makes no call on them that
  // may reach the server (TOCIBlockingCall) and reads any failure on them
  // as EForkedAway (TOCI8API::CheckOCIResult).
  const uint32_t Generation = ForkGeneration();
  bool OwnedHere() const { return Generation == ForkGeneration(); }

 private:
  // Only the last ReleaseRef frees it.
  ~TOCISvcCtx();

  std::atomic<int32_t> FRefCount{0};
};

}  // namespace kx
