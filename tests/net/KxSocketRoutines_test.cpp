// Name resolution, address texts, the readability wait and the error texts.
#include "net/KxSocketRoutines.h"

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "NetTestUtil.h"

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

}  // namespace
}  // namespace kx
