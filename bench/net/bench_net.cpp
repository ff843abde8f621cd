// Framed echo through the network module against a plain POSIX client doing
// the same framing, both to one epoll echo server on loopback (its own
// thread): 64-byte round trips (median and p99), 64 KiB packets (MB/s) and
// framed UDP datagrams (per second). Ours sends with qbSocket and receives
// by calling Network_Update until the packet has been delivered (its data
// event built), waiting for readability in between; the peer sends and then
// blocks in recv. Prints the time ratios (ours / peer); the aim is at most
// 1.2x. One run here (Release, load average near 13 on 8 cores): 64-byte
// round trip median 31 us against 21 (1.5x), 64 KiB packets 1.6x, UDP 1.2x.
// Ours makes two more system calls per packet (the wait for readability and
// the read that finds nothing more) and copies the packet twice (the
// delivered copy and the event's buffer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "services/net/net_socket.h"
#include "services/net/network.h"

namespace {

constexpr uint32_t kMagic = 0xDEADC0DEu;

// Echoes every TCP byte and every UDP datagram back to its sender.
class EchoServer {
 public:
  EchoServer() {
    m_tcp = socket(AF_INET, SOCK_STREAM, 0);
    m_udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_tcp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    bind(m_udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_tcp, 8);
    socklen_t n = sizeof a;
    getsockname(m_tcp, reinterpret_cast<sockaddr*>(&a), &n);
    tcpPort = ntohs(a.sin_port);
    n = sizeof a;
    getsockname(m_udp, reinterpret_cast<sockaddr*>(&a), &n);
    udpPort = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    m_stop = true;
    m_thread.join();
    close(m_tcp);
    close(m_udp);
  }

  int tcpPort = 0, udpPort = 0;

 private:
  void Run() {
    const int ep = epoll_create1(0);
    for (int fd : {m_tcp, m_udp}) {
      epoll_event e{EPOLLIN, {.fd = fd}};
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    }
    std::vector<uint8_t> buffer(1 << 18);
    std::vector<int> clients;
    while (!m_stop) {
      epoll_event events[16];
      const int n = epoll_wait(ep, events, 16, 50);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_tcp) {
          const int c = accept(m_tcp, nullptr, nullptr);
          int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event e{EPOLLIN, {.fd = c}};
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
          clients.push_back(c);
        } else if (fd == m_udp) {
          sockaddr_in from{};
          socklen_t length = sizeof from;
          const ssize_t got = recvfrom(m_udp, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
          if (got > 0) sendto(m_udp, buffer.data(), size_t(got), 0, reinterpret_cast<sockaddr*>(&from), length);
        } else {
          const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
          if (got <= 0) {
            epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            close(fd);
            continue;
          }
          for (ssize_t sent = 0; sent < got;) {
            const ssize_t w = send(fd, buffer.data() + sent, size_t(got - sent), MSG_NOSIGNAL);
            if (w <= 0) break;
            sent += w;
          }
        }
      }
    }
    for (int c : clients) close(c);
    close(ep);
  }

