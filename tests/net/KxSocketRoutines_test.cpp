// Name resolution, address texts, the readability wait and the error texts.
#include "net/KxSocketRoutines.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NetTestUtil.h"
#include "core/KxWaitHook.h"

namespace kx {
namespace {

TEST(SocketRoutines, ParseIPv4Address) {
  const struct {
    const char* Text;
    std::optional<TIPv4Bytes> Expected;
  } rows[] = {
      {"10.0.0.1", TIPv4Bytes{10, 0, 0, 1}},
      {"127.0.0.1", TIPv4Bytes{127, 0, 0, 1}},
      {"255.255.255.255", TIPv4Bytes{255, 255, 255, 255}},  // a real address, not a failure mark
      {"0.0.0.0", TIPv4Bytes{0, 0, 0, 0}},
      {"010.001.0.9", TIPv4Bytes{10, 1, 0, 9}},  // decimal, leading zeros allowed
      {"10.0.0", std::nullopt},
      {"10.0.0.x", std::nullopt},
      {"256.0.0.1", std::nullopt},  // out of range is refused, not wrapped
      {"1.2.3.4.5", std::nullopt},
      {"1..2.3", std::nullopt},
      {"", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseIPv4Address(row.Text), row.Expected) << "'" << row.Text << "'";
}

TEST(SocketRoutines, AddressTexts) {
  EXPECT_EQ(IPv4AddressToText({192, 168, 0, 254}), "192.168.0.254");
  EXPECT_EQ(IPv4AddressToText({0, 0, 0, 0}), "0.0.0.0");
  TIPv6Bytes loopback{};
  loopback[15] = 1;
  EXPECT_EQ(IPv6AddressToText(loopback), "0000:0000:0000:0000:0000:0000:0000:0001");
  const TIPv6Bytes doc{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0x00, 0x0f};
  EXPECT_EQ(IPv6AddressToText(doc), "2001:0DB8:0000:0000:0000:0000:ABCD:000F");

  const struct {
    const char* Text;
    bool Expected;
  } rows[] = {{"::1", true}, {"fe80::1%2", true}, {"2001:db8::/32", true}, {"", false},
              {"abcd", false}, {"1.2.3.4", false}, {"::g", false}};
  for (const auto& row : rows) EXPECT_EQ(IsIPv6AddressText(row.Text), row.Expected) << row.Text;
}

TEST(SocketRoutines, ResolveHostByFamily) {
  const struct {
    const char* Host;
    TIPVersion Version;
    int Family;  // 0: the lookup fails
    const char* Text;
  } rows[] = {
      {"127.0.0.1", ivIPv4, AF_INET, "127.0.0.1"},
      {"127.0.0.1", ivIPBoth, AF_INET, "127.0.0.1"},  // no IPv6 address: IPv4
      {"::1", ivIPBoth, AF_INET6, "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"::1", ivIPv6, AF_INET6, "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"::1", ivIPv4, 0, nullptr},        // IPv4 only: an IPv6 literal is no host
      {"127.0.0.1", ivIPv6, 0, nullptr},  // IPv6 only: no IPv4 fallback
      {"no-such-host.invalid", ivIPv4, 0, nullptr},
  };
  for (const auto& row : rows) {
    TSocketAddress address;
    const int32_t rc = ResolveHost(row.Host, row.Version, address);
    if (!row.Family) {
      EXPECT_NE(rc, 0) << row.Host;
      continue;
    }
    ASSERT_EQ(rc, 0) << row.Host;
    EXPECT_EQ(address.Family(), row.Family) << row.Host;
    EXPECT_EQ(address.Port(), 0) << row.Host;
    TIPv6Bytes v6;
    TIPv4Bytes v4;
    std::string text;
    if (row.Family == AF_INET6) {
      std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_addr, 16);
      text = IPv6AddressToText(v6);
    } else {
      std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_addr, 4);
      text = IPv4AddressToText(v4);
    }
    EXPECT_EQ(text, row.Text) << row.Host;
  }
  TSocketAddress address;
  ASSERT_EQ(ResolveHost("localhost", ivIPv4, address), 0);
  EXPECT_EQ(address.Family(), AF_INET);
  address.SetPort(1521);
  EXPECT_EQ(address.Port(), 1521);
}

TEST(SocketRoutines, ErrorTexts) {
  // Linux errno values and texts.
  EXPECT_EQ(FormatSocketError("Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)",
                              "db1", 111),
            "Cannot connect to server on host 'db1':\r\nConnection refused.\r\nSocket Error Code: 111($6F)");
  EXPECT_EQ(FormatSocketError("Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)", 104),
            "Error on data reading from the connection:\r\nConnection reset by peer.\r\nSocket Error Code: 104($68)");
  EXPECT_EQ(SysErrorMessage(EAI_NONAME), gai_strerror(EAI_NONAME));
}

class SocketWait : public test::TLeakCheck {};

TEST_F(SocketWait, WaitForReadableOnADescriptorAbove1024) {
  // poll, unlike select, takes any descriptor number.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit saved = limit;
  if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
    limit.rlim_cur = 2048;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int high = fcntl(pair[0], F_DUPFD_CLOEXEC, 1500);
  ASSERT_GE(high, 1500) << "cannot raise the descriptor limit";
  close(pair[0]);

  int32_t error = -1;
  EXPECT_FALSE(WaitForReadable(high, 0, error));
  EXPECT_EQ(error, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitForReadable(high, 50, error));
  EXPECT_GE(test::SecondsSince(start), 0.04);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    [[maybe_unused]] ssize_t n = write(pair[1], "x", 1);
  });
  EXPECT_TRUE(WaitForReadable(high, -1, error));
  writer.join();
  EXPECT_EQ(error, 0);
  close(pair[1]);  // end of stream is readable too
  char c[2];
  [[maybe_unused]] ssize_t n = read(high, c, 2);
  EXPECT_TRUE(WaitForReadable(high, 1000, error));
  close(high);
  EXPECT_FALSE(WaitForReadable(high, 0, error));  // no descriptor: an error
  EXPECT_EQ(error, EBADF);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// A host that keeps an interrupt while gKept is set and counts the
