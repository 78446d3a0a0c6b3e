// The SSH handler against an sshd of the test's own (OpenSSH, Debian's
// openssh-server) with keys and a known-hosts file made at test time.  The
// expected fingerprints come from ssh-keygen -l, the known-hosts lines
// follow OpenSSH's file format, and the bytes through the forward are
// checked against what an echo peer must return.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "NetTestUtil.h"
#include "ProxyFixture.h"
#include "ScopedEnv.h"
#include "SshTestServer.h"
#include "core/KxWaitHook.h"
#include "net/KxSSHHandler.h"
#include "net/KxVio.h"

namespace kx {
namespace {

using sshtest::CurrentUserName;
using sshtest::TSshTestSetup;

class SshHandler : public test::TLeakCheck {
 protected:
  void SetUp() override {
    Setup = std::make_unique<TSshTestSetup>();
    ASSERT_TRUE(Setup->Start()) << Setup->Error();
    Echo = std::make_unique<proxytest::TEchoServer>();
    ASSERT_TRUE(Echo->Running());
    // The agent of whoever runs the tests stays out of them.
    Env = std::make_unique<test::TScopedEnv>(
        std::initializer_list<std::pair<const char*, const char*>>{{"HOME", HomeText()}, {"SSH_AUTH_SOCK", nullptr}});
    Setup->WriteClientFile("known_hosts", Setup->KnownHostsLine("127.0.0.1", "host_key"));
    Setup->UseClientKey("client_key");
    TLeakCheck::SetUp();
  }
  void TearDown() override {
    TLeakCheck::TearDown();
    Env.reset();
    Echo.reset();
    Setup.reset();
  }

  const char* HomeText() {
    FHome = Setup->Home();
    return FHome.c_str();
  }
  TSSHOptions Options() const {
    TSSHOptions o;
    o.Username = CurrentUserName();
    o.Port = Setup->Port();
    return o;
  }
  std::unique_ptr<TKxObject> Open(const TSSHOptions& o, int port) {
    return Handler.ConnectWithin(10, "127.0.0.1", port, nullptr, nullptr, nullptr, &o, ivIPv4);
  }
  // "connected", or what the connect raised.
  std::string Outcome(const TSSHOptions& o, int port, const std::string& host = "127.0.0.1") {
    try {
      auto context = Handler.ConnectWithin(10, host, port, nullptr, nullptr, nullptr, &o, ivIPv4);
      Handler.Disconnect(context.get());
      return "connected";
    } catch (const SocketException& e) {
      return e.Message();
    }
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(Setup->Port()); }

