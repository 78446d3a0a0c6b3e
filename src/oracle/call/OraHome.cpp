// Oracle homes and the process-wide list of them.
#include "oracle/call/OraHome.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <cstdlib>

#include "core/KxFork.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"

namespace kx {

namespace {

// OraHomesStartup fills it and OraHomesShutdown empties it. A forked child gets a new list, so
// home pointers taken before the fork are not part of the child's list.
std::unique_ptr<TOracleHomes> GOracleHomes;

// Where an unnamed home without OCIDLL looks for its library, in order.
constexpr const char* kHomeLibraryCandidates[] = {"/lib/libclntsh.so", "/libclntsh.so"};
// The library an unnamed home loads through the loader's own search.
constexpr const char* kDefaultClientLibrary = "libclntsh.so";

// The first library the client version probe finds decides the version.
struct TClientVersionProbe {
  const char* Name;
  const char* VersionText;
};
// Newest first, because ReadClientVersion stops at the first name the library exports. A library
// with OCILobWrite2 but neither of the two names before it counts as 10.1.0.0.0. A further probe
// has to stand ahead of every older version.
constexpr TClientVersionProbe kClientVersionProbes[] = {
    {"OCIArrayDescriptorFree", "11.1.0.0.0"}, {"OCIClientVersion", "10.2.0.0.0"},
    {"OCILobWrite2", "10.1.0.0.0"},           {"OCISessionPoolCreate", "9.2.0.0.0"},
    {"OCIStmtFetch2", "9.0.0.0.0"},           {"OCIEnvCreate", "8.1.0.0.0"},
};
// Taken when no probe matches. As version 8000 it still passes the lower bound in
// ReadClientVersion, so such a library is used with the Oracle 8 call style.
constexpr const char* kOldestClientVersion = "8.0.0.0.0";

// What follows "Cannot load OCI: <file>": the loader's reason, the places
// tried, and that direct mode needs no client library.
std::string LoadFailureDetails(const std::string& reason, const std::string& library, const std::string& home) {
  std::string text;
  if (!reason.empty()) text += " (" + reason + ")";
  text += "; tried ";
  // dlopen takes a name with a slash as a path and searches nowhere else, so that path is the only
  // place to report.
  if (library.find('/') != std::string::npos) {
    text += library;
  } else {
    // The candidates were tried only when the default name was chosen. For home /opt/ora the text
    // lists /opt/ora/lib/libclntsh.so and /opt/ora/libclntsh.so before the loader's search; a
    // library named by OCIDLL skips them.
    for (const char* candidate : kHomeLibraryCandidates)
      if (!home.empty() && library == kDefaultClientLibrary) text += home + candidate + ", ";
    text += library + " through the loader's search path (LD_LIBRARY_PATH, /etc/ld.so.cache, the system library "
            "folders)";
  }
  text += "; set OCIDLL or ORACLE_HOME to the client library, or connect with Direct=True, which needs no client "
          "library";
  return text;
}

// Whether the library exports any entry of either call table.  A library
// with none (OCIDLL naming some other shared library) is no client library:
// every call through it would fail.
bool ExportsAnyOCIEntry(void* library) {
// Expands to one test per table entry and returns at the first hit, so a real client library
// usually costs few lookups.
#define KX_OCI_ENTRY_EXPORTED(Number, Name) \
  if (TOCIAPI::HasProc(library, #Name)) return true;
  KX_OCI8_ENTRIES(KX_OCI_ENTRY_EXPORTED)
  KX_OCI7_ENTRIES(KX_OCI_ENTRY_EXPORTED)
#undef KX_OCI_ENTRY_EXPORTED
  return false;
}

std::string HomeEnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one give the same empty text.
  return value ? std::string(value) : std::string();
}

// The text without one trailing directory separator.
std::string WithoutTrailingSeparator(std::string text) {
  // A lone "/" becomes empty, which LoadOCI takes as a home without a path.
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Folds only the ASCII letters, so the result does not depend on the locale.
bool EndsWithNoCase(const std::string& text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) {
                      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                      return lower(a) == lower(b);
                    });
}

// Tests existence only. A file that exists but cannot be opened is still chosen, and dlopen then
// gives the reason.
bool HomeFileExists(const std::string& file) { return access(file.c_str(), F_OK) == 0; }

std::string VersionPartsText(const int32_t (&parts)[5]) {
  std::string text;
  for (int32_t part : parts) {
    // The longest int32_t text, -2147483648, has 11 characters, so to_chars cannot run out of room
    // and its error code can be ignored.
    char digits[12];
    auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), part);
    (void)ec;
    if (!text.empty()) text += '.';
    text.append(digits, end);
  }
  return text;
}

