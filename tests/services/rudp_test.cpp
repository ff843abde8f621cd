#include "services/net/rudp.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/checksums.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "services/net/net_socket.h"
#include "services/net/network.h"
#include "net_test_support.h"

namespace {

// A reliable packet (type 1) with a sound CRC.
std::vector<uint8_t> reliable(uint32_t sequence, const char* payload) {
  std::vector<uint8_t> p(12 + std::strlen(payload));
  const uint32_t words[2] = {1, sequence};
  std::memcpy(p.data() + 4, words, sizeof words);
  std::memcpy(p.data() + 12, payload, std::strlen(payload));
  const uint32_t crc = Crc32_Bytes(p.data() + 4, uint32_t(p.size() - 4));
  std::memcpy(p.data(), &crc, 4);
  return p;
}

int32_t receive(const std::vector<uint8_t>& packet, int32_t port) {
  return Rudp_Receive(0, packet.data(), int32_t(packet.size()), "127.0.0.1", port);
}

// Senders without a socket slot behind them: every acknowledgement's send
// fails, which is what a peer that went away looks like.
TEST(RudpPeerTable, NewSendersBeyondTheCapReplaceTheLeastRecentPeer) {
  const auto packet = reliable(1, "p");
  constexpr int32_t kFirstPort = 20000;
  constexpr int32_t kSenders = RUDP_MAX_PEERS + 904;
  for (int32_t k = 0; k < kSenders; ++k) ASSERT_EQ(receive(packet, kFirstPort + k), 12) << k;
  EXPECT_EQ(Rudp_PeerCount(), RUDP_MAX_PEERS);
  // The latest sender is still known, so its repeat is caught; the first one
  // was forgotten, so its repeat is taken as new (and another goes).
  EXPECT_EQ(receive(packet, kFirstPort + kSenders - 1), -1);
  EXPECT_EQ(receive(packet, kFirstPort), 12);
  EXPECT_EQ(Rudp_PeerCount(), RUDP_MAX_PEERS);
  Rudp_Shutdown();
  EXPECT_EQ(Rudp_PeerCount(), 0);
  Buffer_DeleteAll();
}

// The duplicate check against a model of the ring: the last 255 sequences
// stored (zeros at first), a sequence refused exactly when the ring holds it.
// Sequences come from a narrow range so that repeats, entries leaving the
// ring and lookups that probe past several neighbours are all common; zero
// is among them (a ring holds it from the start until 255 others have been
// stored).
TEST(RudpPeerTable, ARepeatIsRefusedExactlyWhileTheLast255SequencesHoldIt) {
  std::vector<uint32_t> ring(RUDP_RING_ENTRIES, 0);
  size_t write = 0;
  uint32_t state = 99;
  int refused = 0, stored = 0;
  for (int step = 0; step < 40000; ++step) {
    state = state * 1664525u + 1013904223u;
    const uint32_t range = step < 20000 ? 400 : 2000;
    uint32_t sequence = (state >> 8) % range;
    if (step % 997 == 0) sequence = 0;
    // The first packet makes the peer and is never checked.
    const bool held = step > 0 && std::find(ring.begin(), ring.end(), sequence) != ring.end();
    const int32_t got = receive(reliable(sequence, "x"), 30000);
    ASSERT_EQ(got, held ? -1 : 12) << "step " << step << ", sequence " << sequence;
    if (!held) {
      ring[write] = sequence;
      write = (write + 1) % ring.size();
      ++stored;
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 5000);
  EXPECT_GT(stored, 5000);
  Rudp_Shutdown();
  Buffer_DeleteAll();
}

}  // namespace

namespace {

// A plain datagram socket on a free loopback port.
int plainSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in any = NetTest_Loopback(0);
  bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  return fd;
}

// Every datagram waiting on fd.
std::vector<std::vector<uint8_t>> drain(int fd) {
  std::vector<std::vector<uint8_t>> got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) return got;
    std::vector<uint8_t> d(65536);
    const ssize_t n = recv(fd, d.data(), d.size(), 0);
    if (n < 0) return got;
    d.resize(size_t(n));
    got.push_back(d);
  }
}

// A datagram socket slot on a free loopback port with reliable UDP on, as
// network_create_socket_ext and network_set_config make it; null when it
// could not be bound.
qbSocket* reliableSocket() {
  InitNetworkFunctions();
  const int32_t id = Socket_AllocSlot();
  auto* socket = new qbSocket(1);
  socket->AllocReceiveBuffer(65536);
  socket->m_id = id;
  Network_Slot(id)->socket = socket;
  const sockaddr_in any = NetTest_Loopback(0);
  if (socket->CreateHandle() < 0 || socket->Bind(&any) != 0) return nullptr;
  socket->m_reliableUdp = true;
  return socket;
}

