// The TNS test server for the Oracle engine's tests, and the homes the
// connection cases run in.
//
// TOraEngineServerTest starts one server per suite with the users below
// and warms the environment of each home (the shared environment stays with
// its home until the suite ends, so a test that made it first would count
// its handles as left behind).  Each test ends with the descriptors,
// threads, direct-mode handles and live connections it began with
// (TTnsServerTestBase), and with the handles alive in its stand-in client
// library.  The cases take the home as their parameter: direct mode, or
// the client-library home on a stand-in client library made of direct mode
// (tests/oracle/standin/), imitating client 19.3, 9.2 or 8.0; and the Oracle
// 7.3 call style, on the 7.3 stand-in (a home of that style only), on the
// 19.3 one with prpUseOCI7, or on the 19.3 one with a server that reports
// release 7.3.4 (scenario word v734: an OCI 8 session whose statements run
// in the Oracle 7 style on the logon data area OCISvcCtxToLda makes).
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../direct/TnsTestServer.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraConnection.h"

namespace kx::oraenginetest {

using tnsserver::TTempFolder;
using tnsserver::TTnsServerProcess;

enum class THome { Direct, Client19, Client92, Client73, UseOCI7, Client80, Server73, Client81 };

// A home of the cases: its label, the name it is listed under in
// OracleHomes() and the stand-in library it loads (both null for direct
// mode), the client version the home reads from that library, whether
// connections ask for the Oracle 7.3 call style (prpUseOCI7), and the
// scenario words every connection of the home gives the server.
struct THomeCase {
  THome Home;
  const char* Label;
  const char* Name;
  const char* Library;
  const char* VersionText;
  bool UseOCI7 = false;
  const char* Scenario = "";
};

inline constexpr THomeCase kHomeCases[] = {
    {THome::Direct, "Direct", nullptr, nullptr, nullptr},
    {THome::Client19, "Client19", "standin19", KX_DIRECT_STANDIN_19_3, "19.3.0.0.0"},
    // No version report: the home's probes give 9.2.
    {THome::Client92, "Client92", "standin92", KX_DIRECT_STANDIN_9_2, "9.2.0.0.0"},
    // The 7.3 client is known by its file name; it reports no version and
    // has no probe name, so the home reads the oldest text.
    {THome::Client73, "Client73", "standin73", KX_DIRECT_STANDIN_7_3, "8.0.0.0.0"},
    {THome::UseOCI7, "UseOCI7", "standin19", KX_DIRECT_STANDIN_19_3, "19.3.0.0.0", true},
    // No version report and no probe name either: the oldest text.
    {THome::Client80, "Client80", "standin80", KX_DIRECT_STANDIN_8_0, "8.0.0.0.0"},
    {THome::Server73, "Server73", "standin19", KX_DIRECT_STANDIN_19_3, "19.3.0.0.0", false, "v734"},
    // No version report: the probe name OCIEnvCreate gives 8.1.
    {THome::Client81, "Client81", "standin81", KX_DIRECT_STANDIN_8_1, "8.1.0.0.0"},
};

// Whether the home's statements use the Oracle 7.3 call style.
inline bool IsOci7Home(THome home) {
  return home == THome::Client73 || home == THome::UseOCI7 || home == THome::Server73;
}

// A case of the shared tables that the Oracle 7.3 call style does not have
// (the reason says what it lacks) is skipped in that style's homes.
#define KX_SKIP_IN_OCI7_STYLE(reason) \
  if (::kx::oraenginetest::IsOci7Home(GetParam())) GTEST_SKIP() << "Oracle 7.3 call style: " << (reason)

inline const THomeCase& HomeCase(THome home) {
  for (const THomeCase& c : kHomeCases)
    if (c.Home == home) return c;
  return kHomeCases[0];
}

inline std::string HomeName(const ::testing::TestParamInfo<THome>& info) { return HomeCase(info.param).Label; }

// The listed home of a stand-in library, added on first use; its library
// named again while it is not loaded (FreeOCI forgets it).
inline TOracleHome* StandInHome(const THomeCase& c) {
  TOracleHome* home = OracleHomes()->GetHomeByName(c.Name);
  if (!home) home = OracleHomes()->AddHome(c.Name, "");
  if (!home->IsLoaded()) home->OCIDLL = c.Library;
  return home;
}

// Direct-mode handles and session pools alive in a loaded stand-in library.
inline int64_t StandInHandles(const char* library) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  auto count = handle ? reinterpret_cast<int64_t (*)()>(dlsym(handle, "StandInLiveHandles")) : nullptr;
  const int64_t live = count ? count() : -1;
  if (handle) dlclose(handle);
  return live;
}