// A client's own version report is taken when its major number is 10 or
// more and the version number it makes (major * 1000 + minor * 100 +
// update * 10 + patch) fits 16 bits.
bool ClientVersionUsable(const int32_t (&parts)[5]) {
  // A refused report is no failure: ReadClientVersion then falls back on the exported names.
  if (parts[0] < 10) return false;
  for (int32_t part : parts)
    if (part < 0) return false;
  const int64_t number = int64_t{parts[0]} * 1000 + int64_t{parts[1]} * 100 + int64_t{parts[2]} * 10 + parts[3];
  return number <= 0xFFFF;
}

}  // namespace

namespace {

// Each lock can be replaced in a forked child, where a mutex held by another thread of the parent
// would otherwise stay locked for ever.
TForkRenewed<std::recursive_mutex> gLoadLock;
TForkRenewed<std::recursive_mutex> gEnvironmentLock;
TForkRenewed<std::recursive_mutex> gSvcCtxListLock;

// In a forked child: new home locks and a new list of homes.  The
// inherited homes, their environments and the service contexts listed in
// them belong to the parent's sessions: nothing of the client library is
// called on them (no handle is freed, no environment released), they are
// left as they are.  The child's first connect loads its home again (the
// library stays loaded; the loader hands out the same one) and makes
// environments of its own.
void RenewHomes() {
  // The locks come first, so that whatever follows in the child can take them.
  gLoadLock.Renew();
  gEnvironmentLock.Renew();
  gSvcCtxListLock.Renew();
  RenewOCITableRegistry();
  // release() gives up the pointer without running the destructor. reset() would go through
  // ReleaseAll and release the parent's environments, so the old list stays allocated on purpose.
  // After shut-down there is no list and none is made.
  if (GOracleHomes) {
    (void)GOracleHomes.release();
    GOracleHomes = std::make_unique<TOracleHomes>();
  }
}

}  // namespace

std::recursive_mutex& OCILoadLock() { return *gLoadLock; }

std::recursive_mutex& OCIEnvironmentLock() { return *gEnvironmentLock; }

std::recursive_mutex& OCISvcCtxListLock() { return *gSvcCtxListLock; }

// ---- TOracleHome ----

TOracleHome::TOracleHome(TOracleHomes* owner)
    : Owner(owner), OCI7API(std::make_unique<TOCI7API>(this)), OCI8API(TOracleHome::CreateOCIAPI()) {}

TOracleHome::~TOracleHome() {
  // No exception may leave a destructor. When an environment's release raises, FreeOCI stops
  // before emptying its list, and the clear below frees what is left.
  try {
    FreeOCI();
  } catch (...) {
  }
  Environments.clear();
}

// GetEnvironment makes its environments through this function, so a derived home changes their
// type without repeating the lookup.
TOCIEnvironmentClass TOracleHome::GetEnvironmentClass() {
  return [](TOracleHome* home, bool isPrivate, bool unicode, int32_t port) -> std::unique_ptr<TOCIEnvironment> {
    return std::make_unique<TOCIEnvironment>(home, isPrivate, unicode, port);
  };
}

bool TOracleHome::IsLoaded() const { return LibraryHandle != nullptr; }

std::unique_ptr<TOCI8API> TOracleHome::CreateOCIAPI() { return std::make_unique<TOCI8API>(this); }