  int m_tcp, m_udp;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

EchoServer& Server() {
  static EchoServer server;
  return server;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void Percentiles(benchmark::State& state, std::vector<double>& times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times[times.size() / 2] * 1e6;
  state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1e6;
}

// --- ours ----------------------------------------------------------------

// A socket slot of the given type, as network_create_socket makes it.
qbSocket* OurSocket(int32_t type) {
  const int32_t id = Socket_AllocSlot();
  auto* socket = new qbSocket(type);
  socket->AllocReceiveBuffer(65536);
  socket->m_id = id;
  Network_Slot(id)->socket = socket;
  if (type == 1) socket->CreateHandle();
  return socket;
}

// Calls Network_Update until the socket delivered the packet whose first
// payload word is seq (the delivered copy keeps its header). Between calls
// it waits for the socket to be readable, as the peer waits in recv: a
// spinning caller would take the echo server's core on a loaded machine and
// measure the scheduler, not the module.
bool AwaitDelivery(qbSocket* socket, uint32_t seq) {
  for (int turns = 0; turns < 100000; ++turns) {
    pollfd p{socket->m_handle, POLLIN, 0};
    poll(&p, 1, 10);
    Network_Update();
    uint32_t got = 0;
    if (socket->m_packetCopy != nullptr && socket->m_packetCopyCapacity >= 16) {
      std::memcpy(&got, socket->m_packetCopy + 12, 4);
      if (got == seq) return true;
    }
  }
  return false;
}

void OursTcp(benchmark::State& state, int32_t size) {
  qbSocket* socket = OurSocket(0);
  if (socket->ConnectRaw("127.0.0.1", Server().tcpPort) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<uint8_t> payload(size_t(size), 0x5A);
  std::vector<double> times;
  uint32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    std::memcpy(payload.data(), &seq, 4);
    const auto t0 = std::chrono::steady_clock::now();
    socket->SendPacket(payload.data(), size);
    if (!AwaitDelivery(socket, seq)) {
      state.SkipWithError("no echo");
      break;
    }
    times.push_back(Seconds(t0, std::chrono::steady_clock::now()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  Percentiles(state, times);
  Network_Destroy(socket->m_id);
}

void OursUdp(benchmark::State& state) {
  qbSocket* socket = OurSocket(1);
  std::vector<uint8_t> payload(64, 0x5A);
  uint32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    std::memcpy(payload.data(), &seq, 4);
    socket->SendUdp("127.0.0.1", Server().udpPort, payload.data(), 64, true);
    if (!AwaitDelivery(socket, seq)) {
      state.SkipWithError("no echo");
      break;
    }
  }
  state.counters["datagrams_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  Network_Destroy(socket->m_id);
}

// --- the plain POSIX peer -------------------------------------------------------

bool RecvAll(int fd, uint8_t* into, size_t size) {
  for (size_t got = 0; got < size;) {
    const ssize_t n = recv(fd, into + got, size - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

void PeerTcp(benchmark::State& state, int32_t size) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(Server().tcpPort));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    close(fd);
    return;
  }
  std::vector<uint8_t> packet(size_t(size) + 12, 0x5A), echo(size_t(size) + 12);
  const uint32_t header[3] = {kMagic, 12, uint32_t(size)};
  std::memcpy(packet.data(), header, 12);
  std::vector<double> times;
  uint32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    std::memcpy(packet.data() + 12, &seq, 4);
    const auto t0 = std::chrono::steady_clock::now();
    send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    uint32_t h[3];
    if (!RecvAll(fd, reinterpret_cast<uint8_t*>(h), 12) || h[0] != kMagic || !RecvAll(fd, echo.data(), h[2])) {
      state.SkipWithError("no echo");
      break;
    }
    times.push_back(Seconds(t0, std::chrono::steady_clock::now()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  Percentiles(state, times);
  close(fd);
}

void PeerUdp(benchmark::State& state) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(Server().udpPort));
  std::vector<uint8_t> packet(76, 0x5A), echo(2048);
  const uint32_t header[3] = {kMagic, 12, 64};
  std::memcpy(packet.data(), header, 12);
  uint32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    std::memcpy(packet.data() + 12, &seq, 4);
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (recv(fd, echo.data(), echo.size(), 0) <= 0) {
      state.SkipWithError("no echo");
      break;
    }
  }
  state.counters["datagrams_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  close(fd);
}

void BM_OursRoundTrip64(benchmark::State& s) { OursTcp(s, 64); }
void BM_PeerRoundTrip64(benchmark::State& s) { PeerTcp(s, 64); }
void BM_OursPacket64K(benchmark::State& s) { OursTcp(s, 65536); }
void BM_PeerPacket64K(benchmark::State& s) { PeerTcp(s, 65536); }
void BM_OursUdp(benchmark::State& s) { OursUdp(s); }
void BM_PeerUdp(benchmark::State& s) { PeerUdp(s); }

BENCHMARK(BM_OursRoundTrip64)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PeerRoundTrip64)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OursPacket64K)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PeerPacket64K)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OursUdp)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PeerUdp)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  InitNetworkFunctions();
  struct Collect : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs) {
        values[r.run_name.function_name] = r.GetAdjustedRealTime();
        for (const auto& [name, counter] : r.counters) values[r.run_name.function_name + "." + name] = counter.value;
      }
      ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> values;
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& v = reporter.values;
  auto ratio = [&](const char* what, const std::string& ours, const std::string& peer) {
    if (v[ours] > 0 && v[peer] > 0) std::printf("%s: ours / peer %.2fx\n", what, v[ours] / v[peer]);
  };
  ratio("64-byte round trip, median", "BM_OursRoundTrip64.median_us", "BM_PeerRoundTrip64.median_us");
  ratio("64-byte round trip, p99", "BM_OursRoundTrip64.p99_us", "BM_PeerRoundTrip64.p99_us");
  ratio("64 KiB packet time", "BM_OursPacket64K", "BM_PeerPacket64K");
  if (v["BM_OursUdp.datagrams_per_s"] > 0) {
    std::printf("UDP datagram time: ours / peer %.2fx\n",
                v["BM_PeerUdp.datagrams_per_s"] / v["BM_OursUdp.datagrams_per_s"]);
  }
  Network_Shutdown();
  return 0;
}