// progress the waits report; it holds no lock of its own and never asks a
// wait to stop.
std::atomic<bool> gKept{false};
std::atomic<int> gProgress{0};
const TKxWaitHooks kKeepingHost{[] { return static_cast<void*>(nullptr); },
                                [](void*) {},
                                [] { return false; },
                                nullptr,
                                nullptr,
                                [] { return gKept.load(); },
                                [] { ++gProgress; }};

// A loopback TCP connection whose client end has sent until its send queue
// is full, the server end reading nothing yet.
class SendQueue : public test::TLeakCheck {
 protected:
  void SetUp() override {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(Client, 0);
    connect(Client, reinterpret_cast<sockaddr*>(&address), length);
    Server = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(Server, 0);
    int32_t error = 0;
    ASSERT_EQ(WaitForSocket(Client, POLLOUT, 5000, error), swReady);
    const std::vector<uint8_t> chunk(65536, 'x');
    // The receiver's buffer fills, then the sender's, until the queue has
    // stayed as it is for a while (a loaded machine moves bytes late).
    int64_t queued = -1;
    const auto start = std::chrono::steady_clock::now();
    for (int still = 0; still < 10 && test::SecondsSince(start) < 10;) {
      if (send(Client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        still = 0;
        continue;
      }
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const int64_t now = SocketSendQueue(Client);
      still = now == queued ? still + 1 : 0;
      queued = now;
    }
    gKept = false;
    gProgress = 0;
    SetWaitHooks(&kKeepingHost);
  }
  void TearDown() override {
    SetWaitHooks(nullptr);
    gKept = false;
    if (Client >= 0) close(Client);
    if (Server >= 0) close(Server);
  }
  // The server takes bytes in until the client's queue is below `before`.
  void ServerReads(int64_t before) {
    std::vector<uint8_t> buffer(262144);
    const auto start = std::chrono::steady_clock::now();
    while (SocketSendQueue(Client) >= before && test::SecondsSince(start) < 5)
      if (recv(Server, buffer.data(), buffer.size(), MSG_DONTWAIT) <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int Client = -1;
  int Server = -1;
};

TEST_F(SendQueue, TheQueueHoldsWhatThePeerHasNotTakenIn) {
  const int64_t queued = SocketSendQueue(Client);
  EXPECT_GT(queued, 0);
  EXPECT_EQ(SocketSendQueue(Server), 0);
  ServerReads(queued);
  EXPECT_LT(SocketSendQueue(Client), queued);
  EXPECT_EQ(SocketSendQueue(kInvalidSocket), -1);
}

TEST_F(SendQueue, AShrinkingQueueIsProgressOnlyWhileAnInterruptIsKept) {
  const struct {
    const char* Name;
    bool Kept;
    bool PeerReads;
    int Progress;
  } cases[] = {
      {"kept, the peer takes bytes in", true, true, 1},
      {"kept, a queue that stays as it is", true, false, 0},
      {"no interrupt kept: nothing to count", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    gKept = c.Kept;
    gProgress = 0;
    TSendQueueWatch watch;
    watch.Check(Client);
    watch.Check(Client);
    EXPECT_EQ(gProgress, 0);
    if (c.PeerReads) ServerReads(SocketSendQueue(Client));
    watch.Check(Client);
    EXPECT_EQ(gProgress, c.Progress);
  }
}

TEST_F(SendQueue, ASlicedWaitCountsThePeerTakingBytesIn) {
  // The wait for a reply that never comes, sliced as a host's interruptible
  // wait is: progress while the peer reads the queue, none while it does
  // not (a silent peer is still given up on by the host's bound).
  gKept = true;
  static const std::function<bool()> waitOn;
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "the peer reads" : "the peer is silent");
    gProgress = 0;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      std::vector<uint8_t> buffer(32768);
      while (reading && !stop) {
        [[maybe_unused]] ssize_t n = recv(Server, buffer.data(), buffer.size(), MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    int32_t error = 0;
    EXPECT_EQ(WaitForSocket(Client, POLLIN, 600, error, &waitOn), swTimedOut);
    stop = true;
    peer.join();
    if (reading)
      EXPECT_GT(gProgress, 0);
    else
      EXPECT_EQ(gProgress, 0);
  }
}

}  // namespace
}  // namespace kx
