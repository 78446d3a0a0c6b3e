// The TCP transport against real loopback peers started by the tests.
#include "net/KxVioTcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/KxCancellationToken.h"
#include "core/KxWaitHook.h"
#include "NetTestUtil.h"

namespace kx {
namespace {

using test::SecondsSince;
using test::Sequence;
using test::TLoopbackServer;

// Time-outs return within this bound whatever the machine's load; no test
// asserts a tighter time.
constexpr double kGenerousSeconds = 10.0;

// Drives the TCP transport over loopback sockets, most often with a server whose handler gets the
// accepted socket and a stop descriptor and plays the peer: echoing, silent, resetting or sending
// on cue. A test opens a transport to the server's port, makes the peer act, then checks the
// returned count, the thrown SocketException and the LastErrorText and LastErrorCode pair. Others
// need no such peer: they use a closed port, a full backlog or a listening transport. Where two
// threads meet, atomics, events or a join order their steps, and elapsed time is held to wide
// bounds so that a loaded machine does not fail a test.
class VioTcp : public test::TLeakCheck {};


// Connect raises a SocketException on failure, so a caller that gets a transport back holds an
// open one and needs no check of its own.
std::unique_ptr<TKxVioTcp> Connected(int port, const std::string& host = "127.0.0.1") {
  auto vio = std::make_unique<TKxVioTcp>(nullptr, "", host, port, ivIPv4);
  vio->Connect();
  return vio;
}

// Handler: waits until the server stops, reading and dropping what comes.
void SilentHandler(int fd, int stopFd) {
  uint8_t buffer[4096];
  // The stop descriptor ends this wait when the server shuts down; a recv of zero or less means
  // the client closed or the connection failed, and ends it too.
  while (test::WaitReadable(fd, stopFd, -1))
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return;
}

// Handler: resets the connection once the client has sent a byte (before
// that, the reset could end the client's connect instead).
void ResetHandler(int fd, int stopFd) {
  char c;
  if (test::WaitReadable(fd, stopFd)) recv(fd, &c, 1, 0);
  // Linger switched on with zero seconds makes the close that follows discard the connection with
  // a reset instead of an orderly end of stream, which is what gives the client an OS error.
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

TEST_F(VioTcp, EchoOfSmallAndLargeTransfers) {
  TLoopbackServer server(test::EchoHandler);
  auto vio = Connected(server.Port());
  EXPECT_TRUE(vio->GetConnected());
  // The fixed seed repeats the same sequence of read lengths on each run, so a failure can be
  // reproduced.
  std::mt19937 gen(7);
  // The sizes include both sides of a 2048 boundary and end at 1 MiB (1048576 bytes), too much to
  // rely on socket buffers to hold while nobody reads.
  for (size_t size : {1u, 10u, 2047u, 2048u, 32768u, 100000u, 1u << 20}) {
    const TBytes data = Sequence(size, static_cast<uint32_t>(size));
    // The echo sends back while we write, so a large transfer is written
    // from a second thread.
    std::thread writer([&] {
      EXPECT_EQ(vio->Write(data.data(), 0, static_cast<int32_t>(size)), static_cast<int32_t>(size)) << size;
    });
    TBytes back(size);
    size_t at = 0;
    while (at < size) {
      // Asks for 1 to 9000 bytes but no more than remain: with 10 bytes left and a draw of 4000,
      // want is 10. Read must then deliver that exact count, however TCP has split the stream.
      const int32_t want = static_cast<int32_t>(std::min<size_t>(size - at, 1 + gen() % 9000));
      const int32_t n = vio->Read(back.data(), static_cast<int32_t>(at), want);
      ASSERT_EQ(n, want) << size << ": " << vio->LastErrorText;
      at += static_cast<size_t>(n);
    }
    writer.join();
    // Comparing after the join covers the order of the bytes as well as their number, since each
    // piece was read to its own offset.
    EXPECT_EQ(back, data) << size;
  }
  vio->Close();
  EXPECT_FALSE(vio->GetConnected());
}

TEST_F(VioTcp, PeerCloseEndsTheStreamWithoutAnError) {
  const TBytes data = Sequence(3000, 1);
  // The handler returns straight after sending, so the client sees 3000 bytes followed by an
  // orderly end of stream.
  TLoopbackServer server([&](int fd, int) { test::SendAll(fd, data.data(), data.size()); });
  auto vio = Connected(server.Port());
  TBytes out(5000);
  // Read goes on until the count is met or the stream ends. A short count, here 3000 of 5000, with
  // error code 0 is how a caller tells a peer's close from a failure.
  EXPECT_EQ(vio->Read(out.data(), 0, 5000), 3000);
  EXPECT_EQ(vio->LastErrorCode, 0);
  EXPECT_TRUE(vio->LastErrorText.empty());
  uint8_t b[10];
  EXPECT_EQ(vio->ReadNoWait(b, 0, 10), 0);
  EXPECT_EQ(vio->LastErrorCode, 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  vio->Close();
  try {
    // After our own Close the NoWait calls raise, unlike after the peer's close, where ReadNoWait
    // gave 0. The code is 0 because no OS call failed.
    vio->ReadNoWait(b, 0, 10);
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Socket not connected");
    EXPECT_EQ(e.ErrorCode, 0);
  }
  EXPECT_THROW(vio->WriteNoWait(b, 0, 10), SocketException);
  // Write differs from WriteNoWait on a closed transport: it returns 0 and leaves the reason in
  // the error pair instead of raising.
  EXPECT_EQ(vio->Write(b, 0, 10), 0);
  EXPECT_EQ(vio->LastErrorText, "Error on data writing to the connection: Invalid socket");
  EXPECT_EQ(vio->LastErrorCode, 0);
}

TEST_F(VioTcp, WritesToAResetPeerReportTheOsError) {
  TLoopbackServer server(ResetHandler);
  auto vio = Connected(server.Port());
  const uint8_t hello = 'h';
  // This byte is what the handler waits for before it resets the connection.
  ASSERT_EQ(vio->Write(&hello, 0, 1), 1);
  const TBytes data = Sequence(65536, 2);
  int32_t written = 0;
  // A write can succeed after the peer is gone, because the kernel accepts the bytes before the
  // reset has arrived. So the loop tries up to 200 times with 5 ms pauses, about one second of
  // sleeping, until a write falls short.
  for (int i = 0; i < 200 && vio->LastErrorCode == 0; ++i) {
    written = vio->Write(data.data(), 0, static_cast<int32_t>(data.size()));
    if (written < static_cast<int32_t>(data.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(written, static_cast<int32_t>(data.size()));
  // Which code appears depends on timing: ECONNRESET when the arriving reset is reported to this
  // call, EPIPE when the socket is already known to be shut for sending.
  EXPECT_TRUE(vio->LastErrorCode == ECONNRESET || vio->LastErrorCode == EPIPE) << vio->LastErrorCode;
  EXPECT_EQ(vio->LastErrorText, FormatSocketError(SErrorOnDataWriting, vio->LastErrorCode));
}

TEST_F(VioTcp, WaitForDataWithZeroNegativeAndPositiveWaits) {
  std::atomic<bool> release{false};
  TLoopbackServer server([&](int fd, int) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The delay lets the client enter its unlimited wait before the bytes come, so that the wait
    // has something to block on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send(fd, "ab", 2, MSG_NOSIGNAL);
    // The long gap keeps "c" apart from "ab"; if they arrived together, the first read would
    // return 3 bytes instead of 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send(fd, "c", 1, MSG_NOSIGNAL);
  });
  auto vio = Connected(server.Port());
  EXPECT_FALSE(vio->WaitForData());  // idle: 0 only polls
  EXPECT_FALSE(vio->WaitForDataInternal(0));
  EXPECT_FALSE(vio->WaitForDataInternal(30));
  release = true;
  EXPECT_TRUE(vio->WaitForDataInternal(-1));  // blocks until the bytes come
  uint8_t b[3];
  // Unlike Read, ReadNoWait does not try to fill the buffer: it returns the 2 bytes present though
  // 3 were asked for.
  EXPECT_EQ(vio->ReadNoWait(b, 0, 3), 2);
  EXPECT_TRUE(vio->WaitForDataInternal(static_cast<int32_t>(kGenerousSeconds * 1000)));
  EXPECT_EQ(vio->ReadNoWait(b, 0, 3), 1);
  vio->Close();
  try {
    vio->WaitForData();
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Socket not connected");
  }
  EXPECT_THROW(vio->WaitForDataInternal(0), SocketException);
}

TEST_F(VioTcp, ReceiveTimeoutEndsASilentRead) {
  TLoopbackServer server(SilentHandler);
  TKxVioTcp vio(nullptr, "", "127.0.0.1", server.Port(), ivIPv4);
  // The limit is in seconds and is set before Connect, which applies it to the new socket.
  vio.SetReceiveTimeout(1);
  vio.Connect();
  uint8_t b[10];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vio.Read(b, 0, 10), 0);
  const double took = SecondsSince(start);
  // The lower bound is half the limit: enough to show that the read did wait, with room for timer
  // rounding. EAGAIN is the code the OS gives when a receive limit runs out.
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, kGenerousSeconds);  // once the limit, not once per retry
  EXPECT_EQ(vio.LastErrorCode, EAGAIN);
  EXPECT_EQ(vio.LastErrorText, FormatSocketError(SErrorOnDataReading, EAGAIN));
}

TEST_F(VioTcp, ConnectRefusedGivesTheOsErrorText) {
  const int port = test::ClosedPort();
  TKxVioTcp vio(nullptr, "", "127.0.0.1", port, ivIPv4);
  // TryConnect reports failure by its result and the error pair, while Connect below raises with
  // the same text and code. The text shows the code twice, in decimal and hex: 111 is 6 * 16 + 15,
  // hence $6F.
  EXPECT_FALSE(vio.TryConnect());
  const std::string expected =
      "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket Error Code: 111($6F)";
  EXPECT_EQ(vio.LastErrorText, expected);
  EXPECT_EQ(vio.LastErrorCode, ECONNREFUSED);
  try {
    vio.Connect();
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), expected);
    EXPECT_EQ(e.ErrorCode, ECONNREFUSED);
  }
  EXPECT_FALSE(vio.GetConnected());
}

TEST_F(VioTcp, UnknownHostAndBadPortAreRefused) {
  // The .invalid top-level domain is reserved and has no hosts, so the lookup fails whatever
  // network the test runs on.
  TKxVioTcp unknown(nullptr, "", "no-such-host.invalid", 1521, ivIPv4);
  try {
    unknown.Connect();
    FAIL();
  } catch (const SocketException& e) {
    // The resolver's code: negative, so no errno value can be taken for it.
    EXPECT_LT(e.ErrorCode, 0);
    EXPECT_EQ(e.Message(), Format(SUnknownHost, {"no-such-host.invalid", e.ErrorCode, e.ErrorCode}));
  }
  // 65536 is one above the highest TCP port. Cut to 16 bits it would become 0, so the transport
  // must refuse it with EINVAL instead of passing it on.
  TKxVioTcp badPort(nullptr, "", "127.0.0.1", 65536, ivIPv4);
  EXPECT_FALSE(badPort.TryConnect());
  EXPECT_EQ(badPort.LastErrorCode, EINVAL);
  EXPECT_EQ(badPort.LastErrorText, FormatSocketError(SCannotConnect, "127.0.0.1", EINVAL));
}

TEST_F(VioTcp, EmptyHostConnectsToLocalhost) {
  TLoopbackServer server(test::EchoHandler);
  TKxVioTcp vio(nullptr, "", "", server.Port(), ivIPv4);
  vio.Connect();
  // The empty host is replaced by a name that GetHost then reports, while GetRemoteHost gives the
  // numeric address of the peer really reached.
  EXPECT_EQ(vio.GetHost(), "localhost");
  EXPECT_EQ(vio.GetRemoteHost(), "127.0.0.1");
  EXPECT_EQ(vio.GetRemotePort(), server.Port());
}

TEST_F(VioTcp, ConnectTimeoutToAFullBacklog) {
  // A connect to a listener whose queue is full gets no answer, neither accepted nor refused, so
  // the transport's own limit has to end it.
  test::TFullBacklog full;
  TKxVioTcp vio(nullptr, "", "127.0.0.1", full.Port(), ivIPv4);
  vio.SetConnectionTimeout(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vio.TryConnect());
  const double took = SecondsSince(start);
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, kGenerousSeconds);
  EXPECT_EQ(vio.LastErrorText, "Cannot connect to server on host '127.0.0.1': Connection timed out");
  try {
    vio.Connect();
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Cannot connect to server on host '127.0.0.1': Connection timed out");
    // The text has no number; the code says what it was.
    EXPECT_EQ(e.ErrorCode, ETIMEDOUT);
  }
  // Close after a timed-out attempt must return promptly and not wait for the abandoned connect to
  // finish.
  start = std::chrono::steady_clock::now();
  vio.Close();
  EXPECT_LT(SecondsSince(start), 1.0);
}

TEST_F(VioTcp, TheTimeoutNamesTheProxyWhenOneIsSet) {
  test::TFullBacklog full;
  TProxyOptions proxy;
  proxy.Hostname = "127.0.0.1";
  proxy.Port = full.Port();
  TKxVioTcp vio(&proxy, "", "db.example.invalid", 1521, ivIPv4);
  vio.SetConnectionTimeout(1);
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_EQ(vio.LastErrorText, "Cannot connect to server on host '127.0.0.1': Connection timed out");
}

TEST_F(VioTcp, CloseFromAnotherThreadEndsAPendingConnect) {
  test::TFullBacklog full;
  TKxVioTcp vio(nullptr, "", "127.0.0.1", full.Port(), ivIPv4);  // no time limit of ours
  std::atomic<bool> done{false};
  // Starts as true so that the false checked below can come only from TryConnect. It needs no
  // atomic because it is read after the join, whereas done is read while the thread still runs.
  bool connected = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread opener([&] {
    connected = vio.TryConnect();
    done = true;
  });
  // Gives the opener time to get into its connect; the check that it is not done confirms that
  // Close meets a pending attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);
  vio.Close();
  opener.join();
  EXPECT_LT(SecondsSince(start), kGenerousSeconds);
  EXPECT_FALSE(connected);
  EXPECT_EQ(vio.LastErrorText, "Socket was aborted");
  EXPECT_FALSE(vio.GetConnected());
}

TEST_F(VioTcp, CancellationEndsWaitsAtOnce) {
  using TWait = void (*)(TKxVioTcp&);
  const struct {
    const char* Name;
    TWait Wait;
  } rows[] = {
      // Either answer will do (the peer's end of stream may be seen before
      // the socket is gone); what matters is that the wait ends.
      {"WaitForDataInternal(-1)", [](TKxVioTcp& v) { v.WaitForDataInternal(-1); }},
      {"Read", [](TKxVioTcp& v) {
         uint8_t b[100];
         EXPECT_EQ(v.Read(b, 0, 100), 0);
       }},
      {"ReadNoWait", [](TKxVioTcp& v) {
         uint8_t b[10000];
         EXPECT_EQ(v.ReadNoWait(b, 0, 10000), 0);
       }},
  };
  for (const auto& row : rows) {
    TLoopbackServer server(SilentHandler);
    TKxVioTcp vio(nullptr, "", "127.0.0.1", server.Port(), ivIPv4);
    vio.SetReceiveTimeout(0);  // no OS limit: only the cancellation ends it
    vio.Connect();
    // Declared after the transport and so destroyed before it: the registration holds the
    // transport's address and must not outlive it.
    TLqCancellationToken token;
    token.Register(TKxVio::AbortTransport, &vio);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      // An exception that left the thread's function would end the whole process, so the one
      // expected kind is caught and checked here.
      try {
        row.Wait(vio);
      } catch (const SocketException& e) {
        // A cancellation that comes before the wait began.
        EXPECT_EQ(e.Message(), "Socket not connected") << row.Name;
      }
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << row.Name;
    const auto start = std::chrono::steady_clock::now();
    // Runs the registered AbortTransport on this thread while the waiter is blocked on the same
    // transport. The join then returns only if the abort really woke it.
    token.Cancel();
    waiter.join();
    EXPECT_LT(SecondsSince(start), kGenerousSeconds) << row.Name;
    EXPECT_FALSE(vio.GetConnected()) << row.Name;
  }
}

TEST_F(VioTcp, SettersRefuseAnOpenConnection) {
  TLoopbackServer server(test::EchoHandler);
  auto vio = Connected(server.Port());
  using TSet = void (*)(TKxVioTcp&);
  const struct {
    const char* Name;
    TSet Set;
    const char* Message;
  } rows[] = {
      {"Host", [](TKxVioTcp& v) { v.SetHost("other"); }, "Cannot change host for the active connection"},
      {"BindAddress", [](TKxVioTcp& v) { v.SetBindAddress("0.0.0.0"); },
       "Cannot change host for the active connection"},
      {"Port", [](TKxVioTcp& v) { v.SetPort(1); }, "Cannot change port for the active connection"},
      {"IPVersion", [](TKxVioTcp& v) { v.SetIPVersion(ivIPv6); },
       "Cannot change TCP/IP version for the active connection"},
  };
  for (const auto& row : rows) {
    // A nonzero code is planted before each row so that the check for 0 proves the refusal
    // overwrote it, and not that it was 0 all along.
    vio->LastErrorCode = 99;
    try {
      row.Set(*vio);
      ADD_FAILURE() << row.Name;
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), row.Message) << row.Name;
      EXPECT_EQ(e.ErrorCode, 0) << row.Name;
    }
    EXPECT_EQ(vio->LastErrorText, row.Message) << row.Name;
    EXPECT_EQ(vio->LastErrorCode, 0) << row.Name;
  }
  // The refused calls must leave the old values in place; after Close the same setters succeed.
  EXPECT_EQ(vio->GetHost(), "127.0.0.1");
  EXPECT_EQ(vio->GetIPVersion(), ivIPv4);
  vio->Close();
  vio->SetHost("other");
  vio->SetPort(2);
  EXPECT_EQ(vio->GetHost(), "other");
  EXPECT_EQ(vio->GetPort(), 2);
}

