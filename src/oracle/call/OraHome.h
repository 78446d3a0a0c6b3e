// Oracle homes: which client library to load, the loaded library, its
// version, its function tables and the environments made with it.
//
// The process holds one list of homes (OracleHomes(), made at start-up).
// Its first access reads the environment (ORACLE_HOME, OCIDLL, ORACLE_BASE,
// TNS_ADMIN, NLS_LANG) into one unnamed home, the default one.  Loading a
// home opens its client library: the file OCIDLL names when set; otherwise
// $ORACLE_HOME/lib/libclntsh.so, then $ORACLE_HOME/libclntsh.so, the first
// that exists; otherwise "libclntsh.so" through the loader's own search.
// The library is opened with lazy binding and never closed.  The client
// version comes from the library's own report when it gives a major version
// of 10 or more that fits the 16-bit version number, otherwise from the
// names the library exports.  The Direct home is a pseudo-home without a
// library whose table holds the direct-mode routines (OraDirectAPI.h).
//
// The list owns its homes; a home owns its two tables and its environments
// (OraEnvironment.h).  Loading and unloading run under OCILoadLock(),
// environment lookup under OCIEnvironmentLock(), the list's discovery and
// release under its own lock; the version fields are written only while
// loading and read without a lock afterwards.  FreeOCI (and so ReleaseAll)
// is for the release of a home nobody uses any more: shut-down, or a caller
// that has dropped its connections.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxObject.h"

namespace kx {

class TOCI7API;
class TOCI8API;
class TOCIEnvironment;
class TOracleHome;
class TOracleHomes;

// The generation of the call interface used.
enum class TOCICallStyle : uint8_t { None = 0, OCI73 = 1, OCI80 = 2 };
// A set of call styles as the bits 1 << style: OCI73 is 2, OCI80 is 4.
using TOCICallStyleSet = uint8_t;

constexpr TOCICallStyleSet CallStyleBit(TOCICallStyle style) {
  return static_cast<TOCICallStyleSet>(1u << static_cast<unsigned>(style));
}
constexpr bool HasCallStyle(TOCICallStyleSet set, TOCICallStyle style) { return (set & CallStyleBit(style)) != 0; }

// The environment class of a home: makes a new, uninitialised environment.
using TOCIEnvironmentClass = std::unique_ptr<TOCIEnvironment> (*)(TOracleHome* home, bool isPrivate, bool unicode,
                                                                    int32_t notificationPort);

// The process-wide locks, made before the list of homes.  An environment's
// own lock may be held while OCISvcCtxListLock is taken, never the reverse.
std::recursive_mutex& OCILoadLock();
std::recursive_mutex& OCIEnvironmentLock();
std::recursive_mutex& OCISvcCtxListLock();

// A home without the version-8 call interface: CheckOCI80, and an
// environment asked for that interface's table.
inline constexpr const char* SNeedOCI80 = "Need Oracle 8 Call Interface";

class TOracleHome : public TKxObject {
  KX_DECLARE_CLASS(TOracleHome, TKxObject)

 public:
  explicit TOracleHome(TOracleHomes* owner);
  // FreeOCI, then the environments and the tables go; failures of the
  // client library on the way are passed over.
  ~TOracleHome() override;
  TOracleHome(const TOracleHome&) = delete;
  TOracleHome& operator=(const TOracleHome&) = delete;

  virtual TOCIEnvironmentClass GetEnvironmentClass();
  // Whether the library is loaded.
  virtual bool IsLoaded() const;
  // A new table of this home: a TOCI8API.
  virtual std::unique_ptr<TOCI8API> CreateOCIAPI();
  // Loads the library and reads the client version; nothing when loaded.
  // Raises "OCI is not found: <Path>" (a named home with nothing to load),
  // "Cannot load OCI: <file>" (with the loader's reason, the places tried
  // and the hint that direct mode needs no library) or "OCI version <text>
  // is not supported"; a failed load leaves the home unloaded.
  virtual void LoadOCI();
  // Under OCILoadLock: releases every environment (last first; a release
  // that raises stops here and passes out) and removes them, empties both
  // tables, forgets the library and clears the loaded state.
  virtual void FreeOCI();

  // Whether this is its list's Direct home.
  bool IsDirect() const;
  // The filled OCI 8 table when the client has the OCI 8 interface, else
  // null.  GetOCI7API: the same for the Oracle 7 interface.
  TOCI8API* GetOCI8API();
  TOCI7API* GetOCI7API();
  // Under OCIEnvironmentLock: a new environment for a private request;
  // otherwise the first shared one with the same unicode flag and port, or a
  // new one.  A new environment is uninitialised; the home owns it.
  TOCIEnvironment* GetEnvironment(bool isPrivate, bool unicode, int32_t notificationPort);
  // Removes and frees an environment of this home (the last reference to a
  // private one went); nothing while the home releases its environments.
  void RemoveEnvironment(TOCIEnvironment* environment);
  int32_t EnvironmentCount() const;

