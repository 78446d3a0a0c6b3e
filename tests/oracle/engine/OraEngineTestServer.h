// The TNS test server for the Oracle engine's tests, and the homes the
// connection cases run in.
//
// TOraEngineServerTest starts one server per suite with the users below
// and warms the direct-mode environment (the shared environment stays with
// its home until the suite ends, so a test that made it first would count
// its handles as left behind).  Each test ends with the descriptors,
// threads, direct-mode handles and live connections it began with
// (TTnsServerTestBase).  The cases take the home as their parameter:
// direct mode now; the client-library home joins as a second value when
// its stand-in library is built.
#pragma once

#include <gtest/gtest.h>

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

enum class THome { Direct };

inline std::string HomeName(const ::testing::TestParamInfo<THome>& info) {
  switch (info.param) {
    case THome::Direct: return "Direct";
  }
  return "Unknown";
}

// The users of the suite's server (tests/server/README.md, Users).
inline constexpr const char* kEngineUsers = R"({"users": [
  {"name": "scott", "password": "tiger", "verifier": 18453},
  {"name": "eleven", "password": "lion", "verifier": 6949},
  {"name": "changer", "password": "first", "verifier": 18453},
  {"name": "lapsed", "password": "old", "verifier": 18453, "expired": true}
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
  }
  static void TearDownTestSuite() {
    // The environment goes while direct mode's routines are still
    // registered: the program's shut-down unregisters them before the
    // homes are freed.
    OracleHomes()->GetDirectHome()->FreeOCI();
    Server.reset();
    UsersFolder.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(Server->Running()) << Server->Error();
    TTnsServerTestBase::SetUp();
  }
  std::vector<int> ServerPorts() const override { return {Server->Port(), Server->SecondPort()}; }

  // host:port/service, with scenario words after the service name.
  static std::string ServerText(const std::string& scenario = "") {
    return "127.0.0.1:" + std::to_string(Server->Port()) + "/test" + (scenario.empty() ? "" : "." + scenario);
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
    connection.SetProp(prpDirect, TVariant(GetParam() == THome::Direct));
    connection.SetProp(prpServer, TVariant::FromUtf8(server));
    connection.SetProp(prpUsername, TVariant::FromUtf8(user));
    connection.SetProp(prpPassword, TVariant::FromUtf8(password));
    connection.SetProp(prpConnectionTimeout, TVariant(int32_t{5}));
  }

  static inline std::unique_ptr<TTempFolder> UsersFolder;
  static inline std::string UsersFile;
  static inline std::unique_ptr<TTnsServerProcess> Server;
};

}  // namespace kx::oraenginetest
