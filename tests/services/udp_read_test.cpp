// The per-frame read of datagram sockets: every datagram is read in order,
// an empty one ends the frame's read without losing the one after it, and
// what event-time code sends to the socket is read in the same frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "data/buffer.h"
#include "data/buffer_table.h"
#include "services/net/net_socket.h"
#include "services/net/network.h"
#include "services/net/rudp.h"
#include "net_test_support.h"

namespace {

// A datagram socket slot bound to a free loopback port, as
// network_create_socket_ext makes it.
class UdpRead : public ::testing::Test {
 protected:
  void SetUp() override {
    const int32_t id = Socket_AllocSlot();
    ASSERT_GE(id, 0);
    socket_ = new qbSocket(1);
    socket_->AllocReceiveBuffer(65536);
    socket_->m_id = id;
    Network_Slot(id)->socket = socket_;
    ASSERT_GE(socket_->CreateHandle(), 0);
    const sockaddr_in any = NetTest_Loopback(0);
    ASSERT_EQ(socket_->Bind(&any), 0);
    port_ = NetTest_PortOf(socket_->m_handle);
  }
  void TearDown() override {
    Network_Destroy(socket_->m_id);
    Rudp_Shutdown();
    Buffer_DeleteAll();
  }

  qbSocket* socket_ = nullptr;
  int port_ = 0;
};

TEST_F(UdpRead, AnEmptyDatagramEndsTheFramesReadAndTheNextArrivesInTheNextFrame) {
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = NetTest_Loopback(port_);
  ASSERT_EQ(sendto(sender, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_EQ(sendto(sender, "xy", 2, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 2);
  close(sender);
  Network_Update();
  EXPECT_EQ(socket_->m_packetCopy, nullptr) << "nothing is delivered in the frame of the empty datagram";
  Network_Update();
  ASSERT_NE(socket_->m_packetCopy, nullptr) << "the datagram after the empty one was lost";
  EXPECT_EQ(std::memcmp(socket_->m_packetCopy, "xy", 2), 0);
}

// A pass that found the socket empty makes the next pass start with a single
// read; the datagrams waiting then (one, two, an odd and an even number
// across the single read and the paired ones after it) are all read in that
// pass, the last one delivered last, and the socket is left empty.
TEST_F(UdpRead, AfterAnEmptyPassEveryWaitingDatagramIsReadInTheNextPass) {
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = NetTest_Loopback(port_);
  for (int count : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(count);
    Network_Update();  // finds nothing
    for (int k = 0; k < count; ++k) {
      const char text[2] = {char('a' + k), char('0' + count)};
      ASSERT_EQ(sendto(sender, text, 2, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 2);
    }
    Network_Update();
    ASSERT_NE(socket_->m_packetCopy, nullptr);
    EXPECT_EQ(socket_->m_packetCopy[0], char('a' + count - 1)) << "the last datagram is delivered last";
    EXPECT_EQ(socket_->m_packetCopy[1], char('0' + count));
    EXPECT_EQ(socket_->m_heldSize, -1) << "nothing is left for the next pass";
    char rest[4];
    EXPECT_LT(recv(socket_->m_handle, rest, sizeof rest, MSG_DONTWAIT), 0) << "a datagram was left in the socket";
  }
  // An empty datagram read by the single read ends the pass; the one after it
  // comes in the next.
  Network_Update();
  ASSERT_EQ(sendto(sender, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_EQ(sendto(sender, "zz", 2, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 2);
  std::memset(socket_->m_packetCopy, 0, 2);
  Network_Update();
  EXPECT_EQ(socket_->m_packetCopy[0], 0) << "nothing is delivered in the pass of the empty datagram";
  Network_Update();
  EXPECT_EQ(std::memcmp(socket_->m_packetCopy, "zz", 2), 0);
  close(sender);
}

// A socket sending reliable packets to itself: the 254th received forces an
// immediate acknowledgement, sent to the same socket while its read is under
// way. Read in the same frame, it clears the 254 packets it lists and only
// the acknowledgement itself still waits.
TEST_F(UdpRead, WhatIsSentDuringTheReadIsReadInTheSameFrame) {
  socket_->m_reliableUdp = true;
  const int32_t bufferId = Buffer_Create(1, buffer_fixed, 1);
  for (int k = 0; k < RUDP_RING_ENTRIES - 1; ++k) {
    ASSERT_EQ(Rudp_SendReliable(socket_->m_id, "127.0.0.1", port_, bufferId, 1), 1) << k;
    Network_Update();
  }
  EXPECT_EQ(Rudp_PendingCount(), 1);
}

// Senders are named "a.b.c.d" as printf's %d writes each byte: every byte
// value in every position (one, two and three digits, the carries at 9/10
// and 99/100) comes back from network_resolve's formatting unchanged.
TEST(UdpSenderName, EveryByteInEveryPositionIsWrittenAsPrintfWritesIt) {
  for (int v = 0; v < 256; ++v) {
    const int bytes[4] = {v, 255 - v, (v * 7 + 3) % 256, (v + 128) % 256};
    for (int shift = 0; shift < 4; ++shift) {
      char expected[16];
      std::snprintf(expected, sizeof expected, "%d.%d.%d.%d", bytes[shift], bytes[(shift + 1) % 4],
                    bytes[(shift + 2) % 4], bytes[(shift + 3) % 4]);
      char* text = Net_ResolveToText(expected);
      ASSERT_NE(text, nullptr) << expected;
      EXPECT_STREQ(text, expected);
      delete[] text;
    }
  }
}

// Sends name their peer by text every time: dotted addresses in turn, and
// the name localhost, each reach the socket bound at that address, and the
// datagram is the bytes given.
TEST(UdpSend, EachSendGoesToTheAddressItNames) {
  int receivers[2];
  int ports[2];
  const char* const bound[2] = {"127.0.0.1", "127.0.0.2"};
  for (int k = 0; k < 2; ++k) {
    receivers[k] = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = NetTest_Loopback(0);
    inet_pton(AF_INET, bound[k], &a.sin_addr);
    ASSERT_EQ(bind(receivers[k], reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ports[k] = NetTest_PortOf(receivers[k]);
  }
  qbSocket sender(1);
  ASSERT_GE(sender.CreateHandle(), 0);
  const struct {
    const char* text;
    int to;
  } sends[] = {{"127.0.0.1", 0}, {"127.0.0.2", 1}, {"127.0.0.2", 1}, {"localhost", 0}, {"127.0.0.2", 1},
               {"127.0.0.1", 0}};
  for (size_t k = 0; k < std::size(sends); ++k) {
    const char payload[3] = {'p', char('0' + k), 'q'};
    ASSERT_EQ(sender.SendUdp(sends[k].text, ports[sends[k].to], payload, 3, false), 3) << k;
    char got[8] = {};
    ASSERT_EQ(recv(receivers[sends[k].to], got, sizeof got, 0), 3) << k;
    EXPECT_EQ(std::memcmp(got, payload, 3), 0) << k;
    EXPECT_LT(recv(receivers[1 - sends[k].to], got, sizeof got, MSG_DONTWAIT), 0) << k;
  }
  for (int fd : receivers) close(fd);
}

}  // namespace
