// The function tables through which every Oracle call goes.
//
// TOCI8API holds one entry per call-interface function (OCIAttrGet,
// OCIStmtExecute ...; the list and the shapes are in OraCallProto.h).  In
// client-library mode Init looks the entries up by name in the library the
// table's home has loaded, admitting groups of entries by the client
// version; in direct mode TDirectAPI (OraDirectAPI.h) stores the system's
// own routines.  TOCI7API is the small table of the Oracle 7 interface.
// Every entry that is not filled holds a placeholder of its own shape that
// raises "OCI function is not linked", so a call through an empty entry
// fails cleanly; the entries are plain members, called as
// `api->OCIAttrGet(...)`.
//
// A table belongs to one home (OraHome.h), which owns it; service contexts
// and everything above them borrow it.  Init and Release run under the
// table's own lock, so connections sharing a home fill it once; Init of a
// filled table is an acquire read of Inited alone (Release clears it under
// the lock before it empties the entries), and calls through filled
// entries take no lock.  The library handle is never closed
// here (the home forgets it; the library stays mapped).
//
// A client library's calls that wait on the server run inside a
// TOCIBlockingCall, which lets the host's lock go (core/KxWaitHook.h) when
// the library is thread-safe and the call makes no call-back into the
// engine; direct mode's routines let it go around their own network waits.
// In a process forked from the one that made the service context, it
// refuses the call before it is made (EForkedAway, core/KxFork.h): the
// session is that process's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/KxObject.h"
#include "core/KxWaitHook.h"
#include "oracle/call/OraCallProto.h"

namespace kx {

class TOracleHome;
class TOCISvcCtx;

inline constexpr const char* SOCIFunctionNotLinked = "OCI function is not linked";

// Raises a plain exception "OCI function is not linked".  Given the entry's
// name, the text goes on to name it and where it is missing: ": <name>
// (<places>)", the places being every filled table whose entry of that name
// holds its placeholder: "direct mode", or the home's library file and
// client version ("libclntsh.so 10.2.0.0.0"), joined by "; ".
[[noreturn]] void OCIFunctionNotLinked(const char* entryName = nullptr);
// In a forked child, with its new homes: a new, empty list of the tables
// alive; the inherited tables are left as they are.
void RenewOCITableRegistry();

// The names the placeholders carry: one array per entry of either table
// (no name is in both).
namespace ocientry {
#define KX_OCI_ENTRY_NAME_ARRAY(Number, Name) inline constexpr char Name[] = #Name;
KX_OCI8_ENTRIES(KX_OCI_ENTRY_NAME_ARRAY)
KX_OCI7_ENTRIES(KX_OCI_ENTRY_NAME_ARRAY)
#undef KX_OCI_ENTRY_NAME_ARRAY
}  // namespace ocientry

// The placeholder of one entry, of shape F: takes F's arguments and raises
// with the entry's name.  Each entry has its own (KX_OCI_NOT_LINKED), so
// two entries of one shape never share an address.
template <class F, const char* Name>
struct TOCINotLinked;
template <class R, class... A, const char* Name>
struct TOCINotLinked<R (*)(A...), Name> {
  static R Call(A...) { OCIFunctionNotLinked(Name); }
};

// The placeholder of the entry called Name (of either table).
#define KX_OCI_NOT_LINKED(Name) (::kx::TOCINotLinked<::kx::T##Name, ::kx::ocientry::Name>::Call)

// The entry name whose placeholder `proc` is; null for anything else.
const char* OCINotLinkedEntryName(TOCIProc proc);

// The OCI 8 entries, each starting as its placeholder.  Entry numbers run
// from 1 to Count in the order of KX_OCI8_ENTRIES.
struct TOCI8Entries {
#define KX_OCI_ENTRY_MEMBER(Number, Name) T##Name Name = KX_OCI_NOT_LINKED(Name);
  KX_OCI8_ENTRIES(KX_OCI_ENTRY_MEMBER)
#undef KX_OCI_ENTRY_MEMBER