void TOracleHome::LoadOCI() {
  // The lock is taken before the loaded test: of two threads loading the same home, the second
  // waits and then finds it loaded.
  std::lock_guard lock(OCILoadLock());
  if (IsLoaded()) return;
  // OCIDLL wins over the home directory. The chosen file is stored back in OCIDLL, since
  // LoadLibrary opens it and ReadClientVersion looks at its file name.
  if (OCIDLL.empty() && !Path.empty()) {
    for (const char* candidate : kHomeLibraryCandidates) {
      std::string file = Path + candidate;
      if (HomeFileExists(file)) {
        OCIDLL = std::move(file);
        break;
      }
    }
  }
  if (OCIDLL.empty()) {
    // Only an unnamed home may fall back on the loader's search. A named one raises, so it cannot
    // end up with the client library of some other installation.
    if (!Name.empty()) RaiseOCINotFound(Path);
    OCIDLL = kDefaultClientLibrary;
  }
  try {
    LoadLibrary();
    ReadClientVersion();
  } catch (...) {
    // IsLoaded tests this handle, so it must be null again or the next LoadOCI would return at
    // once without a version. CallStyle is reset too, because ReadClientVersion keeps one that is
    // already set.
    LibraryHandle = nullptr;
    VersionText.clear();
    Version = 0;
    CallStyle = TOCICallStyle::None;
    Flags = 0;
    throw;
  }
}

void TOracleHome::LoadLibrary() {
  if (LibraryHandle) return;
  // With lazy binding a function is resolved at its first call, so a library with an unresolved
  // function it never calls can still be opened.
  LibraryHandle = dlopen(OCIDLL.c_str(), RTLD_LAZY);
  if (!LibraryHandle) {
    // dlerror reports the latest loader failure and may return null, so it is read before any
    // other loader call and null becomes an empty reason.
    const char* reason = dlerror();
    RaiseOCIException("Cannot load OCI: " + OCIDLL + LoadFailureDetails(reason ? reason : "", OCIDLL, Path));
  }
  if (!ExportsAnyOCIEntry(LibraryHandle)) {
    // Nothing has been taken from this library yet, so it can be closed here, unlike an accepted
    // one.
    dlclose(LibraryHandle);
    LibraryHandle = nullptr;
    RaiseOCIException("Cannot load OCI: " + OCIDLL + " is not a client library (it exports no OCI function); set " +
                      "OCIDLL or ORACLE_HOME to the client library, or connect with Direct=True, which needs no " +
                      "client library");
  }
}

namespace {

// The Oracle 7.3 client library's file name: a home that loads it offers
// the Oracle 7 call style only, whatever the version probes found.
constexpr std::string_view kOracle7ClientLibrary = "ociw32.dll";

bool IsOracle7ClientLibrary(const std::string& path) {
  // Both kinds of separator end the directory part, so C:\ORA\OCIW32.DLL is reduced to ociw32.dll.
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return name == kOracle7ClientLibrary;
}

}  // namespace

void TOracleHome::ReadClientVersion() {
  VersionText.clear();
  Version = 0;
  if (!LibraryHandle) RaiseOCIException("OCI is not loaded.");
  // The entry is optional. Without it VersionText stays empty and the probes below decide.
  if (auto clientVersion = reinterpret_cast<TOCIClientVersion>(OCI8API->GetProc("OCIClientVersion"))) {
    int32_t parts[5] = {};
    clientVersion(&parts[0], &parts[1], &parts[2], &parts[3], &parts[4]);
    // A report with a major number below 10 is dropped. The probes then see OCIClientVersion
    // itself and settle on 10.2.0.0.0, unless the 11.1 name is found first.
    if (ClientVersionUsable(parts)) VersionText = VersionPartsText(parts);
  }
  if (VersionText.empty()) {
    VersionText = kOldestClientVersion;
    for (const TClientVersionProbe& probe : kClientVersionProbes) {
      if (TOCIAPI::HasProc(LibraryHandle, probe.Name)) {
        VersionText = probe.VersionText;
        break;
      }
    }
  }
  Version = OraVersionToNumber(VersionText);
  // The file name overrides the number: ociw32.dll gets the Oracle 7 style even when the probes
  // gave it a version of 8000 or more.
  if (IsOracle7ClientLibrary(OCIDLL) || (Version >= 7300 && Version <= 7399)) {
    Flags |= CallStyleBit(TOCICallStyle::OCI73);
    CallStyle = TOCICallStyle::OCI73;
  } else if (Version < 8000) {
    RaiseOCIException(Owner && Owner->HasDefaultHome() ? "OCI version " + VersionText + " is not supported"
                                                        : std::string("OCI version is unknown"));
  } else {
    // Flags becomes 2 | 4 = 6, so both tables are available. A CallStyle set before loading is
    // kept; otherwise Oracle 8 is the choice.
    Flags |= CallStyleBit(TOCICallStyle::OCI73) | CallStyleBit(TOCICallStyle::OCI80);
    if (CallStyle == TOCICallStyle::None) CallStyle = TOCICallStyle::OCI80;
  }
}