  TKxSSHHandler Handler;
  std::unique_ptr<TSshTestSetup> Setup;
  std::unique_ptr<proxytest::TEchoServer> Echo;
  std::unique_ptr<test::TScopedEnv> Env;
  std::string FHome;
};

// Reads until size bytes came or the stream ended.
TBytes ReadAll(TKxIOHandler& handler, TKxObject* context, size_t size) {
  TBytes got(size);
  size_t at = 0;
  while (at < size) {
    const int32_t n = handler.Read(context, got.data(), static_cast<int32_t>(at), static_cast<int32_t>(size - at));
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  got.resize(at);
  return got;
}

// The SSH port comes from the options, or, as for the SSH client, from the
// user's configuration; either way the bytes come back unchanged through
// sshd's forward to the echo peer, and the key file authenticated us.
TEST_F(SshHandler, CarriesTheStreamThroughTheForward) {
  struct Row {
    const char* Name;
    bool PortInOptions;
    std::string Config;
  };
  const Row rows[] = {
      {"SSH port from the options", true, ""},
      {"SSH port from ~/.ssh/config", false, "Host 127.0.0.1\n  Port " + std::to_string(Setup->Port()) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Setup->WriteClientFile("config", row.Config);
    TSSHOptions o = Options();
    if (!row.PortInOptions) o.Port = 0;
    auto context = Open(o, Echo->Port());
    EXPECT_TRUE(Handler.GetIsSecure(context.get()));
    // More than one channel window's worth of packets, in odd-sized writes.
    const TBytes sent = test::Sequence(300000, 37);
    for (size_t at = 0; at < sent.size();) {
      const int32_t piece = static_cast<int32_t>(std::min<size_t>(sent.size() - at, 40001));
      ASSERT_EQ(Handler.Write(context.get(), sent.data(), static_cast<int32_t>(at), piece), piece);
      at += static_cast<size_t>(piece);
    }
    EXPECT_TRUE(Handler.WaitForData(context.get(), 5000));
    EXPECT_TRUE(ReadAll(Handler, context.get(), sent.size()) == sent);
    Handler.Disconnect(context.get());
    Handler.Disconnect(context.get());
    EXPECT_FALSE(Handler.GetIsSecure(context.get()));
    uint8_t byte = 0;
    EXPECT_EQ(Handler.Read(context.get(), &byte, 0, 1), 0);
    EXPECT_TRUE(Echo->WaitIdle(5000)) << "sshd kept the forwarded connection";
  }
  EXPECT_NE(Setup->Log().find("Accepted publickey for " + CurrentUserName()), std::string::npos) << Setup->Log();
  EXPECT_EQ(Setup->Log().find("Accepted password"), std::string::npos);
}

// With an SSH agent (OpenSSH's ssh-agent, holding the key the server
// takes), the agent's key logs on though the key file is one the server
// does not take.
TEST_F(SshHandler, AuthenticatesWithTheAgentsKey) {
  const std::string socket = Setup->Folder() + "/agent.sock";
  const std::string output = Setup->Folder() + "/agent.txt";
  ASSERT_EQ(sshtest::RunProgram({"/usr/bin/ssh-agent", "-s", "-a", socket}, output), 0) << sshtest::ReadText(output);
  // ssh-agent -s prints "SSH_AGENT_PID=<pid>; export SSH_AGENT_PID;".
  const std::string text = sshtest::ReadText(output);
  const size_t at = text.find("SSH_AGENT_PID=");
  ASSERT_NE(at, std::string::npos) << text;
  pid_t agent = 0;
  std::from_chars(text.data() + at + 14, text.data() + text.size(), agent);
  ASSERT_GT(agent, 0) << text;
  {
    test::TScopedEnv env{{"SSH_AUTH_SOCK", socket.c_str()}};
    EXPECT_EQ(sshtest::RunProgram({"/usr/bin/ssh-add", Setup->Folder() + "/client_key"}, output), 0)
        << sshtest::ReadText(output);
    Setup->UseClientKey("stranger_key");
    EXPECT_EQ(Outcome(Options(), Echo->Port()), "connected");
  }
  ::kill(agent, SIGTERM);
  // The agent left its starter; the test program, as subreaper, reaps it.
  for (int i = 0; i < 400 && ::waitpid(agent, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string fingerprint = Setup->Fingerprint("client_key");
  ASSERT_FALSE(fingerprint.empty());
  EXPECT_NE(Setup->Log().find("Accepted publickey for " + CurrentUserName() + " from 127.0.0.1"), std::string::npos);
  EXPECT_NE(Setup->Log().find(fingerprint), std::string::npos) << Setup->Log();
  EXPECT_TRUE(Echo->WaitIdle(5000));
}

TEST_F(SshHandler, TheEndOfTheForwardedStreamReadsAsZero) {
  test::TLoopbackServer peer([](int fd, int) {
    const uint8_t bye[] = {'b', 'y', 'e'};
    test::SendAll(fd, bye, sizeof bye);
  });
  auto context = Open(Options(), peer.Port());
  Handler.SetTimeout(context.get(), 10);
  EXPECT_EQ(Handler.GetTimeout(context.get()), 10);
  const TBytes got = ReadAll(Handler, context.get(), 10);
  EXPECT_EQ(std::string(got.begin(), got.end()), "bye");
  uint8_t byte = 0;
  EXPECT_EQ(Handler.Read(context.get(), &byte, 0, 1), 0);
  EXPECT_TRUE(Handler.WaitForData(context.get(), 0));
  Handler.Disconnect(context.get());
}

// Nothing but a key the known-hosts files list for "[127.0.0.1]:port" is
// taken, and nothing is added to the file.  The text names the key by the
// fingerprint ssh-keygen -l prints for the server's key.
TEST_F(SshHandler, RefusesHostKeysTheKnownHostsFilesDoNotList) {
  const std::string fingerprint = Setup->Fingerprint("host_key");
  ASSERT_EQ(fingerprint.substr(0, 7), "SHA256:");
  const std::string files = Setup->SshFolder() + "/known_hosts, /etc/ssh/ssh_known_hosts";
  const std::string changed = "The SSH host key of '" + Server() + "' (ssh-ed25519 " + fingerprint +
                              ") is not the one the known-hosts files (" + files + ") list for it: refused";
  const std::string unknown = "The SSH host key of '" + Server() + "' (ssh-ed25519 " + fingerprint +
                              ") is not in the known-hosts files (" + files + "); add it after checking it";
  struct Row {
    const char* Name;
    std::string KnownHosts;
    std::string Expected;
  };
  const Row rows[] = {
      {"another key for the host", Setup->KnownHostsLine("127.0.0.1", "other_host_key"), changed},
      {"the key listed for another host", "[127.0.0.2]:" + std::to_string(Setup->Port()) + " " +
                                              Setup->PublicKey("host_key") + "\n", unknown},
      {"the key listed for the host's port 22", "127.0.0.1 " + Setup->PublicKey("host_key") + "\n", unknown},
      {"no known-hosts file", "", unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Setup->WriteClientFile("known_hosts", row.KnownHosts);
    EXPECT_EQ(Outcome(Options(), Echo->Port()), row.Expected);
    EXPECT_EQ(sshtest::ReadText(Setup->SshFolder() + "/known_hosts"), row.KnownHosts);
  }
  EXPECT_EQ(Echo->Accepted(), 0);
  EXPECT_EQ(Setup->Log().find("Accepted publickey"), std::string::npos) << "authenticated to an unchecked server";
}

TEST_F(SshHandler, RefusesWhenTheServerTakesNoKeyOfTheClient) {
  const std::string expected = "SSH authentication as '" + CurrentUserName() + "' at '" + Server() +
                               "' failed: no key of the SSH agent or of the key files was accepted";
  struct Row {
    const char* Name;
    const char* Key;  // made by the test; null: no key file
  };
  const Row rows[] = {{"a key the server does not list", "stranger_key"}, {"no key file", nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    if (row.Key) {
      Setup->UseClientKey(row.Key);
    } else {
      Setup->WriteClientFile("id_ed25519", "");
      Setup->WriteClientFile("id_ed25519.pub", "");
    }
    EXPECT_EQ(Outcome(Options(), Echo->Port()), expected);
  }
  EXPECT_EQ(Echo->Accepted(), 0);
}

// The server machine going away while a read waits: the read ends at once
// with the connection-lost error (ECONNRESET, the end of the stream for the
// layers above), and later writes fail the same way; nothing hangs.
TEST_F(SshHandler, TheServerGoingAwayIsAClearErrorNotAHang) {
  auto context = Open(Options(), Echo->Port());
  Handler.SetTimeout(context.get(), 30);
  const uint8_t ping[] = {'p', 'i', 'n', 'g'};
  ASSERT_EQ(Handler.Write(context.get(), ping, 0, 4), 4);
  ASSERT_EQ(ReadAll(Handler, context.get(), 4).size(), 4u);
  const TSSHOptions o = Options();
  const std::string server = Server();
  const std::string lost = "SSH connection to '" + server + "' lost: ";
  auto failure = [&](const std::function<void()>& action) {
    try {
      action();
      return std::string("no error");
    } catch (const SocketException& e) {
      return std::to_string(e.ErrorCode) + " " + e.Message().substr(0, lost.size());
    }
  };
  const auto start = std::chrono::steady_clock::now();
  auto reading = std::async(std::launch::async, [&] {
    return failure([&] {
      uint8_t byte = 0;
      Handler.Read(context.get(), &byte, 0, 1);
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Setup->KillAll();
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read hangs";
  EXPECT_EQ(reading.get(), std::to_string(ECONNRESET) + " " + lost);
  EXPECT_LT(test::SecondsSince(start), 5.0);
  EXPECT_EQ(failure([&] { Handler.Write(context.get(), ping, 0, 4); }), std::to_string(ECONNRESET) + " " + lost);
  Handler.Disconnect(context.get());
  const std::string noServer = "SSH connection to '" + server + "' failed: ";
  EXPECT_EQ(Outcome(o, Echo->Port()).substr(0, noServer.size()), noServer);
}

// A read waiting for bytes holds nothing up: a write from another thread
// (a break marker) goes through and its echo ends the wait, and a
// Disconnect from another thread ends a later wait with the end of stream.
TEST_F(SshHandler, AWaitingReadLetsOtherThreadsWriteAndDisconnect) {
  auto context = Open(Options(), Echo->Port());
  auto readOne = [&] {
    return std::async(std::launch::async, [&] {
      uint8_t byte = 0;
      const int32_t n = Handler.Read(context.get(), &byte, 0, 1);
      return n == 1 ? std::string(1, static_cast<char>(byte)) : "read " + std::to_string(n);
    });
  };
  auto reading = readOne();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint8_t marker[] = {'!'};
  auto writing = std::async(std::launch::async, [&] { return Handler.Write(context.get(), marker, 0, 1); });
  ASSERT_EQ(writing.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the write waits for the read";
  EXPECT_EQ(writing.get(), 1);
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reading.get(), "!");

  reading = readOne();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto closing = std::async(std::launch::async, [&] { Handler.Disconnect(context.get()); });
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the disconnect waits";
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reading.get(), "read 0");
  EXPECT_TRUE(Echo->WaitIdle(5000));
}

// A host whose user asks to stop every wait while gSshInterrupt is set; it
// holds no lock of its own.
std::atomic<bool> gSshInterrupt{false};
const TKxWaitHooks kSshInterruptingHost{[] { return static_cast<void*>(nullptr); }, [](void*) {},
                                        [] { return gSshInterrupt.load(); }, nullptr, nullptr};

TEST_F(SshHandler, AnInterruptedReadAsksItsTransportWhetherToReadOn) {
  SetWaitHooks(&kSshInterruptingHost);
  const struct {
    const char* Name;
    bool Owner;       // whether the transport has an OnInterrupt
    bool SendsBreak;  // what it does: send "b" (the echo answers it) and read on, or end the read
  } cases[] = {
      {"no owner: the read ends", false, false},
      {"the owner ends the read", true, false},
      {"the owner sends a break and reads the answer", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto context = Open(Options(), Echo->Port());
    Handler.SetTimeout(context.get(), 30);
    int asked = 0;
    const std::function<bool()> onInterrupt = [&] {
      ++asked;
      gSshInterrupt = false;
      if (!c.SendsBreak) return false;
      const uint8_t breakByte = 'b';
      return Handler.Write(context.get(), &breakByte, 0, 1) == 1;
    };
    if (c.Owner) Handler.SetOnInterrupt(context.get(), &onInterrupt);
    gSshInterrupt = true;
    uint8_t byte = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
      EXPECT_EQ(Handler.Read(context.get(), &byte, 0, 1), 1);
      EXPECT_TRUE(c.SendsBreak);
      EXPECT_EQ(byte, 'b');
    } catch (const SocketException& e) {
      EXPECT_FALSE(c.SendsBreak) << e.Message();
      EXPECT_EQ(e.ErrorCode, EINTR);
    }
    EXPECT_LT(test::SecondsSince(start), 5.0);
    EXPECT_EQ(asked, c.Owner ? 1 : 0);
    gSshInterrupt = false;
    Handler.Disconnect(context.get());
    EXPECT_TRUE(Echo->WaitIdle(5000));
  }
  SetWaitHooks(nullptr);
}

TEST_F(SshHandler, ReadsTimeOut) {
  auto context = Open(Options(), Echo->Port());
  Handler.SetTimeout(context.get(), 1);
  const auto start = std::chrono::steady_clock::now();
  uint8_t byte = 0;
  try {
    Handler.Read(context.get(), &byte, 0, 1);
    ADD_FAILURE() << "no time-out";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, ETIMEDOUT);
    EXPECT_EQ(e.Message(), "SSH connection timed out");
  }
  EXPECT_GE(test::SecondsSince(start), 0.9);
  EXPECT_LT(test::SecondsSince(start), 5.0);
  EXPECT_FALSE(Handler.WaitForData(context.get(), 100));
  Handler.Disconnect(context.get());
  EXPECT_TRUE(Echo->WaitIdle(5000));
}

// Failures before the stream: each a text naming what failed.
TEST_F(SshHandler, ConnectFailuresNameTheirCause) {
  const int closed = test::ClosedPort();
  TSSHOptions noServer = Options();
  noServer.Port = closed;
  TSSLOptions tls;
  tls.Enabled = true;
  TProxyOptions proxy;
  proxy.Hostname = "127.0.0.1";
  proxy.Port = 1080;
  auto raised = [](const std::function<void()>& action) {
    try {
      action();
      return std::string("no error");
    } catch (const SocketException& e) {
      return e.Message();
    }
  };
  const TSSHOptions o = Options();
  struct Row {
    const char* Name;
    std::string Outcome;
    std::string Expected;  // the start of the text
  };
  const Row rows[] = {
      {"nothing behind the database port", Outcome(o, closed),
       "The SSH server '" + Server() + "' did not open a channel to 'localhost:" + std::to_string(closed) + "': "},
      {"no SSH server", Outcome(noServer, Echo->Port()),
       "SSH connection to '127.0.0.1:" + std::to_string(closed) + "' failed: "},
      {"a user name in the host text", Outcome(o, Echo->Port(), "root@127.0.0.1"),
       "SSH connection to 'root@127.0.0.1' failed: invalid host name"},
      {"no database port", Outcome(o, 0), "SSH connection to '127.0.0.1' failed: invalid port"},
      {"TLS asked for",
       raised([&] { Handler.Connect("127.0.0.1", Echo->Port(), nullptr, nullptr, &tls, &o, ivIPv4); }),
       "TLS is not served by the SSH handler"},
      {"a proxy asked for",
       raised([&] { Handler.Connect("127.0.0.1", Echo->Port(), nullptr, &proxy, nullptr, &o, ivIPv4); }),
       "The SSH handler does not go through a proxy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Outcome.substr(0, row.Expected.size()), row.Expected) << row.Outcome;
    EXPECT_GT(row.Outcome.size(), 0u);
  }
  EXPECT_EQ(Echo->Accepted(), 0);
}

// The transport the direct-mode SSH adapter makes: TKxVioHandler over the
// handler with SSH options, read and written through TKxVio.
TEST_F(SshHandler, TheHandlerTransportCarriesTheStream) {
  const TSSHOptions o = Options();
  TKxVioHandler vio("127.0.0.1", Echo->Port(), &Handler, nullptr, nullptr, nullptr, &o, ivIPv4);
  vio.SetConnectionTimeout(10);
  vio.Connect();
  EXPECT_TRUE(vio.GetIsSecure());
  const TBytes sent = test::Sequence(5000, 11);
  ASSERT_EQ(vio.Write(sent.data(), 0, static_cast<int32_t>(sent.size())), static_cast<int32_t>(sent.size()));
  TBytes got(sent.size());
  size_t at = 0;
  while (at < got.size()) {
    const int32_t n = vio.Read(got.data(), static_cast<int32_t>(at), static_cast<int32_t>(got.size() - at));
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  EXPECT_TRUE(got == sent);
  vio.Close();
  EXPECT_TRUE(Echo->WaitIdle(5000));
}

TEST(SshHandlerFolder, FollowsHomeLikeTheSshClient) {
  {
    test::TScopedEnv env{{"HOME", "/somewhere/else"}};
    EXPECT_EQ(SshUserFolder(), "/somewhere/else/.ssh");
  }
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  test::TScopedEnv env{{"HOME", nullptr}};
  EXPECT_EQ(SshUserFolder(), std::string(entry->pw_dir) + "/.ssh");
  EXPECT_FALSE(TKxSSHHandler().GetDescription().empty());
}

}  // namespace
}  // namespace kx