// Asks the kernel for the whole seconds of a time limit, not the transport's getter, so a test can
// tell a value that was merely stored from one that reached the socket.
int SocketSeconds(TKxVioTcp& vio, int option) {
  timeval tv{};
  socklen_t length = sizeof tv;
  getsockopt(vio.GetSocket(), SOL_SOCKET, option, &tv, &length);
  return static_cast<int>(tv.tv_sec);
}

TEST_F(VioTcp, OptionsApplyOnOpenAndAtOnceOnAnOpenSocket) {
  TLoopbackServer server(test::EchoHandler);
  TKxVioTcp vio(nullptr, "", "127.0.0.1", server.Port(), ivIPv4);
  EXPECT_EQ(vio.GetReceiveTimeout(), 30);
  EXPECT_EQ(vio.GetSendBufferSize(), 8192);
  // Set before there is a socket, so these values are only kept for now; Connect has to apply
  // them, as the kernel's answers below confirm.
  vio.SetSendTimeout(7);
  vio.SetReceiveBufferSize(65536);
  vio.Connect();
  EXPECT_EQ(SocketSeconds(vio, SO_RCVTIMEO), 30);
  EXPECT_EQ(SocketSeconds(vio, SO_SNDTIMEO), 7);
  EXPECT_EQ(vio.GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(vio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_GE(vio.GetSocketOption(SOL_SOCKET, SO_RCVBUF), 65536);  // Linux doubles it
  // On an open socket the change takes effect at once. Zero behaves differently for the two
  // directions: here it lifts the kernel's limit, while for sending below the former 7 seconds
  // remain.
  vio.SetReceiveTimeout(0);  // removes the OS limit
  EXPECT_EQ(SocketSeconds(vio, SO_RCVTIMEO), 0);
  vio.SetSendTimeout(0);  // stored, but the OS limit stays
  EXPECT_EQ(vio.GetSendTimeout(), 0);
  EXPECT_EQ(SocketSeconds(vio, SO_SNDTIMEO), 7);
  vio.SetSocketOption(IPPROTO_TCP, TCP_NODELAY, 0);
  EXPECT_EQ(vio.GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 0);
  vio.Close();
  EXPECT_THROW(vio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), SocketException);
  EXPECT_THROW(vio.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1), SocketException);
}