  static constexpr int32_t Count = 212;
  // The function name of entry `number` (1..Count); null outside.
  static const char* EntryName(int32_t number);
  // The entry's address as an untyped pointer (its placeholder included);
  // null for a number outside 1..Count.
  TOCIProc GetEntry(int32_t number) const;
  // Stores an address found by name; null stores the placeholder.  A number
  // outside 1..Count is ignored.
  void SetEntry(int32_t number, TOCIProc proc);
  // Whether the entry holds something other than its placeholder.
  bool IsLinked(int32_t number) const;
};

// The Oracle 7 entries; sqllda and sqlld2 start null, the others as their
// placeholder.
struct TOCI7Entries {
#define KX_OCI_ENTRY_MEMBER(Number, Name) T##Name Name = KX_OCI_NOT_LINKED(Name);
  KX_OCI7_ENTRIES(KX_OCI_ENTRY_MEMBER)
#undef KX_OCI_ENTRY_MEMBER

  TOCI7Entries() {
    sqllda = nullptr;
    sqlld2 = nullptr;
  }

  static constexpr int32_t Count = 37;
  static const char* EntryName(int32_t number);
  TOCIProc GetEntry(int32_t number) const;
  void SetEntry(int32_t number, TOCIProc proc);
  // False for the placeholder and for null.
  bool IsLinked(int32_t number) const;
};

// The base of the tables: its home, its lock and whether it is filled.
class TOCIAPI : public TKxObject {
  KX_DECLARE_CLASS(TOCIAPI, TKxObject)

 public:
  // A new table of `home` (not owned), every entry its placeholder.
  explicit TOCIAPI(TOracleHome* home) : FHome(home) {}
  TOCIAPI(const TOCIAPI&) = delete;
  TOCIAPI& operator=(const TOCIAPI&) = delete;

  // Fills the entries; returns at once when filled.
  virtual void Init() = 0;
  // Empties the entries (every one its placeholder) and clears Inited.
  virtual void Release() = 0;

  TOracleHome* Home() const { return FHome; }
  bool Inited() const { return FInited.load(std::memory_order_acquire); }

  // The address of `name` in the home's library; null (the placeholder)
  // when the home has no library or the library does not export the name.
  TOCIProc GetProc(const char* name) const;
  // The lookup of the optional XML text-stream entries: always null (the
  // placeholder); the name is not looked up.
  TOCIProc GetOptionalProc(const char* name) const;
  // Whether `library` is a loaded library handle that exports `name`.
  static bool HasProc(void* library, const char* name);

 protected:
  std::mutex FLock;
  std::atomic<bool> FInited{false};

 private:
  TOracleHome* const FHome;
};

class TOCI8API : public TOCIAPI, public TOCI8Entries {
  KX_DECLARE_CLASS(TOCI8API, TOCIAPI)

 public:
  // The table is known to the placeholders' texts (OCIFunctionNotLinked)
  // from its construction to its destructor.
  explicit TOCI8API(TOracleHome* home);
  ~TOCI8API() override;

  // Fills the entries the home's call styles and client version admit (see
  // the .cpp); a name the library lacks leaves its placeholder.
  void Init() override;
  void Release() override { ReleaseEntries(); }

  // ---- status checks through this table's OCIErrorGet ----

  // TOraError::CheckStatus with the service context's unicode flag and
  // error handle; a failure on another process's service context is
  // EForkedAway.
  void CheckOCIResult(int32_t status, const TOCISvcCtx* svcCtx) const;
  void CheckOCIErrorHandle(int32_t status, bool unicode, void* errorHandle) const;
  // Nothing for status 0, otherwise the two above.
  void CheckOCIStatus(int32_t status, const TOCISvcCtx* svcCtx) const;
  void CheckOCIErrorHandleStatus(int32_t status, bool unicode, void* errorHandle) const;
  // The code and message of a status (TOraError::GetErrorText).
  int32_t GetOraErrorText(int32_t status, const TOCISvcCtx* svcCtx, std::string& text) const;
  int32_t GetOraErrorCode(int32_t status, const TOCISvcCtx* svcCtx) const;