void TOracleHome::FreeOCI() {
  std::lock_guard lock(OCILoadLock());
  {
    // A private environment whose last reference goes while it is released
    // here stays in the list until the list is emptied below.
    FReleasingEnvironments = true;
    // Clears the flag on every way out, also when a Release raises.
    struct TResetFlag {
      bool& Flag;
      ~TResetFlag() { Flag = false; }
    } resetFlag{FReleasingEnvironments};
    // Goes by index from the end. RemoveEnvironment does nothing while the flag is set, so the
    // vector keeps its size and the indexes stay valid.
    for (size_t i = Environments.size(); i-- > 0;) Environments[i]->Release();
    std::lock_guard environmentLock(OCIEnvironmentLock());
    Environments.clear();
  }
  // The tables are emptied after the environments have gone, so an environment's release still
  // finds them filled.
  OCI8API->Release();
  OCI7API->Release();
  // The handle is forgotten without dlclose, so the library stays in the process. With OCIDLL
  // empty as well, a later LoadOCI searches Path again.
  LibraryHandle = nullptr;
  OCIDLL.clear();
  ClientDLL.clear();
  VersionText.clear();
  Version = 0;
  CallStyle = TOCICallStyle::None;
  Flags = 0;
}

// Only compares with the Direct home already made and never makes one. It is still false while
// TDirectHome's constructor runs, as the list stores the pointer afterwards.
bool TOracleHome::IsDirect() const { return Owner && Owner->DirectHome() == this; }

TOCI8API* TOracleHome::GetOCI8API() {
  // Flags decides, not CallStyle, so a client with both interfaces hands out both tables. Before
  // loading Flags is 0 and the result is null.
  if (!HasCallStyle(Flags, TOCICallStyle::OCI80)) return nullptr;
  OCI8API->Init();
  return OCI8API.get();
}

TOCI7API* TOracleHome::GetOCI7API() {
  // The Direct home's Flags is 4, OCI80 alone, so it has no Oracle 7 table.
  if (!HasCallStyle(Flags, TOCICallStyle::OCI73)) return nullptr;
  OCI7API->Init();
  return OCI7API.get();
}

TOCIEnvironment* TOracleHome::GetEnvironment(bool isPrivate, bool unicode, int32_t notificationPort) {
  // Held over search and creation together, or two threads could each make a shared environment
  // for the same settings.
  std::lock_guard lock(OCIEnvironmentLock());
  if (!isPrivate) {
    for (const auto& environment : Environments) {
      if (!environment->Private() && environment->Unicode() == unicode &&
          environment->NotificationPort() == notificationPort)
        return environment.get();
    }
  }
  // The vector holds pointers, so environments handed out earlier stay valid when it grows.
  Environments.push_back(GetEnvironmentClass()(this, isPrivate, unicode, notificationPort));
  return Environments.back().get();
}

void TOracleHome::RemoveEnvironment(TOCIEnvironment* environment) {
  // Declared outside the locked block so that the environment is destroyed after this function has
  // given up the lock.
  std::unique_ptr<TOCIEnvironment> removed;
  {
    std::lock_guard lock(OCIEnvironmentLock());
    if (FReleasingEnvironments) return;
    auto it = std::find_if(Environments.begin(), Environments.end(),
                           [environment](const auto& item) { return item.get() == environment; });
    if (it == Environments.end()) return;
    removed = std::move(*it);
    Environments.erase(it);
  }
}

int32_t TOracleHome::EnvironmentCount() const {
  std::lock_guard lock(OCIEnvironmentLock());
  return static_cast<int32_t>(Environments.size());
}

void TOracleHome::CheckOCI() const {
  if (CallStyle != TOCICallStyle::OCI73 && CallStyle != TOCICallStyle::OCI80)
    RaiseOCIException("OCI is not inizialized");
}