TEST_F(VioTcp, LocalAndRemoteAddresses) {
  std::atomic<int> peerPort{0};
  TLoopbackServer server([&](int fd, int stopFd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // The client's port as the server sees it is the independent value that GetLocalPort must
    // match. It is stored before the echo starts, so the client's completed read implies that it
    // is there.
    getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length);
    peerPort = ntohs(a.sin_port);
    test::EchoHandler(fd, stopFd);
  });
  auto vio = Connected(server.Port());
  uint8_t b[1] = {'x'};
  vio->Write(b, 0, 1);
  vio->Read(b, 0, 1);  // the server has taken its note by now
  EXPECT_EQ(vio->GetLocalPort(), peerPort.load());
  EXPECT_EQ(vio->GetLocalHost(), "127.0.0.1");
  EXPECT_EQ(vio->GetRemotePort(), server.Port());
  vio->Close();
  try {
    vio->GetLocalPort();
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Socket not connected");
  }
  EXPECT_THROW(vio->GetRemoteHost(), SocketException);
}

TEST_F(VioTcp, IPv6LoopbackAddressText) {
  TLoopbackServer server(test::EchoHandler, /*ipv6=*/true);
  TKxVioTcp vio(nullptr, "", "::1", server.Port(), ivIPBoth);
  vio.Connect();
  // IPv6 addresses are written as eight full groups of four digits, not in the short form ::1;
  // code that compares these texts depends on it.
  EXPECT_EQ(vio.GetRemoteHost(), "0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(vio.GetLocalHost(), "0000:0000:0000:0000:0000:0000:0000:0001");
  TSocketAddress other;
  // A family that is neither IPv4 nor IPv6 has no address text, so the conversion must raise
  // rather than return something empty.
  other.Storage.ss_family = AF_UNIX;
  try {
    TKxVioTcp::AddressToText(other);
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Unknown socket error");
  }
}

TEST_F(VioTcp, ServerSideBindListenAcceptAndTalk) {
  // Port 0 lets the kernel pick a free port, which GetLocalPort reports once the socket is bound.
  // This avoids clashes with other programs.
  TKxVioTcp listener(nullptr, "", "", 0, ivIPv4);
  listener.SetBindAddress("127.0.0.1");
  ASSERT_TRUE(listener.Bind()) << listener.LastErrorText;
  try {
    // A second Bind on a bound transport raises, although an ordinary bind failure is reported by
    // a false result.
    listener.Bind();
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Socket error");
  }
  listener.Listen(4);
  const int port = listener.GetLocalPort();
  ASSERT_GT(port, 0);

  TKxVioTcp client(nullptr, "", "127.0.0.1", port, ivIPv4);
  // Connect can finish before Accept is called, since the kernel completes the handshake for a
  // listening socket. That is why one thread can play both sides here.
  client.Connect();
  TSocketHandle handle = kInvalidSocket;
  TSocketAddress address;
  listener.Accept(handle, address);
  // Accept yields only a raw handle and the peer's address; CreateAccepted makes a transport of
  // them, with TCP_NODELAY on as for a connected one.
  auto accepted = listener.CreateAccepted(handle, address);
  EXPECT_EQ(accepted->GetRemotePort(), client.GetLocalPort());
  EXPECT_EQ(accepted->GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);

  const TBytes data = Sequence(5000, 9);
  EXPECT_EQ(client.Write(data.data(), 0, 5000), 5000);
  TBytes got(5000);
  EXPECT_EQ(accepted->Read(got.data(), 0, 5000), 5000);
  EXPECT_EQ(got, data);
  // Ends only the sending direction: the client reads an end of stream while the accepted socket
  // itself stays open.
  accepted->ShutdownSocket(SHUT_WR);
  uint8_t b[1];
  EXPECT_EQ(client.Read(b, 0, 1), 0);  // the server side stopped sending

  // A close from another thread ends a waiting accept.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.Close();
  });
  EXPECT_THROW(listener.Accept(handle, address), SocketException);
  closer.join();
}

