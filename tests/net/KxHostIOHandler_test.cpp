// The host's I/O handler: which engine each set of options reaches, checked
// against the engines' own refusals (the TLS handler refuses what asks for
// SSH, the SSH handler what asks for TLS), and bytes through both to an
// echo peer -- plain TCP under the TLS engine before its handshake, a
// forward of an sshd of the test's own under the SSH engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NetTestUtil.h"
#include "ProxyFixture.h"
#include "ScopedEnv.h"
#include "SshTestServer.h"
#include "net/KxHostIOHandler.h"
#include "net/KxVioSocket.h"

namespace kx {
namespace {

struct THostOptionsRow {
  const char* Name;
  bool SslEnabled;
  bool SshEnabled;
  const char* SshUser;
  bool Ssh;
  // Both secure layers asked for: the SSH engine refuses the TLS part.
  bool Refused;
};

// The SSH adapter of direct mode sets only the user; the TCPS adapter
// enables the SSL options and leaves the SSH options empty.
const THostOptionsRow kHostOptionsRows[] = {
    {"nothing asked", false, false, "", false, false},
    {"TCPS adapter", true, false, "", false, false},
    {"SSH adapter: a user only", false, false, "opc", true, false},
    {"SSH enabled", false, true, "", true, false},
    {"SSH enabled with TLS enabled", true, true, "opc", true, true},
    {"a user beside enabled TLS", true, false, "opc", false, false},
};

// What an engine raised for a connect to a port nobody listens on.
std::string HostConnectError(TKxIOHandler& handler, int port, const TSSLOptions& ssl, const TSSHOptions& ssh) {
  try {
    auto context = handler.ConnectWithin(5, "127.0.0.1", port, nullptr, nullptr, &ssl, &ssh, ivIPv4);
    return "connected";
  } catch (const SocketException& e) {
    return e.Message();
  }
}

TEST(HostIOHandler, EachConnectGoesToTheEngineThatTakesItsOptions) {
  // A port just freed: nothing listens there.
  const int closedPort = proxytest::FreeLoopbackPort();
  ASSERT_GT(closedPort, 0);
  TKxHostIOHandler handler;
  for (const THostOptionsRow& row : kHostOptionsRows) {
    SCOPED_TRACE(row.Name);
    TSSLOptions ssl;
    ssl.Enabled = row.SslEnabled;
    TSSHOptions ssh;
    ssh.Enabled = row.SshEnabled;
    ssh.Username = row.SshUser;
    ssh.Port = closedPort;
    EXPECT_EQ(TKxHostIOHandler::WantsSsh(&ssl, &ssh), row.Ssh);
    // Where the options ask for a secure layer, the engine not chosen
    // refuses them on its own.
    if (row.SslEnabled || row.SshEnabled || *row.SshUser) {
      TKxIOHandler& other = row.Ssh ? static_cast<TKxIOHandler&>(handler.Tls()) : handler.Ssh();
      EXPECT_EQ(HostConnectError(other, closedPort, ssl, ssh), row.Ssh ? SNoSshEngine : SSshNoTls);
    }
    // The chosen one tries to connect.
    const std::string error = HostConnectError(handler, closedPort, ssl, ssh);
    const std::string sshFailed = "SSH connection to '127.0.0.1:" + std::to_string(closedPort) + "' failed";
    if (row.Refused)
      EXPECT_EQ(error, SSshNoTls);
    else if (row.Ssh)
      EXPECT_EQ(error.substr(0, sshFailed.size()), sshFailed);
    else
      EXPECT_EQ(error.find("SSH"), std::string::npos) << error;
  }
  EXPECT_FALSE(TKxHostIOHandler::WantsSsh(nullptr, nullptr));
}

TEST(HostIOHandler, NoContextIsNotConnected) {
  TKxHostIOHandler handler;
  uint8_t byte = 0;
  try {
    handler.Read(nullptr, &byte, 0, 1);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), SSocketNotConnected);
  }
}

class HostIOHandlerEcho : public test::TLeakCheck {
 protected:
  void SetUp() override {
    Setup = std::make_unique<sshtest::TSshTestSetup>();
    ASSERT_TRUE(Setup->Start()) << Setup->Error();
    Echo = std::make_unique<proxytest::TEchoServer>();
    ASSERT_TRUE(Echo->Running());
    FHome = Setup->Home();
    Env = std::make_unique<test::TScopedEnv>(std::initializer_list<std::pair<const char*, const char*>>{
        {"HOME", FHome.c_str()}, {"SSH_AUTH_SOCK", nullptr}});
    Setup->WriteClientFile("known_hosts", Setup->KnownHostsLine("127.0.0.1", "host_key"));
    Setup->UseClientKey("client_key");
    TLeakCheck::SetUp();
  }
  void TearDown() override {
    // The echo peer closes its side a little after the client did.
    EXPECT_TRUE(Echo->WaitIdle(5000));
    TLeakCheck::TearDown();
    Env.reset();
    Echo.reset();
    Setup.reset();
  }

  TKxHostIOHandler Handler;
  std::unique_ptr<sshtest::TSshTestSetup> Setup;
  std::unique_ptr<proxytest::TEchoServer> Echo;
  std::unique_ptr<test::TScopedEnv> Env;
  std::string FHome;
};

TEST_F(HostIOHandlerEcho, BytesGoThroughEitherEngine) {
  struct Row {
    const char* Name;
    bool Ssh;
  };
  for (const Row row : {Row{"TLS engine, before its handshake", false}, Row{"SSH engine", true}}) {
    SCOPED_TRACE(row.Name);
    TSSLOptions ssl;
    TSSHOptions ssh;
    if (row.Ssh) {
      ssh.Username = sshtest::CurrentUserName();
      ssh.Port = Setup->Port();
    }
    auto context = Handler.ConnectWithin(10, "127.0.0.1", Echo->Port(), nullptr, nullptr, &ssl, &ssh, ivIPv4);
    EXPECT_EQ(Handler.GetIsSecure(context.get()), row.Ssh);
    const TBytes sent = test::Sequence(70000, 11);
    ASSERT_EQ(Handler.Write(context.get(), sent.data(), 0, static_cast<int32_t>(sent.size())),
              static_cast<int32_t>(sent.size()));
    EXPECT_TRUE(Handler.WaitForData(context.get(), 5000));
    TBytes got(sent.size());
    size_t at = 0;
    while (at < got.size()) {
      const int32_t n = Handler.Read(context.get(), got.data(), static_cast<int32_t>(at),
                                     static_cast<int32_t>(got.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    EXPECT_EQ(at, sent.size());
    EXPECT_TRUE(got == sent);
    Handler.Disconnect(context.get());
    Handler.Disconnect(context.get());
  }
  EXPECT_NE(Setup->Log().find("Accepted publickey for " + sshtest::CurrentUserName()), std::string::npos);
}

}  // namespace
}  // namespace kx