  // Whether an environment handle is a UTF-16 one: false below client
  // version 9000, else its attribute 209 read as a byte.
  bool IsUnicodeEnvironment(void* envHandle, void* errorHandle);
  // Attribute 30 or 84 of an environment handle as a 32-bit integer.
  int32_t GetEnvAttr30(void* envHandle, void* errorHandle);
  int32_t GetEnvAttr84(void* envHandle, void* errorHandle);

  // Whether the host's lock may go during this table's blocking calls: a
  // client library whose environments are made threaded and with mutexes
  // (client 8.1 and up, the default settings), so that calls on other
  // sessions of the same environment may run meanwhile.  False before Init
  // and for direct mode.
  bool LetsHostLockGo() const { return FLetsHostLockGo.load(std::memory_order_acquire); }

 protected:
  // Under the lock: every entry its placeholder, Inited false.
  void ReleaseEntries();

 private:
  int32_t GetEnvAttrInt(void* envHandle, void* errorHandle, uint32_t attribute);
  void LookUp(int32_t first, int32_t last);

  std::atomic<bool> FLetsHostLockGo{false};
};

// The host's lock let go for the life of the object, around one blocking
// call through a client library's table (TOCI8API::LetsHostLockGo).
// callsBack: the call may run the engine's call-backs of dynamic binds and
// defines, which touch the host's data; the lock is then kept.  (The
// failover call-back, which any call may run, takes it back itself:
// TKxHostLockRetaken.)  Only the call itself belongs inside: its arguments
// are made before, its status checked after.
class TOCIBlockingCall {
 public:
  // EForkedAway for a service context of another process.
  explicit TOCIBlockingCall(const TOCISvcCtx& svcCtx, bool callsBack = false);
  // A call without a service context (a pool's session get).
  explicit TOCIBlockingCall(const TOCI8API& api);
  TOCIBlockingCall(const TOCIBlockingCall&) = delete;
  TOCIBlockingCall& operator=(const TOCIBlockingCall&) = delete;

 private:
  std::optional<TKxBlockingWait> FReleased;
};

// call() (a blocking call through the table) inside a TOCIBlockingCall:
// its status, to be checked by the caller.
template <class F>
int32_t OCIBlocking(const TOCISvcCtx& svcCtx, F&& call, bool callsBack = false) {
  const TOCIBlockingCall released(svcCtx, callsBack);
  return call();
}

// Whether the user interrupted the calling thread's current call
// (core/KxWaitHook.h): a wait of the call heard an interrupt the call still
// keeps (a break whose call had answered already), or the host hears one
// now, its lock let go for a moment so that it may look (and keep what it
// finds for the call's end; its signal handlers run then).  A call made of
// many library calls (a query's fetches and LOB reads, a statement's LOB
// writes) asks between them: a client library's call is never cut short,
// and a direct-mode round trip shorter than a wait's slice hears nothing
// during its wait.  False without a host's hook.  oncePerSlice: the host is
// asked at most once every kWaitSliceMs on the thread, as a sliced wait
// asks it (a kept interrupt is seen at once): for a check that may come
// thousands of times a second (before each of a query's LOB values, most
// of which come whole with their rows), each asking letting the host's
// lock go, which another thread may then keep for a while.
bool OCICallInterrupted(bool oncePerSlice = false);
// Ends such a call as a break ends one: ORA-01013.
[[noreturn]] void RaiseOCICallCancelled();

class TOCI7API : public TOCIAPI, public TOCI7Entries {
  KX_DECLARE_CLASS(TOCI7API, TOCIAPI)

 public:
  // Known to the placeholders' texts as a TOCI8API is.
  explicit TOCI7API(TOracleHome* home);
  ~TOCI7API() override;

  // When the home's call styles contain OCI73: every entry by name.
  void Init() override;
  void Release() override;

  // When the home's call styles contain OCI73: IsOCI7ProcessInited := flag
  // and opinit(0) through the table, when the client exports it.
  void InitProcess(bool flag);
};

// Set by TOCI7API::InitProcess; read by the connection.
extern std::atomic<bool> IsOCI7ProcessInited;

}  // namespace kx