TEST_F(VioTcp, BindWithoutAnAddressTakesTheWildcardOfTheFamily) {
  const struct {
    TIPVersion Version;
    const char* Expected;
  } rows[] = {{ivIPv4, "0.0.0.0"}, {ivIPv6, "::"}, {ivIPBoth, "::"}};
  for (const auto& row : rows) {
    TKxVioTcp vio(nullptr, "", "", 0, row.Version);
    ASSERT_TRUE(vio.Bind()) << vio.LastErrorText;
    // Bind writes the wildcard it chose back into the bind address. That text is the short "::",
    // while GetLocalHost gives the long form for the same address.
    EXPECT_EQ(vio.GetBindAddress(), row.Expected);
    const std::string local = vio.GetLocalHost();
    EXPECT_TRUE(local == "0.0.0.0" || local == "0000:0000:0000:0000:0000:0000:0000:0000") << local;
  }
  TKxVioTcp taken(nullptr, "", "", 0, ivIPv4);
  // Holds a port for the rest of the test, so binding to it must fail with EADDRINUSE: Bind
  // returns false, BindOrRaise raises.
  test::TListener busy;
  taken.SetBindAddress("127.0.0.1");
  taken.SetPort(busy.Port());
  EXPECT_FALSE(taken.Bind());
  EXPECT_EQ(taken.LastErrorText, FormatSocketError(SCannotBind, "127.0.0.1", EADDRINUSE));
  EXPECT_THROW(taken.BindOrRaise(), SocketException);
}