// The users of the suite's server (tests/server/README.md, Users).  The
// password-changing users come once per home ("changer" and "changer19"),
// as each home's run changes the password.
inline constexpr const char* kEngineUsers = R"({"users": [
  {"name": "scott", "password": "tiger", "verifier": 18453},
  {"name": "eleven", "password": "lion", "verifier": 6949},
  {"name": "changer", "password": "first", "verifier": 18453},
  {"name": "lapsed", "password": "old", "verifier": 18453, "expired": true},
  {"name": "changer19", "password": "first", "verifier": 18453},
  {"name": "lapsed19", "password": "old", "verifier": 18453, "expired": true}
]})";

// A loopback port nobody listens on: bound, then closed.
inline int DeadPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

class TOraEngineServerTest : public tnsserver::TTnsServerTestBase, public ::testing::WithParamInterface<THome> {
 protected:
  static void SetUpTestSuite() {
    UsersFolder = std::make_unique<TTempFolder>("kxengusers");
    UsersFile = UsersFolder->Path() + "/users.json";
    std::ofstream(UsersFile) << kEngineUsers;
    Server = std::make_unique<TTnsServerProcess>(std::vector<std::string>{"--users", UsersFile});
    TOracleHome* direct = OracleHomes()->GetDirectHome();
    direct->LoadOCI();
    direct->GetEnvironment(false, false, 0)->Init();
    for (const THomeCase& c : kHomeCases) {
      if (!c.Library) continue;
      TOracleHome* home = StandInHome(c);
      home->LoadOCI();
      home->GetEnvironment(false, false, 0)->Init();
    }
  }
  static void TearDownTestSuite() {
    // The environment goes while direct mode's routines are still
    // registered: the program's shut-down unregisters them before the
    // homes are freed.
    for (const THomeCase& c : kHomeCases)
      if (c.Library) StandInHome(c)->FreeOCI();
    OracleHomes()->GetDirectHome()->FreeOCI();
    Server.reset();
    UsersFolder.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(Server->Running()) << Server->Error();
    TTnsServerTestBase::SetUp();
    FStandInHandles = LiveHandles();
  }
  void TearDown() override {
    TTnsServerTestBase::TearDown();
    if (Case().Library) {
      EXPECT_EQ(LiveHandles(), FStandInHandles) << "handles left in the stand-in library";
    }
  }
  std::vector<int> ServerPorts() const override { return {Server->Port(), Server->SecondPort()}; }

  const THomeCase& Case() const { return HomeCase(GetParam()); }
  bool IsDirectHome() const { return GetParam() == THome::Direct; }
  // A user whose password the test changes: one per home.
  std::string HomeUser(const std::string& user) const { return IsDirectHome() ? user : user + "19"; }
  // The direct-mode handles alive where the home's sessions live: this
  // program for direct mode, else the stand-in library.
  int64_t LiveHandles() const {
    return Case().Library ? StandInHandles(Case().Library) : TNetHandle::InstanceCount();
  }
  // The home a connection of the test uses.
  TOracleHome* Home() const {
    return Case().Library ? StandInHome(Case()) : OracleHomes()->GetDirectHome();
  }

  // host:port/service, with the home's scenario words and these after the
  // service name.
  std::string ServerText(const std::string& scenario = "") const {
    std::string words = Case().Scenario;
    if (!scenario.empty()) words += (words.empty() ? "" : ".") + scenario;
    return "127.0.0.1:" + std::to_string(Server->Port()) + "/test" + (words.empty() ? "" : "." + words);
  }

  // A connection of the test's home, not connected.
  std::unique_ptr<TOCIConnection> MakeConnection(const std::string& server, const std::string& user = "scott",
                                                 const std::string& password = "tiger") const {
    auto connection = std::make_unique<TOCIConnection>();
    Configure(*connection, server, user, password);
    return connection;
  }
  void Configure(TOCIConnection& connection, const std::string& server, const std::string& user,
                 const std::string& password) const {
    connection.SetProp(prpDirect, TVariant(IsDirectHome()));
    if (Case().Name) connection.SetProp(prpHomeName, TVariant::FromUtf8(Case().Name));
    connection.SetProp(prpServer, TVariant::FromUtf8(server));
    connection.SetProp(prpUsername, TVariant::FromUtf8(user));
    connection.SetProp(prpPassword, TVariant::FromUtf8(password));
    // The time-out bounds the whole opening, logon and session setup
    // included: room for a loaded machine.
    connection.SetProp(prpConnectionTimeout, TVariant(int32_t{30}));
    if (Case().UseOCI7) connection.SetProp(prpUseOCI7, TVariant(true));
  }

  static inline std::unique_ptr<TTempFolder> UsersFolder;
  static inline std::string UsersFile;
  static inline std::unique_ptr<TTnsServerProcess> Server;

 private:
  int64_t FStandInHandles = 0;
};

}  // namespace kx::oraenginetest
