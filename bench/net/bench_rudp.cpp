// Reliable datagrams between two sockets over loopback: 100,000 reliable
// 512-byte datagrams sent with Rudp_SendReliable and received through
// Network_Update (which reads both sockets, delivers each payload as a data
// event and runs Rudp_Update, so acknowledgements flow back and the resend
// queue drains), against a plain loop over two sockets that writes the same
// header and CRC (zlib's crc32) and does sendto, poll and recvfrom with no
// queue, ring or events. Prints datagrams per second for each and the time
// ratio (ours / plain); the aim is at most 1.2x. Runs here (Release, shared
// 8-core machine): at load 4, 2.14x before datagram sockets were read two
// datagrams a call; at load 8 after it, 1.83x to 2.22x; at load 28, medians
// of three 2.57x before and 2.10x after (the plain loop itself swung from
// 14,000 to 73,000/s). At load 24, old and new binaries alternated, medians
// of five: 1.75x before the event map was refilled in place, 1.42x after
// (the data event's map went from 9% of the samples to 2%). Per pass ours
// makes two reads where the plain loop makes one (the sender is read for
// acknowledgements and finds nothing, a system call no read can spare; one
// poll over both sockets would cost the same call), and keeps a buffer of
// the game's table for each packet until it is acknowledged and for each
// delivered payload. A third loop, the plain one reading the sender's socket
// too, prices that read: at load 25, 1.18x to 1.25x the plain loop's time,
// ours 1.32x to 1.40x its time. With the sender named by hand and the ring
// compared without an early exit (old and new binaries alternated, load 24
// to 31, medians of three runs of five rounds): 1.65x before, 1.58x and
// 1.59x after, inside the noise. Where ours spends the rest (call graphs):
// its three calls about 58% of its time, then the two buffers per datagram
// (made, filled and deleted, with their allocations) about 10%, the data
// event (map refill and dispatch) about 5%, the CRC as much as zlib's.
// Later (load 8 to 15, old and new binaries alternated, medians of five
// rounds, three runs each): 1.73x, 1.68x, 1.74x before; 1.48x, 1.49x, 1.55x
// after the CRC folded 64 bytes a step with carry-less multiplication (six
// times zlib's speed on a packet), acknowledgements found pending packets
// by sequence (the walk from the queue's head had passed the acknowledgement
// packets still waiting for theirs, 87% of Rudp_Receive), the ring was looked
// up through an index, the buffer table stopped walking past the queued
// packets' buffers for each new one, and a socket found empty started its
// next pass with a single read (150 ns against the paired call's 260 ns).
// At load 18 to 19: 1.74x, 1.78x, 1.78x before, 1.49x, 1.47x, 1.52x after.
// Ours then: the system calls about 64% of its time (sendto 36%, the
// receiver's paired read 13%, poll 11%, the sender's empty read 4%), the two
// buffers per datagram about 12%, the data event's map 6%. Then the data
// event's map was refilled through the entry order of its last refill (no
// key hashed or looked up), EAGAIN numbered from a table made once, pending
// packets indexed by an open-addressing table of their records (no node
// each) and the records reused, the last dotted address parsed kept and an
// unframed datagram sent from the caller's bytes: at load 12, old and new
// binaries alternated, medians of five rounds, seven runs each: 1.30x to
// 1.34x before, 1.21x to 1.23x after. What is left: the four system calls
// (the plain loop makes three: the sender's empty read is the fourth, and
// the receiver's paired read costs more than one recvfrom) about 70% of
// ours, the two buffers of the game's table per datagram (made, zeroed,
// filled, deleted) about 8%, the two CRCs 4%, the clock read for the
// resend stamp and the frame's pass 2%.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/buffer.h"
#include "data/buffer_table.h"
#include "services/net/net_socket.h"
#include "services/net/network.h"
#include "services/net/rudp.h"

namespace {

constexpr int kDatagrams = 100000;
constexpr int kPayloadBytes = 512;

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

void WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, 100);
}

// A UDP socket slot on a loopback port with reliable UDP on, as
// network_create_socket_ext and network_set_config 2 make it.
qbSocket* ReliableSocket() {
  const int32_t id = Socket_AllocSlot();
  auto* socket = new qbSocket(1);
  socket->AllocReceiveBuffer(65536);
  socket->m_id = id;
  Network_Slot(id)->socket = socket;
  socket->CreateHandle();
  const sockaddr_in a = Loopback(0);
  socket->Bind(&a);
  socket->m_reliableUdp = true;
  return socket;
}

