// Loopback throughput of TKxVioTcp beside a plain socket loop with the same
// buffer size, measured in the same run.  "Receive" reads a stream a peer
// thread sends without pause, in requests of the given size (TKxVio::Read,
// which goes through its 32 KiB buffer below 2048 bytes, against recv);
// "Send" writes requests of that size to a peer that drops them
// (TKxVio::Write against send).  Each iteration moves 16 MiB through each of
// the two, in alternating order, so both see the same machine load.  Counters:
// kx_MBps, plain_MBps and ratio (kx / plain); the time column covers both.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "net/KxVioTcp.h"

namespace {

using namespace kx;
using Clock = std::chrono::steady_clock;

constexpr int64_t kBytesPerRound = 16 << 20;

// A loopback peer: accepts connections and, per connection on its own
// thread, either sends without pause or drops what it receives, until the
// client goes away.
class TPeer {
 public:
  explicit TPeer(bool sends) : FSends(sends) {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(FListen, reinterpret_cast<sockaddr*>(&a), length);
    listen(FListen, 8);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &length);
    FPort = ntohs(a.sin_port);
    FAcceptor = std::thread([this] { Accept(); });
  }
  ~TPeer() {
    shutdown(FListen, SHUT_RDWR);
    FAcceptor.join();
    for (auto& t : FWorkers) t.join();
    close(FListen);
  }
  int Port() const { return FPort; }

 private:
  void Accept() {
    for (;;) {
      const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      FWorkers.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    std::vector<uint8_t> buffer(1 << 16, 0x5A);
    if (FSends) {
      while (send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL) > 0) {
      }
    } else {
      while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
      }
    }
    close(fd);
  }

  bool FSends;
  int FListen = -1;
  int FPort = 0;
  std::thread FAcceptor;
  std::vector<std::thread> FWorkers;
};

int PlainConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;  // as the transport's client sockets
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One round of each, the transport first in even rounds and the plain loop
// first in odd ones, so that neither always runs on the other's wake.
template <class TKx, class TPlain>
bool Round(int64_t& rounds, TKx& kxRound, TPlain& plainRound, double& kxSeconds, double& plainSeconds) {
  auto timed = [](auto& round, double& seconds) {
    const auto start = Clock::now();
    const bool ok = round();
    seconds += Seconds(start);
    return ok;
  };
  const bool ok = rounds % 2 == 0 ? timed(kxRound, kxSeconds) && timed(plainRound, plainSeconds)
                                  : timed(plainRound, plainSeconds) && timed(kxRound, kxSeconds);
  ++rounds;
  return ok;
}

void Report(benchmark::State& state, double kxSeconds, double plainSeconds, int64_t rounds) {
  const double megabytes = static_cast<double>(rounds * kBytesPerRound) / 1e6;
  state.counters["kx_MBps"] = megabytes / kxSeconds;
  state.counters["plain_MBps"] = megabytes / plainSeconds;
  state.counters["ratio"] = plainSeconds / kxSeconds;
  state.SetBytesProcessed(rounds * kBytesPerRound);
}

// A connection of each kind to a peer that sends (or drops), then one
// Round per iteration: kxRound(vio) against plainRound(socket).
template <class TKx, class TPlain>
void Compare(benchmark::State& state, bool peerSends, const char* failure, TKx kxRound, TPlain plainRound) {
  TPeer peer(peerSends);
  TKxVioTcp vio(nullptr, "", "127.0.0.1", peer.Port(), ivIPv4);
  vio.Connect();
  const int plain = PlainConnect(peer.Port());
  double kxSeconds = 0, plainSeconds = 0;
  int64_t rounds = 0;
  auto kx = [&] { return kxRound(vio); };
  auto plainLoop = [&] { return plainRound(plain); };
  for (auto _ : state)
    if (!Round(rounds, kx, plainLoop, kxSeconds, plainSeconds)) return state.SkipWithError(failure);
  close(plain);
  vio.Close();
  Report(state, kxSeconds, plainSeconds, rounds);
}

void BM_TcpReceive(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  auto kxRound = [&](TKxVioTcp& vio) {
    for (int64_t left = kBytesPerRound; left > 0;) {
      const int32_t n = vio.Read(buffer.data(), 0, static_cast<int32_t>(std::min<int64_t>(size, left)));
      if (n <= 0) return false;
      left -= n;
    }
    return true;
  };
  auto plainRound = [&](int plain) {
    for (int64_t left = kBytesPerRound; left > 0;) {
      // The same contract as Read: the whole request, however many receives.
      const size_t want = static_cast<size_t>(std::min<int64_t>(size, left));
      for (size_t got = 0; got < want;) {
        const ssize_t n = recv(plain, buffer.data() + got, want - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
      }
      left -= static_cast<int64_t>(want);
    }
    return true;
  };
  Compare(state, true, "receive failed", kxRound, plainRound);
}

void BM_TcpSend(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xA5);
  auto kxRound = [&](TKxVioTcp& vio) {
    for (int64_t left = kBytesPerRound; left > 0;) {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(size, left));
      if (vio.Write(buffer.data(), 0, want) != want) return false;
      left -= want;
    }
    return true;
  };
  auto plainRound = [&](int plain) {
    for (int64_t left = kBytesPerRound; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(size, left));
      for (size_t sent = 0; sent < want;) {
        const ssize_t n = send(plain, buffer.data() + sent, want - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
      }
      left -= static_cast<int64_t>(want);
    }
    return true;
  };
  Compare(state, false, "send failed", kxRound, plainRound);
}

BENCHMARK(BM_TcpReceive)->Arg(512)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpSend)->Arg(512)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