void TOracleHome::CheckOCI73() const {
  // Tests the style in use, not Flags: a client that offers both interfaces but runs with OCI80
  // fails here.
  if (CallStyle != TOCICallStyle::OCI73) RaiseOCIException("Need Oracle 7.3 Call Interface");
}

void TOracleHome::CheckOCI80() const {
  if (CallStyle != TOCICallStyle::OCI80) RaiseOCIException(SNeedOCI80);
}

void TOracleHome::CheckOCI81() const {
  // An unloaded home has version 0 and fails this check and the next.
  if (Version < 8100) RaiseOCIException("Need Oracle 8i Call Interface");
}

void TOracleHome::CheckOCI90() const {
  if (Version < 9000) RaiseOCIException("Need Oracle 9 Call Interface");
}

void TOracleHome::RaiseOCINotFound(const std::string& name) {
  RaiseOCIException(name.empty() ? std::string("OCI is not found") : "OCI is not found: " + name);
}

// ---- TDirectHome ----

TDirectHome::TDirectHome(TOracleHomes* owner) : TOracleHome(owner) {
  Name = "Direct";
  // The base constructor has already made a TOCI8API, since a virtual call there cannot reach this
  // class. It is replaced here before the home is handed out.
  OCI8API = TDirectHome::CreateOCIAPI();
}

TOCIEnvironmentClass TDirectHome::GetEnvironmentClass() {
  return [](TOracleHome* home, bool isPrivate, bool unicode, int32_t port) -> std::unique_ptr<TOCIEnvironment> {
    return std::make_unique<TDirectEnvironment>(home, isPrivate, unicode, port);
  };
}

// There is no library handle to test, so the fields set by LoadOCI stand for it. FreeOCI clears
// them, which makes the home loadable again.
bool TDirectHome::IsLoaded() const { return CallStyle != TOCICallStyle::None && Flags != 0; }

std::unique_ptr<TOCI8API> TDirectHome::CreateOCIAPI() { return std::make_unique<TDirectAPI>(this); }

void TDirectHome::LoadOCI() {
  // Set once, under the lock that orders them before every later reader.
  std::lock_guard lock(OCILoadLock());
  if (IsLoaded()) return;
  // 9200 passes both CheckOCI81 and CheckOCI90. VersionText stays empty.
  Version = 9200;
  CallStyle = TOCICallStyle::OCI80;
  Flags = CallStyleBit(TOCICallStyle::OCI80);
}

// ---- TOracleHomes ----

TOracleHomes::TOracleHomes() = default;

TOracleHomes::~TOracleHomes() {
  // Set ahead of ReleaseAll so that Destroying() already answers true while the environments are
  // released.
  FDestroying = true;
  try {
    ReleaseAll();
  } catch (...) {
  }
  // When ReleaseAll raised, homes are still listed; their destructors try FreeOCI again and pass
  // over its failures.
  FDirectHome.reset();
  FHomes.clear();
}

void TOracleHomes::CheckInit() {
  // Callers in this class already hold FLock, which is why it is recursive.
  std::lock_guard lock(FLock);
  if (FInited) return;
  const std::string nlsLang = HomeEnvironmentVariable("NLS_LANG");
  const std::string tnsAdmin = HomeEnvironmentVariable("TNS_ADMIN");
  const std::string oracleBase = HomeEnvironmentVariable("ORACLE_BASE");
  const std::string ocidll = HomeEnvironmentVariable("OCIDLL");
  std::string path = WithoutTrailingSeparator(HomeEnvironmentVariable("ORACLE_HOME"));
  // /opt/ora/bin/ first loses its separator and then /bin, leaving /opt/ora.
  if (EndsWithNoCase(path, "/bin")) path.resize(path.size() - 4);
  AddHomeEntry(std::string(), path, WithoutTrailingSeparator(oracleBase), WithoutTrailingSeparator(tnsAdmin),
               nlsLang, ocidll);
  // The list is empty until now, because AddHome also runs CheckInit first, so the front entry is
  // the home just added.
  FDefaultHome = FHomes.front().get();
  // Set last, so a failure on the way lets the next access try again.
  FInited = true;
}

int32_t TOracleHomes::GetCount() {
  std::lock_guard lock(FLock);
  CheckInit();
  return static_cast<int32_t>(FHomes.size());
}

