// Direct mode over SSH: a server string with protocol SSH, the SSH handler as
// the service context's I/O handler, an sshd of the test's own on loopback
// and the TNS test server behind it.
//
// The SSH adapter gives the handler only the user "opc" and the database
// host and port, so the SSH server is the database host (127.0.0.1) and its
// port comes from the user's ~/.ssh/config, as for the SSH client; the test
// points HOME at a folder of its own with that configuration, the client
// key and the known-hosts line.  sshd logs on only users the system knows:
// run as root, the test adds a system user "opc" (no home, no shell, no
// password) when there is none.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "../../net/SshTestServer.h"
#include "OraNetSqlFixture.h"
#include "ScopedEnv.h"
#include "net/KxSSHHandler.h"

namespace kx {
namespace netsql {
namespace {

constexpr const char* kSshUser = "opc";

// Why the test cannot log on as "opc" here, or empty.
std::string MakeSshUser(const std::string& folder) {
  if (::getpwnam(kSshUser) != nullptr) {
    // Unprivileged, sshd lets on only the user it runs as.
    if (::geteuid() == 0 || sshtest::CurrentUserName() == kSshUser) return {};
    return "sshd runs unprivileged and lets on only its own user, not 'opc'";
  }
  if (::geteuid() != 0) return "there is no user 'opc' and only root may add one";
  const std::string log = folder + "/useradd.log";
  // Another test process may be adding the user at the same moment: its
  // useradd wins (ours finds the user there, or the password file locked),
  // and the user is there all the same.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int status = sshtest::RunProgram({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir",
                                            "/nonexistent", "--shell", "/usr/sbin/nologin", "--password", "*",
                                            kSshUser},
                                           log);
    if (status == 0 || ::getpwnam(kSshUser) != nullptr) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "useradd opc failed: " + sshtest::ReadText(log);
}

class NetSshTest : public TSqlServerTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    TSqlServerTest::SetUp();
    Ssh = std::make_unique<sshtest::TSshTestSetup>();
    ASSERT_TRUE(Ssh->Start()) << Ssh->Error();
    const std::string cannot = MakeSshUser(Ssh->Folder());
    ASSERT_TRUE(cannot.empty()) << cannot;
    FHome = Ssh->Home();
    Env = std::make_unique<test::TScopedEnv>(
        std::initializer_list<std::pair<const char*, const char*>>{{"HOME", FHome.c_str()}, {"SSH_AUTH_SOCK", nullptr}});
    Ssh->WriteClientFile("config", "Host 127.0.0.1\n  Port " + std::to_string(Ssh->Port()) + "\n");
    Ssh->WriteClientFile("known_hosts", Ssh->KnownHostsLine("127.0.0.1", "host_key"));
    Ssh->UseClientKey("client_key");
  }
  void TearDown() override {
    Env.reset();
    Ssh.reset();
    TSqlServerTest::TearDown();
  }

  // A descriptor's addresses are TCP or TCPS only; a server string may
  // name any adapter's protocol.
  static std::string SshText() { return "ssh://127.0.0.1:" + std::to_string(Server->Port()) + "/test"; }
  std::string SshServer() const { return "127.0.0.1:" + std::to_string(Ssh->Port()); }

  // 6 * 7 through the session: "42", or the error.
  static std::string Query(TSqlSession& session) {
    TSqlStatement st(session, "SELECT 6 * 7 FROM DUAL");
    int32_t value = 0;
    st.Define(1, &value, sizeof value, kSqltInt);
    if (st.Execute(0) != OCI_SUCCESS || st.Fetch() != OCI_SUCCESS) return st.LastError();
    return std::to_string(value);
  }

  TKxSSHHandler Handler;
  std::unique_ptr<sshtest::TSshTestSetup> Ssh;
  std::unique_ptr<test::TScopedEnv> Env;
  std::string FHome;
};

TEST_F(NetSshTest, LogsOnAndQueriesThroughTheTunnel) {
  {
    TSqlSession session(SshText(), "scott", "tiger", &Handler);
    ASSERT_TRUE(session.LoggedOn()) << session.LastError();
    EXPECT_EQ(Query(session), "42");
    EXPECT_EQ(session.Commit(), OCI_SUCCESS);
  }
  EXPECT_NE(Ssh->Log().find("Accepted publickey for opc from 127.0.0.1"), std::string::npos) << Ssh->Log();
}

// Refusals reach the caller as the network error of the connect, with the
// handler's text and the address.
TEST_F(NetSshTest, RefusedHostKeysAndClientKeysFailTheLogon) {
  const std::string fingerprint = Ssh->Fingerprint("host_key");
  ASSERT_EQ(fingerprint.substr(0, 7), "SHA256:");
  const std::string address = "\n<Host = 127.0.0.1:" + std::to_string(Server->Port()) + "> ";
  struct Row {
    const char* Name;
    std::string KnownHosts;
    const char* ClientKey;
    std::string Expected;
  };
  const Row rows[] = {
      {"another host key listed", Ssh->KnownHostsLine("127.0.0.1", "other_host_key"), "client_key",
       "12560 NET: Network error (The SSH host key of '" + SshServer() + "' (ssh-ed25519 " + fingerprint +
           ") is not the one the known-hosts files (" + Ssh->SshFolder() +
           "/known_hosts, /etc/ssh/ssh_known_hosts) list for it: refused)" + address},
      {"host not listed", "", "client_key",
       "12560 NET: Network error (The SSH host key of '" + SshServer() + "' (ssh-ed25519 " + fingerprint +
           ") is not in the known-hosts files (" + Ssh->SshFolder() +
           "/known_hosts, /etc/ssh/ssh_known_hosts); add it after checking it)" + address},
      {"a client key the server does not take", Ssh->KnownHostsLine("127.0.0.1", "host_key"), "stranger_key",
       "12560 NET: Network error (SSH authentication as 'opc' at '" + SshServer() +
           "' failed: no key of the SSH agent or of the key files was accepted)" + address},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Ssh->WriteClientFile("known_hosts", row.KnownHosts);
    Ssh->UseClientKey(row.ClientKey);
    TSqlSession session(SshText(), "scott", "tiger", &Handler);
    EXPECT_FALSE(session.LoggedOn());
    EXPECT_EQ(session.LastError(), row.Expected);
  }
}

// sshd and its session processes killed while logged on: the next call
// fails at once with the end-of-file error, as when a server goes away.
TEST_F(NetSshTest, TheSshServerGoingAwayEndsTheSession) {
  TSqlSession session(SshText(), "scott", "tiger", &Handler);
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(Query(session), "42");
  Ssh->KillAll();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Query(session), "3113 ORA-03113: end-of-file on communication channel\n<Host = 127.0.0.1:" +
                                std::to_string(Server->Port()) + "> ");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

}  // namespace
}  // namespace netsql
}  // namespace kx