double Ours() {
  qbSocket* a = ReliableSocket();
  qbSocket* b = ReliableSocket();
  const int portB = PortOf(b->m_handle);
  const int32_t bufferId = Buffer_Create(kPayloadBytes, buffer_fixed, 1);
  IBuffer* buffer = Buffer_Get(bufferId);
  std::memset(buffer->m_pData, 0x5A, kPayloadBytes);
  int delivered = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t seq = 1; seq <= uint32_t(kDatagrams); ++seq) {
    std::memcpy(buffer->m_pData, &seq, 4);
    Rudp_SendReliable(a->m_id, "127.0.0.1", portB, bufferId, kPayloadBytes);
    WaitReadable(b->m_handle);
    Network_Update();
    uint32_t got = 0;
    if (b->m_packetCopy != nullptr) std::memcpy(&got, b->m_packetCopy, 4);
    delivered += got == seq;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (delivered != kDatagrams) std::printf("ours: only %d of %d delivered in order\n", delivered, kDatagrams);
  Buffer_Delete(bufferId);
  Network_Destroy(a->m_id);
  Network_Destroy(b->m_id);
  // The next round starts with no peers and no packets waiting.
  Rudp_Shutdown();
  return seconds;
}

// readSender: the sender's socket is read too each pass (for nothing, as
// ours reads it for acknowledgements), which shows what that call costs.
double Plain(bool readSender) {
  const int fdA = socket(AF_INET, SOCK_DGRAM, 0), fdB = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in any = Loopback(0);
  bind(fdA, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  bind(fdB, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  const sockaddr_in to = Loopback(PortOf(fdB));
  std::vector<uint8_t> packet(12 + kPayloadBytes, 0x5A), in(65536);
  int delivered = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t seq = 1; seq <= uint32_t(kDatagrams); ++seq) {
    const uint32_t words[3] = {0, 1, seq};
    std::memcpy(packet.data(), words, 12);
    std::memcpy(packet.data() + 12, &seq, 4);
    const uint32_t crc = uint32_t(crc32(0, packet.data() + 4, uInt(packet.size() - 4))) ^ 0xFFFFFFFFu;
    std::memcpy(packet.data(), &crc, 4);
    sendto(fdA, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    WaitReadable(fdB);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fdB, in.data(), in.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 12) continue;
    uint32_t check = 0, got = 0;
    std::memcpy(&check, in.data(), 4);
    std::memcpy(&got, in.data() + 12, 4);
    const uint32_t expected = uint32_t(crc32(0, in.data() + 4, uInt(n - 4))) ^ 0xFFFFFFFFu;
    delivered += check == expected && got == seq;
    if (readSender) recvfrom(fdA, in.data(), in.size(), MSG_DONTWAIT, nullptr, nullptr);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (delivered != kDatagrams) std::printf("plain: only %d of %d delivered in order\n", delivered, kDatagrams);
  close(fdA);
  close(fdB);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// The two loops take turns, five rounds by default (or the number given),
// and their medians are compared: on a shared machine a single run of either
// can take several times its usual time.
// "ours" or "plain" runs that side alone (for a profiler).
int main(int argc, char** argv) {
  int rounds = 5;
  bool runOurs = true, runPlain = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "ours") == 0) runPlain = false;
    if (std::strcmp(argv[i], "plain") == 0) runOurs = false;
    if (std::atoi(argv[i]) > 0) rounds = std::atoi(argv[i]);
  }
  InitNetworkFunctions();
  std::vector<double> plainRuns, oursRuns, bothReadRuns;
  for (int round = 0; round < rounds; ++round) {
    plainRuns.push_back(runPlain ? Plain(false) : 1);
    oursRuns.push_back(runOurs ? Ours() : 1);
    bothReadRuns.push_back(runPlain ? Plain(true) : 1);
  }
  const double plain = median(plainRuns), ours = median(oursRuns), bothRead = median(bothReadRuns);
  std::printf("reliable 512-byte datagrams: ours %.0f/s, plain loop %.0f/s (medians of %d)\n", kDatagrams / ours,
              kDatagrams / plain, rounds);
  std::printf("reliable datagram time: ours / plain %.2fx\n", ours / plain);
  std::printf("plain loop reading the sender's socket too: %.0f/s, %.2fx the plain loop's time, ours %.2fx its time\n",
              kDatagrams / bothRead, bothRead / plain, ours / bothRead);
  Network_Shutdown();
  return 0;
}