TEST_F(VioTcp, ReceiveThreadDeliversDataAndEndsWithTheTransport) {
  const TBytes data = Sequence(1000, 11);
  TLoopbackServer server([&](int fd, int stopFd) {
    test::SendAll(fd, data.data(), data.size());
    SilentHandler(fd, stopFd);
  });
  auto vio = Connected(server.Port());
  TBytes buffer(4096);
  TBytes received;
  TEvent got;
  ILqAsyncResult* result = nullptr;
  // A named std::function captured by reference, so that the callback can hand itself to the next
  // BeginReceive.
  std::function<void(ILqAsyncResult*)> onData = [&](ILqAsyncResult* r) {
    const int32_t n = vio->EndReceive(r);
    received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    // TCP may deliver the 1000 bytes in several parts. Each callback appends its part and, while
    // bytes are missing, arms one more receive from within the callback; the event is set only
    // when all have come.
    if (received.size() >= data.size())
      got.SetEvent();
    else
      vio->BeginReceive(result, buffer, 0, 4096, nullptr, onData);
  };
  vio->BeginReceive(result, buffer, 0, 4096, nullptr, onData);
  ASSERT_TRUE(got.WaitFor(static_cast<int64_t>(kGenerousSeconds * 1000)));
  EXPECT_EQ(received, data);
  // Nothing is pending now; a second begin arms the thread again, a third
  // while that one is pending fails.
  vio->BeginReceive(result, buffer, 0, 4096, nullptr, [](ILqAsyncResult*) {});
  try {
    vio->BeginReceive(result, buffer, 0, 4096, nullptr, [](ILqAsyncResult*) {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Input/Output error");
  }
  vio->Close();  // ends the thread, which waits for data
}

TEST_F(VioTcp, ReceiveNotificationMayCloseOnTheReceiveThread) {
  TLoopbackServer server([](int fd, int stopFd) {
    send(fd, "z", 1, MSG_NOSIGNAL);
    SilentHandler(fd, stopFd);
  });
  auto vio = Connected(server.Port());
  TEvent closed;
  int fired = 0;
  vio->SetOnClose([&](TKxVio*) { ++fired; });
  // The callback closes the transport on the very thread that Close would otherwise wait for,
  // which would never end. The event then tells the test that Close returned.
  vio->SetOnAsyncReceive([&](TKxVio* sender) {
    sender->Close();  // on the receive thread: must not wait for itself
    closed.SetEvent();
  });
  vio->SetReceiveNotification(true);
  ASSERT_TRUE(closed.WaitFor(static_cast<int64_t>(kGenerousSeconds * 1000)));
  // OnClose must run exactly once for the one Close; the count is read after the event, when that
  // Close has finished.
  EXPECT_EQ(fired, 1);
  // Destroying the transport here, before the locals its callbacks refer to go out of scope, keeps
  // those references valid for as long as the thread may run.
  vio.reset();  // releases the thread
}

TEST_F(VioTcp, EndReceiveOnAClosedTransportGivesZeroWithoutRaising) {
  TLoopbackServer server([](int fd, int stopFd) {
    send(fd, "z", 1, MSG_NOSIGNAL);
    SilentHandler(fd, stopFd);
  });
  auto vio = Connected(server.Port());
  TBytes buffer(16);
  TEvent done;
  // Starts at -1 so that the 0 checked below must have come from EndReceive.
  int32_t result = -1;
  bool raised = false;
  ILqAsyncResult* pending = nullptr;
  vio->BeginReceive(pending, buffer, 0, 16, nullptr, [&](ILqAsyncResult* r) {
    vio->Close();
    // Text left from an earlier failure must not make EndReceive raise, so some is planted between
    // the Close and the call.
    vio->LastErrorText = "stale";
    try {
      result = vio->EndReceive(r);
    } catch (...) {
      raised = true;
    }
    done.SetEvent();
  });
  ASSERT_TRUE(done.WaitFor(static_cast<int64_t>(kGenerousSeconds * 1000)));
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(raised);
}

TEST_F(VioTcp, FailuresLeaveTheErrorPairAloneDuringShutdown) {
  TLoopbackServer server(ResetHandler);
  for (bool finalizing : {false, true}) {
    auto vio = Connected(server.Port());
    const uint8_t hello = 'h';
    ASSERT_EQ(vio->Write(&hello, 0, 1), 1);
    // A reset makes the socket readable, so after this wait the read below meets the error at
    // once, in both passes.
    ASSERT_TRUE(vio->WaitForDataInternal(static_cast<int32_t>(kGenerousSeconds * 1000)));
    // Switched on only after the connection is made and the reset has arrived, so that the read is
    // the one call it affects. TcpFinalizingStartup undoes it right after, before the next pass
    // connects.
    if (finalizing) TcpFinalizingShutdown();
    uint8_t b[10];
    const int32_t n = vio->ReadNoWait(b, 0, 10);
    TcpFinalizingStartup();
    EXPECT_EQ(n, 0);
    // The read returns 0 in both passes; only the error pair differs: ECONNRESET with a text
    // normally, 0 and no text during shutdown.
    EXPECT_EQ(vio->LastErrorCode, finalizing ? 0 : ECONNRESET) << finalizing;
    EXPECT_EQ(vio->LastErrorText.empty(), finalizing) << finalizing;
  }
}

// A host whose user asks to stop every wait while Interrupt is set; it
// holds no lock of its own.
std::atomic<bool> gInterrupt{false};
std::atomic<int> gInterruptsAsked{0};
// The third entry is the one that matters here: it tells a waiting call whether to stop, and
// counts how often it was asked, so the test can prove it was consulted.
const TKxWaitHooks kInterruptingHost{
    [] { return static_cast<void*>(nullptr); }, [](void*) {},
    [] {
      ++gInterruptsAsked;
      return gInterrupt.load();
    },
    nullptr, nullptr};

// Installs the hooks for the life of one test and removes them on every way out, failed assertions
// included, so that later tests run without them. The flags are reset first, before any wait can
// ask.
struct TInterruptingHost {
  TInterruptingHost() {
    gInterrupt = false;
    gInterruptsAsked = 0;
    SetWaitHooks(&kInterruptingHost);
  }
  ~TInterruptingHost() { SetWaitHooks(nullptr); }
};

TEST_F(VioTcp, AnInterruptedReadAsksItsOwnerWhetherToWaitOn) {
  std::atomic<bool> answer{false};
  TLoopbackServer server([&](int fd, int stopFd) {
    pollfd stop{stopFd, POLLIN, 0};
    // Polls the stop descriptor for 5 ms at a time, so the handler notices an answer soon and
    // still ends when the server stops, as it must in the cases where no answer comes.
    while (!answer)
      if (poll(&stop, 1, 5) > 0) return;
    send(fd, "x", 1, MSG_NOSIGNAL);
    SilentHandler(fd, stopFd);
  });
  TInterruptingHost host;
  const struct {
    const char* Name;
    bool Owner;       // whether the transport has an OnInterrupt
    bool OwnerWaits;  // what it answers
  } cases[] = {
      {"no owner: the read ends", false, false},
      {"the owner ends the read", true, false},
      {"the owner asks the peer to answer and waits on", true, true},
  };
  // A read right after a send waits for the socket before it receives:
  // the interrupt is heard there alike.
  for (const bool afterSend : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (afterSend ? ", after a send" : ""));
    // Cleared before connecting: a true left from the previous pass would make the new handler
    // send at once, and the read could succeed without asking its owner.
    answer = false;
    auto vio = Connected(server.Port());
    // Longer than the 10 second bound checked below, so a read that ignored the interrupt and ran
    // into this limit would fail the test.
    vio->SetReceiveTimeout(30);
    const uint8_t request = 'q';
    if (afterSend) {
      ASSERT_EQ(vio->Write(&request, 0, 1), 1);
    }
    int asked = 0;
    if (c.Owner)
      vio->OnInterrupt = [&] {
        ++asked;
        // The owner withdraws the request before it answers. Were it still set, a read that waits
        // on would be interrupted again, and asked would pass 1.
        gInterrupt = false;
        answer = c.OwnerWaits;
        return c.OwnerWaits;
      };
    // Set only after the connect and the write, so that the read is the call that hears it.
    gInterrupt = true;
    uint8_t b[4];
    const auto start = std::chrono::steady_clock::now();
    const int32_t n = vio->ReadNoWait(b, 0, 4);
    EXPECT_LT(SecondsSince(start), kGenerousSeconds);
    EXPECT_EQ(asked, c.Owner ? 1 : 0);
    if (c.OwnerWaits) {
      EXPECT_EQ(n, 1);
      EXPECT_EQ(b[0], 'x');
      EXPECT_EQ(vio->LastErrorCode, 0);
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(vio->LastErrorCode, EINTR);
      EXPECT_EQ(vio->LastErrorText, FormatSocketError(SErrorOnDataReading, EINTR));
    }
    // Needed when there is no owner, since nothing else clears the flag and it would disturb the
    // next pass's connect or write.
    gInterrupt = false;
  }
  EXPECT_GT(gInterruptsAsked, 0);
}

TEST_F(VioTcp, ASendAsideLeavesTheReadersErrorAlone) {
  TLoopbackServer server(ResetHandler);
  auto vio = Connected(server.Port());
  const uint8_t hello = 'h';
  ASSERT_EQ(vio->Write(&hello, 0, 1), 1);
  ASSERT_TRUE(vio->WaitForDataInternal(static_cast<int32_t>(kGenerousSeconds * 1000)));
  // Planted values that no socket failure would produce, so any write to the pair by the sending
  // side shows up in the last two checks.
  vio->LastErrorText = "the reader's";
  vio->LastErrorCode = 1;
  const TBytes data = Sequence(65536, 3);
  int32_t errorCode = 0;
  int32_t sent = 0;
  for (int i = 0; i < 200 && errorCode == 0; ++i) {
    // WriteAside hands its error back through the argument instead of the shared pair, so a thread
    // that sends beside a reader cannot overwrite what the reader is about to examine.
    sent = vio->WriteAside(data.data(), 0, static_cast<int32_t>(data.size()), errorCode);
    if (sent == 0) break;
  }
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(errorCode == ECONNRESET || errorCode == EPIPE) << errorCode;
  EXPECT_EQ(vio->LastErrorText, "the reader's");
  EXPECT_EQ(vio->LastErrorCode, 1);
}

}  // namespace
}  // namespace kx
