// Loopback peers and leak checks for the transport tests.
//
// TLoopbackServer listens on 127.0.0.1 (or ::1) on a free port and runs a
// handler on its own thread for each connection it accepts, one after the
// other; the handler owns nothing (the server closes the connection when the
// handler returns).  The peers use plain POSIX calls, never the transports
// under test.  TLeakCheck is a fixture that fails a test which leaves a
// descriptor or a thread behind.  Header-only; each object serves one test.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/KxTypes.h"

namespace kx::test {

// Entries of a /proc directory, "." and ".." left out.
inline int ProcEntryCount(const char* path) {
  int count = 0;
  if (DIR* d = opendir(path)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++count;
    closedir(d);
  }
  return count;
}

// Descriptors the process has open.  The directory's own descriptor is among
// the entries whenever it could be read.
inline int OpenDescriptorCount() {
  const int count = ProcEntryCount("/proc/self/fd");
  return count > 0 ? count - 1 : 0;
}

// Threads of the process.
inline int ThreadCount() { return ProcEntryCount("/proc/self/task"); }

// Fails the test when it ends with more descriptors or threads than it began
// with.  A thread that was joined may take a moment to leave the task list,
// and a test server's thread a moment to close its side of a connection
// whose far end went away.
class TLeakCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    FDescriptors = OpenDescriptorCount();
    FThreads = ThreadCount();
  }
  void TearDown() override {
    for (int i = 0; i < 200 && (ThreadCount() > FThreads || OpenDescriptorCount() > FDescriptors); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(OpenDescriptorCount(), FDescriptors) << "descriptors left open";
    EXPECT_EQ(ThreadCount(), FThreads) << "threads left running";
  }

 private:
  int FDescriptors = 0;
  int FThreads = 0;
};

// size bytes drawn from a generator seeded with seed.
inline TBytes Sequence(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  TBytes b(size);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sends all of data; false when the peer went away.
inline bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly size bytes; false at end of stream or on error.
inline bool ReceiveAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A listening socket on a free loopback port.  listen backlog as given;
// accepting is left to the owner.
class TListener {
 public:
  explicit TListener(int backlog = 16, bool ipv6 = false) {
    FFd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length;
    if (ipv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    if (bind(FFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(FFd, backlog) != 0)
      ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
    length = sizeof storage;
    getsockname(FFd, reinterpret_cast<sockaddr*>(&storage), &length);
    FPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  ~TListener() { Close(); }
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  int Fd() const { return FFd; }
  int Port() const { return FPort; }
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
  int FPort = 0;
};

// A port on loopback that nobody listens on (connects are refused).
inline int ClosedPort() {
  TListener l;
  return l.Port();
}

// A listener whose accept queue is full, so that a further connect stays
// pending: the kernel drops its SYNs.
class TFullBacklog {
 public:
  TFullBacklog() : FListener(0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(FListener.Port()));
    for (int i = 0; i < 16; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      FFillers.push_back(fd);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 300) == 0) return;  // this one stays pending: full
    }
    ADD_FAILURE() << "the listener's backlog never filled";
  }
  ~TFullBacklog() {
    for (int fd : FFillers) close(fd);
  }
  int Port() const { return FListener.Port(); }

 private:
  TListener FListener;
  std::vector<int> FFillers;
};

// Accepts connections on its own thread and runs handler(fd) for each, one
// after the other, until destroyed.
class TLoopbackServer {
 public:
  // stopFd becomes readable when the server is stopping: a handler that
  // waits for its peer watches it too (WaitReadable).
  using THandler = std::function<void(int fd, int stopFd)>;

  explicit TLoopbackServer(THandler handler, bool ipv6 = false)
      : FListener(16, ipv6), FHandler(std::move(handler)) {
    if (pipe2(FStop, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    FThread = std::thread([this] { Run(); });
  }
  ~TLoopbackServer() {
    const char c = 0;
    [[maybe_unused]] ssize_t n = write(FStop[1], &c, 1);
    FThread.join();
    close(FStop[0]);
    close(FStop[1]);
  }
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  int Port() const { return FListener.Port(); }
  int Accepted() const { return FAccepted.load(); }

 private:
  void Run() {
    for (;;) {
      pollfd p[2] = {{FListener.Fd(), POLLIN, 0}, {FStop[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      const int fd = accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FAccepted;
      FHandler(fd, FStop[0]);
      close(fd);
    }
  }

  TListener FListener;
  THandler FHandler;
  int FStop[2] = {-1, -1};
  std::atomic<int> FAccepted{0};
  std::thread FThread;
};

// Waits until fd is readable or the server stops: true when readable.
inline bool WaitReadable(int fd, int stopFd, int timeoutMs = 10000) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  return poll(p, 2, timeoutMs) > 0 && !p[1].revents && p[0].revents;
}

// Handler: echoes everything until the client closes or the server stops.
inline void EchoHandler(int fd, int stopFd) {
  uint8_t buffer[65536];
  while (WaitReadable(fd, stopFd)) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || !SendAll(fd, buffer, static_cast<size_t>(n))) return;
  }
}

}  // namespace kx::test
