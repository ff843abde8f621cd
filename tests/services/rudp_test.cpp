#include "services/net/rudp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/checksums.h"
#include "data/buffer_table.h"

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
