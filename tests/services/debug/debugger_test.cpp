/*
 * Checks the debugger's wire format and its service thread. The first test writes single records
 * into a buffer and compares them byte for byte with hand-built little-endian words. The second
 * runs a client thread against the server on a loopback port: it connects and shakes hands while
 * the main thread polls, then sends requests while the main thread only sleeps. Atomic flags and
 * counters tie the two threads together, and the modal service has to be started before the client
 * is let go.
 */
#include "services/debug/debugger.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/timing.h"
#include "data/buffer.h"
#include "services/net/handshake_words.h"
#include "vm/rvalue.h"

namespace {

// Takes m_Position as the number of bytes written, which holds because each case writes from the
// start of a fresh buffer.
std::vector<uint8_t> bytesOf(IBuffer& b) { return std::vector<uint8_t>(b.m_pData, b.m_pData + b.m_Position); }

// Shifts the low byte out first whatever the host's byte order: 0xBE11C0DE becomes DE C0 11 BE.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

TEST(DebuggerRecords, StringsPaddedBytesAndValues) {
  struct Case {
    const char* what;
    void (*write)(IBuffer*);
    std::vector<uint8_t> expected;
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"missing text", [](IBuffer* b) { Debug_WriteString(b, nullptr); },
       cat(le32({7}), {'<', 'n', 'u', 'l', 'l', '>', 0})},
      {"empty text", [](IBuffer* b) { Debug_WriteString(b, ""); }, cat(le32({1}), {0})},
      {"five bytes padded to eight",
       [](IBuffer* b) {
         const uint8_t five[] = {1, 2, 3, 4, 5};
         // The length word stays 5 although eight bytes follow, so a reader has to round up by
         // itself to find the next record.
         Debug_WriteBytesPadded(b, five, 5);
       },
       cat(le32({5}), {1, 2, 3, 4, 5, 0, 0, 0})},
      {"four bytes need no padding",
       [](IBuffer* b) {
         const uint8_t four[] = {9, 8, 7, 6};
         Debug_WriteBytesPadded(b, four, 4);
       },
       cat(le32({4}), {9, 8, 7, 6})},
      {"undefined is its kind word alone",
       [](IBuffer* b) {
         RValue v;
         RValue_SetUndefined(&v);
         Debug_WriteRValue(&v, b);
       },
       le32({VALUE_UNDEFINED})},
      {"int32 as s32",
       [](IBuffer* b) {
         RValue v{};
         v.v32 = -2;
         // The kind is set by hand along with v32; -2 in two's complement is 0xFFFFFFFE.
         v.kind = VALUE_INT32;
         Debug_WriteRValue(&v, b);
       },
       le32({VALUE_INT32, 0xFFFFFFFEu})},
      {"number as f64",
       [](IBuffer* b) {
         RValue v;
         // As a double 1.5 is 0x3FF8000000000000, so with the low byte first only the last two
         // bytes, F8 3F, are not zero.
         RValue_SetReal(&v, 1.5);
         Debug_WriteRValue(&v, b);
       },
       cat(le32({VALUE_REAL}), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      {"string as a string record",
       [](IBuffer* b) {
         RValue v;
         RValue_SetUndefined(&v);
         RValue_SetString(&v, "hi");
         Debug_WriteRValue(&v, b);
         // The text can be released before the comparison because the record holds its own copy of
         // the bytes. Its length of 3 counts the closing NUL.
         RValue_Free(&v);
       },
       cat(le32({VALUE_STRING, 3}), {'h', 'i', 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer_Standard reply(16, buffer_grow, 1);
    c.write(&reply);
    EXPECT_EQ(bytesOf(reply), c.expected);
  }
}

// --- the modal service, over a real loopback connection ---------------------

bool s_paused = true;

// Binding with port 0 lets the system pick a port, which getsockname reads back. The socket is
// closed again so that the server can bind the number, returned in host byte order.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// TCP may deliver a message in pieces, so a 20-byte head arriving as 8 and 12 bytes takes two
// turns. Returns false on a hang-up, an error or the receive timeout.
bool readExactly(int s, void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = recv(s, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

TEST(DebuggerModalService, AnswersStatusWhileTheMainThreadIsBlocked) {
  g_DebuggerServices = DebuggerServices{};
  g_DebuggerServices.paused = [] { return s_paused; };
  g_DebuggerServices.setPaused = [](bool p) { s_paused = p; };
  const int port = freePort();
  Debug_SetAddresses(nullptr, 0);
  ASSERT_TRUE(Debug_ServerStart(uint32_t(port)));

  std::atomic<bool> blocked{false}, done{false};
  std::atomic<int> answered{0}, answeredWhileBlocked{0};
  std::thread client([&] {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A silent server makes a read fail after five seconds instead of hanging the client, and with
    // it the join below.
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    char greeting[17];
    ASSERT_TRUE(readExactly(s, greeting, sizeof greeting));
    const auto answer = le32({kHandshakeAnswerWord0, kHandshakeAnswerWord1, 16, 0});
    send(s, answer.data(), answer.size(), 0);
    uint8_t reply[12];
    ASSERT_TRUE(readExactly(s, reply, sizeof reply));
    while (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (uint32_t echo = 1; echo <= 10; ++echo) {
      // The fifth word changes with each request and must come back in head[4], which ties every
      // reply to its own request.
      const auto request = le32({0xBE11C0DEu, 44, 24, 1, echo, 0});
      send(s, request.data(), request.size(), 0);
      uint32_t head[5];
      ASSERT_TRUE(readExactly(s, head, sizeof head));
      ASSERT_EQ(head[0], 0xBE11C0DEu);
      ASSERT_EQ(head[2], 1u);
      ASSERT_EQ(head[4], echo);
      // head[1] counts the whole reply including the 20 bytes already read, so a value of 32 would
      // leave 12. The rest must be drained or the next head would start in the middle of this
      // reply.
      std::vector<uint8_t> rest(head[1] - sizeof head);
      ASSERT_TRUE(readExactly(s, rest.data(), rest.size()));
      ++answered;
      if (blocked) ++answeredWhileBlocked;
    }
    close(s);
    done = true;
  });
  // The modal service is not running yet, so the handshake moves on only through these
  // Debug_Update calls.
  const int64_t giveUp = Timing_Now() + 10000000;
  while (!Debug_IsConnected() && Timing_Now() < giveUp) Debug_Update();
  ASSERT_TRUE(Debug_IsConnected());
  // The main thread is held as a modal dialog holds it: nothing polls but
  // the service thread.
  Debug_StartModalService();
  // Raised only after the service has started and polling here has ended, so no request can be
  // answered by the main thread.
  blocked = true;
  // Waits at most 200 x 10 ms, two seconds, and leaves early once the client has closed its
  // socket.
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  blocked = false;
  Debug_StopModalService();
  client.join();
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(answeredWhileBlocked, 10);
  // The hang-up is seen once the main thread polls again.
  for (int i = 0; i < 200 && Debug_IsConnected(); ++i) {
    Debug_Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(Debug_IsConnected());
  // The flag starts true and is written only through the setPaused hook, so false shows that the
  // debugger called it.
  EXPECT_FALSE(s_paused);
}

}  // namespace