  // Version checks: a plain exception with the message when they fail.
  void CheckOCI() const;    // call style OCI73 or OCI80: "OCI is not inizialized"
  void CheckOCI73() const;  // call style OCI73: "Need Oracle 7.3 Call Interface"
  void CheckOCI80() const;  // call style OCI80: "Need Oracle 8 Call Interface"
  void CheckOCI81() const;  // version 8100 and up: "Need Oracle 8i Call Interface"
  void CheckOCI90() const;  // version 9000 and up: "Need Oracle 9 Call Interface"

  // "OCI is not found: <name>", or "OCI is not found" for an empty name.
  [[noreturn]] static void RaiseOCINotFound(const std::string& name);

  TOracleHomes* const Owner;
  void* LibraryHandle = nullptr;
  std::unique_ptr<TOCI7API> OCI7API;
  std::unique_ptr<TOCI8API> OCI8API;
  std::string Name;        // empty for the discovered home, "Direct" for the Direct home
  std::string Path;        // the home directory, from ORACLE_HOME
  std::string OracleBase;  // ORACLE_BASE
  std::string TNSAdmin;    // TNS_ADMIN
  std::string NLSLang;     // NLS_LANG
  std::string OCIDLL;      // the library to load
  std::string ClientDLL;   // a support library beside it (none on this platform)
  std::string VersionText;  // five numbers, as 11.2.0.4.0
  uint16_t Version = 0;     // OraVersionToNumber(VersionText): 11204
  TOCICallStyle CallStyle = TOCICallStyle::None;
  TOCICallStyleSet Flags = 0;  // the call styles the loaded client has

 protected:
  // Opens OCIDLL when no library is open.
  void LoadLibrary();
  // Reads the client version and sets Version, CallStyle and Flags.
  void ReadClientVersion();

  std::vector<std::unique_ptr<TOCIEnvironment>> Environments;

 private:
  bool FReleasingEnvironments = false;
};

class TDirectHome : public TOracleHome {
  KX_DECLARE_CLASS(TDirectHome, TOracleHome)

 public:
  explicit TDirectHome(TOracleHomes* owner);

  TOCIEnvironmentClass GetEnvironmentClass() override;
  // CallStyle set and Flags not empty.
  bool IsLoaded() const override;
  // A new TDirectAPI.
  std::unique_ptr<TOCI8API> CreateOCIAPI() override;
  // Version 9200, call style and Flags OCI80; no library.
  void LoadOCI() override;
};

class TOracleHomes : public TKxObject {
  KX_DECLARE_CLASS(TOracleHomes, TKxObject)

 public:
  TOracleHomes();
  // Marks the list as being destroyed (so environments in use are forced
  // off), releases every home and frees them; failures are passed over.
  ~TOracleHomes() override;
  TOracleHomes(const TOracleHomes&) = delete;
  TOracleHomes& operator=(const TOracleHomes&) = delete;

  // Once until ReleaseAll: the home described by the environment variables
  // (added even when they are all empty) becomes the default home.
  void CheckInit();
  int32_t GetCount();
  TOracleHome* GetItem(int32_t index);
  TOracleHome* GetDefaultHome();
  // Made on first request; never one of the listed homes.
  TOracleHome* GetDirectHome();
  // The default home for an empty name, else the first home of that name,
  // else null.
  TOracleHome* GetHomeByName(const std::string& name);
  // GetHomeByName; null raises "Invalid Oracle Home: <name>".
  TOracleHome* GetHome(const std::string& name);
  // Adds a home after CheckInit; the values left out are empty.
  TOracleHome* AddHome(const std::string& path);
  TOracleHome* AddHome(const std::string& name, const std::string& path, const std::string& tnsAdmin = {},
                       const std::string& nlsLang = {});
  // After CheckInit; a home not in the list raises "Invalid OracleHome".
  void SetDefaultHome(TOracleHome* home);
  // FreeOCI of every home (last first) and of the Direct home, then the
  // homes go and discovery runs again on the next access.
  void ReleaseAll();
  bool Destroying() const { return FDestroying; }
  // Without discovery or creation (both are set once and read without the
  // lock): the Direct home when made, and whether a default home is set.
  const TOracleHome* DirectHome() const { return FDirectHome.get(); }
  bool HasDefaultHome() const { return FDefaultHome != nullptr; }

 private:
  TOracleHome* AddHomeEntry(const std::string& name, const std::string& path, const std::string& oracleBase,
                            const std::string& tnsAdmin, const std::string& nlsLang, const std::string& ocidll);

  std::recursive_mutex FLock;
  bool FInited = false;
  bool FDestroying = false;
  std::vector<std::unique_ptr<TOracleHome>> FHomes;
  std::unique_ptr<TOracleHome> FDirectHome;
  TOracleHome* FDefaultHome = nullptr;
};

// The process-wide list; null outside start-up and shut-down.
TOracleHomes* OracleHomes();

// Start-up: the three locks, the settings of OraEnvironment.h and the list;
// shut-down frees the list.
void OraHomesStartup();
void OraHomesShutdown();

}  // namespace kx