uint32_t wordAt(const std::vector<uint8_t>& d, size_t at) {
  uint32_t w = 0;
  std::memcpy(&w, d.data() + at, 4);
  return w;
}

}  // namespace

// The records of acknowledged packets serve the next packets: packets to one
// peer, all acknowledged, then packets to another whose resends are exactly
// the bytes first sent, to that peer, for the packets not acknowledged.
TEST(RudpRecords, RecycledRecordsAcknowledgeAndResendTheirOwnPackets) {
  qbSocket* socket = reliableSocket();
  ASSERT_NE(socket, nullptr);
  const int32_t id = socket->m_id;
  const int a = plainSocket(), b = plainSocket();
  const int32_t payloadId = Buffer_Create(64, buffer_fixed, 1);
  auto sendTo = [&](int fd, uint32_t k) {
    std::memset(Buffer_Get(payloadId)->m_pData, int('a' + k % 26), 64);
    std::memcpy(Buffer_Get(payloadId)->m_pData, &k, 4);
    return Rudp_SendReliable(id, "127.0.0.1", NetTest_PortOf(fd), payloadId, int32_t(20 + k % 40));
  };

  std::vector<uint8_t> list;
  std::vector<std::vector<uint8_t>> atA;
  for (uint32_t k = 0; k < 300; ++k) {
    ASSERT_EQ(sendTo(a, k), int32_t(20 + k % 40));
    // Read as they come: the socket's queue holds fewer than 300.
    if (k % 50 == 49) {
      const std::vector<std::vector<uint8_t>> more = drain(a);
      atA.insert(atA.end(), more.begin(), more.end());
    }
  }
  ASSERT_EQ(atA.size(), 300u);
  const uint32_t first = wordAt(atA[0], 8);
  for (uint32_t k = 0; k < 300; ++k) {
    const std::vector<uint8_t>& d = atA[k];
    ASSERT_EQ(d.size(), 12 + 20 + k % 40);
    EXPECT_EQ(wordAt(d, 0), Crc32_Bytes(d.data() + 4, uint32_t(d.size() - 4)));
    EXPECT_EQ(wordAt(d, 4), 1u);
    EXPECT_EQ(wordAt(d, 8), first + k);
    EXPECT_EQ(wordAt(d, 12), k);
    EXPECT_EQ(d[16], uint8_t('a' + k % 26));
    list.insert(list.end(), d.begin() + 8, d.begin() + 12);
  }
  // A acknowledges all 300 in one packet.
  std::vector<uint8_t> ack(12);
  const uint32_t ackWords[2] = {2, 77};
  std::memcpy(ack.data() + 4, ackWords, 8);
  ack.insert(ack.end(), list.begin(), list.end());
  const uint32_t ackCrc = Crc32_Bytes(ack.data() + 4, uint32_t(ack.size() - 4));
  std::memcpy(ack.data(), &ackCrc, 4);
  const sockaddr_in to = NetTest_Loopback(NetTest_PortOf(socket->m_handle));
  sendto(a, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  for (int tries = 0; tries < 100 && Rudp_PendingCount() > 0; ++tries) {
    Network_Update();
    usleep(1000);
  }
  ASSERT_EQ(Rudp_PendingCount(), 0);

  // Three packets to B; B acknowledges the second.
  for (uint32_t k = 300; k < 303; ++k) sendTo(b, k);
  const std::vector<std::vector<uint8_t>> atB = drain(b);
  ASSERT_EQ(atB.size(), 3u);
  EXPECT_EQ(wordAt(atB[0], 8), first + 300);
  std::vector<uint8_t> ackB(16);
  const uint32_t ackBWords[3] = {2, 78, wordAt(atB[1], 8)};
  std::memcpy(ackB.data() + 4, ackBWords, 12);
  const uint32_t ackBCrc = Crc32_Bytes(ackB.data() + 4, 12);
  std::memcpy(ackB.data(), &ackBCrc, 4);
  sendto(b, ackB.data(), ackB.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  for (int tries = 0; tries < 100 && Rudp_PendingCount() > 2; ++tries) {
    Network_Update();
    usleep(1000);
  }
  ASSERT_EQ(Rudp_PendingCount(), 2);
  drain(a);
  drain(b);
  usleep(3100 * 1000);
  for (int frame = 0; frame < 3; ++frame) Rudp_Update();
  // B gets the acknowledgement of its own packet too.
  std::vector<std::vector<uint8_t>> resentB;
  for (const std::vector<uint8_t>& d : drain(b))
    if (wordAt(d, 4) == 1) resentB.push_back(d);
  ASSERT_EQ(resentB.size(), 2u) << "one resend a frame, the acknowledged packet never";
  EXPECT_EQ(resentB[0], atB[0]);
  EXPECT_EQ(resentB[1], atB[2]);
  for (const std::vector<uint8_t>& d : drain(a)) EXPECT_EQ(wordAt(d, 4), 2u) << "only acknowledgements go to A";

  close(a);
  close(b);
  Buffer_Delete(payloadId);
  Network_Destroy(id);
  Rudp_Shutdown();
}

namespace {

// The number a field of the data event's map holds after the event.
double eventField(const char* key) {
  double value = -1;
  DsMap_Lookup(Network_EventMapId())->ForEach([&](const DsMapEntry* e) {
    if (RValue_Kind(&e->key) == VALUE_STRING && std::strcmp(e->key.pRefString->m_text, key) == 0) value = e->value.val;
  });
  return value;
}

}  // namespace

// A reliable socket sending to itself, with the game's own buffers made and
// deleted between packets: each packet's buffer and each data event's buffer
// take the slot a new buffer would take then (the lowest empty one), the
// event's slot is empty again after the event, and each packet arrives as
// sent. Payload sizes go long, short, empty and long again; every 254th
// packet received sends the acknowledgements at once, so later packets are
// built in the buffers of acknowledged ones. At the end nothing is left in
// the table.
TEST(RudpRecords, EachDataEventsBufferTakesTheSlotANewBufferWouldAndLeavesIt) {
  qbSocket* socket = reliableSocket();
  ASSERT_NE(socket, nullptr);
  const int32_t id = socket->m_id;
  const int port = NetTest_PortOf(socket->m_handle);
  const int32_t payloadId = Buffer_Create(600, buffer_fixed, 1);
  const auto lowestEmpty = [] {
    int32_t k = 0;
    while (Buffer_Get(k) != nullptr) ++k;
    return k;
  };
  std::vector<int32_t> gameBuffers;
  uint32_t state = 5;
  const int32_t sizes[] = {600, 3, 0, 512, 1, 600, 40};
  for (int round = 0; round < 700; ++round) {
    SCOPED_TRACE(round);
    const int32_t size = sizes[round % 7];
    for (int32_t k = 0; k < size; ++k) Buffer_Get(payloadId)->m_pData[k] = uint8_t(round * 7 + k);
    const int32_t packetSlot = lowestEmpty();
    Rudp_SendReliable(id, "127.0.0.1", port, payloadId, size);
    ASSERT_NE(Buffer_Get(packetSlot), nullptr) << "the packet's buffer took the lowest empty slot";
    ASSERT_EQ(Buffer_Get(packetSlot)->m_Size, size + 12);
    const int32_t expected = lowestEmpty();
    Network_Update();
    EXPECT_EQ(eventField("size"), double(size));
    EXPECT_EQ(eventField("buffer"), double(expected));
    EXPECT_EQ(Buffer_Get(expected), nullptr) << "the event's buffer is gone after the event";
    if (size > 0) {
      ASSERT_NE(socket->m_packetCopy, nullptr);
      for (int32_t k = 0; k < size; ++k) ASSERT_EQ(socket->m_packetCopy[k], uint8_t(round * 7 + k)) << k;
    }
    // The game's own buffers come and go.
    state = state * 1664525u + 1013904223u;
    if ((state >> 9) % 3 != 0 || gameBuffers.empty()) {
      gameBuffers.push_back(Buffer_Create(int32_t(1 + (state >> 20) % 64), buffer_grow, 1));
    } else {
      const size_t pick = (state >> 12) % gameBuffers.size();
      Buffer_Delete(gameBuffers[pick]);
      gameBuffers.erase(gameBuffers.begin() + std::ptrdiff_t(pick));
    }
  }
  EXPECT_LT(Rudp_PendingCount(), 700) << "no acknowledgement came back";
  for (int32_t b : gameBuffers) Buffer_Delete(b);
  Buffer_Delete(payloadId);
  Network_Destroy(id);
  Rudp_Shutdown();
  for (int32_t k = 0; k < Buffer_TableCapacity(); ++k) EXPECT_EQ(Buffer_Get(k), nullptr) << k;
  Buffer_DeleteAll();
}