TOracleHome* TOracleHomes::GetItem(int32_t index) {
  std::lock_guard lock(FLock);
  CheckInit();
  // at() raises std::out_of_range for a bad index; a negative one turns into a huge size_t and is
  // refused too.
  return FHomes.at(static_cast<size_t>(index)).get();
}

TOracleHome* TOracleHomes::GetDefaultHome() {
  std::lock_guard lock(FLock);
  CheckInit();
  return FDefaultHome;
}

// Does without CheckInit, as direct mode needs none of the environment variables. The home is not
// in FHomes, so neither GetCount nor GetHomeByName sees it.
TOracleHome* TOracleHomes::GetDirectHome() {
  std::lock_guard lock(FLock);
  if (!FDirectHome) FDirectHome = std::make_unique<TDirectHome>(this);
  return FDirectHome.get();
}

TOracleHome* TOracleHomes::GetHomeByName(const std::string& name) {
  std::lock_guard lock(FLock);
  CheckInit();
  if (name.empty()) return FDefaultHome;
  // Names are compared exactly, and of several homes with one name the first added wins.
  for (const auto& home : FHomes)
    if (home->Name == name) return home.get();
  return nullptr;
}

TOracleHome* TOracleHomes::GetHome(const std::string& name) {
  TOracleHome* home = GetHomeByName(name);
  if (!home) RaiseOCIException("Invalid Oracle Home: " + name);
  return home;
}

// The home has no name, so GetHomeByName cannot find it: an empty name means the default home.
// Keep the returned pointer.
TOracleHome* TOracleHomes::AddHome(const std::string& path) { return AddHome(std::string(), path); }

TOracleHome* TOracleHomes::AddHome(const std::string& name, const std::string& path, const std::string& tnsAdmin,
                                   const std::string& nlsLang) {
  std::lock_guard lock(FLock);
  CheckInit();
  return AddHomeEntry(name, path, std::string(), tnsAdmin, nlsLang, std::string());
}

TOracleHome* TOracleHomes::AddHomeEntry(const std::string& name, const std::string& path,
                                        const std::string& oracleBase, const std::string& tnsAdmin,
                                        const std::string& nlsLang, const std::string& ocidll) {
  // The caller must hold FLock. Duplicate names are not refused, and the returned pointer stays
  // valid as the list grows.
  auto home = std::make_unique<TOracleHome>(this);
  home->Name = name;
  home->Path = path;
  home->OracleBase = oracleBase;
  home->TNSAdmin = tnsAdmin;
  home->NLSLang = nlsLang;
  home->OCIDLL = ocidll;
  FHomes.push_back(std::move(home));
  return FHomes.back().get();
}

void TOracleHomes::SetDefaultHome(TOracleHome* home) {
  std::lock_guard lock(FLock);
  CheckInit();
  // The Direct home and null are not in the list, so neither can become the default.
  if (std::none_of(FHomes.begin(), FHomes.end(), [home](const auto& item) { return item.get() == home; }))
    RaiseOCIException("Invalid OracleHome");
  FDefaultHome = home;
}

void TOracleHomes::ReleaseAll() {
  std::lock_guard lock(FLock);
  // A release that raises passes out here and leaves the list and the default home as they were.
  for (size_t i = FHomes.size(); i-- > 0;) FHomes[i]->FreeOCI();
  if (FDirectHome) FDirectHome->FreeOCI();
  // Points into FHomes, so it is cleared before the homes are freed. The Direct home is only
  // emptied, and pointers to it remain good.
  FDefaultHome = nullptr;
  FHomes.clear();
  FInited = false;
}

TOracleHomes* OracleHomes() { return GOracleHomes.get(); }

void OraHomesStartup() {
  // The three results are dropped; the calls only make sure the locks exist before the list does.
  OCILoadLock();
  OCIEnvironmentLock();
  OCISvcCtxListLock();
  OCISettings = TOCISettings();
  GOracleHomes = std::make_unique<TOracleHomes>();
  AddForkFollowUp(RenewHomes);
}

// reset() empties the pointer before the destructor runs, so OracleHomes() is already null while
// the homes are released.
void OraHomesShutdown() { GOracleHomes.reset(); }

}  // namespace kx
