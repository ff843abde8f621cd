// Datagrams of the reliable-UDP layer from many peers: the input is a list of
// records (a length byte, a flag byte, then the datagram). The flags choose
// the sending peer, whether the harness writes a sound CRC (else the first
// word is taken as it is, so damaged packets are covered too) and whether an
// acknowledgement's words are made to name packets this layer really has
// pending. Before the records the layer sends a few reliable packets of its
// own to a socket of the harness, which reads their sequence numbers back.
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "base/checksums.h"
#include "data/buffer_table.h"
#include "fuzz_support.h"
#include "services/net/rudp.h"

namespace {

constexpr int kOwnPackets = 4;
int s_socketId = -1;  // the layer's UDP socket
int s_harness = -1;   // the harness's bound UDP socket
int s_harnessPort = 0;

uint32_t readWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Sends the layer's own reliable packets and reads their sequence numbers.
std::vector<uint32_t> sendOwnPackets() {
  std::vector<uint32_t> sequences;
  const int32_t buffer = Buffer_Create(16, 1, 1);
  for (int i = 0; i < kOwnPackets; ++i) Rudp_SendReliable(s_socketId, "127.0.0.1", s_harnessPort, buffer, 16);
  Buffer_Delete(buffer);
  uint8_t datagram[2048];
  for (;;) {
    const ssize_t n = recv(s_harness, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n < 0) break;
    if (n >= 12) sequences.push_back(readWord(datagram + 8));
  }
  if (sequences.empty()) sequences.push_back(1);
  return sequences;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpRunner();
  s_socketId = int(Fuzz_CallReal("network_create_socket", {Fuzz_Real(1)}));
  s_harness = Fuzz_LoopbackSocket(SOCK_DGRAM, &s_harnessPort);
  if (s_socketId < 0) {
    std::fprintf(stderr, "fuzz_rudp: no UDP sockets\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::vector<uint32_t> own = sendOwnPackets();
  size_t at = 0;
  int records = 0;
  while (at + 2 <= size) {
    const size_t length = data[at];
    const uint8_t flags = data[at + 1];
    at += 2;
    std::vector<uint8_t> packet(data + at, data + at + std::min(length, size - at));
    at += packet.size();
    if ((flags & 2) != 0 && packet.size() >= 12 && packet[4] == 2) {
      for (size_t w = 12; w + 4 <= packet.size(); w += 4) {
        const uint32_t named = own[readWord(&packet[w]) % own.size()];
        std::memcpy(&packet[w], &named, 4);
      }
    }
    if ((flags & 1) != 0 && packet.size() >= 4) {
      const uint32_t crc = Crc32_Bytes(packet.data() + 4, uint32_t(packet.size() - 4));
      std::memcpy(packet.data(), &crc, 4);
    }
    const int32_t port = 40000 + ((flags >> 2) & 7);
    Rudp_Receive(s_socketId, packet.data(), int32_t(packet.size()), "127.0.0.1", port);
    if (++records % 16 == 0) Rudp_Update();
  }
  Rudp_Update();
  Rudp_Shutdown();
  uint8_t drain[2048];
  while (recv(s_harness, drain, sizeof drain, MSG_DONTWAIT) >= 0) {
  }
  return 0;
}
