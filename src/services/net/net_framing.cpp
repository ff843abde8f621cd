// Packet framing (a 12-byte header with the payload's length), the delivery
// of one received packet as a data event, and the connect handshake of a
// client and a non-raw server.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/timing.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "services/debug/debugger.h"
#include "services/net/handshake_words.h"
#include "services/net/net_socket.h"
#include "services/net/network.h"

namespace {

constexpr int32_t kAnswerBytes = 16;
constexpr int32_t kReplyBytes = 12;
constexpr int32_t kBlockingWaitMs = 5000;
// How long a blocking wait that has some bytes waits for the rest of them.
constexpr int kPartialWaitMs = 100;

// The buffer of the last data event, out of the table, kept for the next
// one: each delivered packet's buffer is otherwise made and deleted.
IBuffer* s_spareDelivered = nullptr;

uint32_t word(const uint8_t* data, int index) {
  uint32_t w;
  std::memcpy(&w, data + 4 * index, sizeof w);
  return w;
}

void putWord(uint8_t* data, int index, uint32_t w) { std::memcpy(data + 4 * index, &w, sizeof w); }

bool isReply(const uint8_t* data) {
  return word(data, 0) == kHandshakeReplyWord0 && word(data, 1) == kHandshakeReplyWord1 &&
         word(data, 2) == uint32_t(kReplyBytes);
}

bool isGreeting(const uint8_t* data) {
  return std::strncmp(reinterpret_cast<const char*>(data), kNetGreeting, NET_GREETING_BYTES) == 0;
}

int32_t writeAnswer(qbSocket* socket) {
  uint8_t answer[kAnswerBytes];
  putWord(answer, 0, kHandshakeAnswerWord0);
  putWord(answer, 1, kHandshakeAnswerWord1);
  putWord(answer, 2, uint32_t(kAnswerBytes));
  putWord(answer, 3, 0);
  return socket->Write(answer, kAnswerBytes);
}

bool growTo(uint8_t** block, int32_t* capacity, int32_t size) {
  if (size <= *capacity) return true;
  auto* grown = static_cast<uint8_t*>(std::realloc(*block, static_cast<size_t>(size)));
  if (grown == nullptr) return false;
  *block = grown;
  *capacity = size;
  return true;
}

bool waitReadable(int handle, int ms) {
  pollfd p{handle, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

}  // namespace

int32_t qbSocket::SendPacket(const void* data, int32_t size) {
  if (Network_DebugDump) {
    Net_Log("WRI : ");
    Net_HexDump(static_cast<const uint8_t*>(data), size);
  }
  if (!growTo(&m_send, &m_sendCapacity, size + NET_HEADER_BYTES)) return -1;
  putWord(m_send, 0, NET_PACKET_MAGIC);
  putWord(m_send, 1, uint32_t(NET_HEADER_BYTES));
  putWord(m_send, 2, uint32_t(size));
  if (size > 0) std::memcpy(m_send + NET_HEADER_BYTES, data, static_cast<size_t>(size));
  return Write(m_send, size + NET_HEADER_BYTES);
}

int32_t qbSocket::SendUdp(const char* address, int32_t port, const void* data, int32_t size, bool framed) {
  if (!framed) {
    // The datagram is the bytes as given: sent from where they are.
    const int32_t result = WriteTo(address, port, data, size);
    return result < 0 ? result : size;
  }
  const int32_t length = size + NET_HEADER_BYTES;
  if (!growTo(&m_send, &m_sendCapacity, length)) return -1;
  putWord(m_send, 0, NET_PACKET_MAGIC);
  putWord(m_send, 1, uint32_t(NET_HEADER_BYTES));
  putWord(m_send, 2, uint32_t(size));
  if (size > 0) std::memcpy(m_send + NET_HEADER_BYTES, data, static_cast<size_t>(size));
  const int32_t result = WriteTo(address, port, m_send, length);
  return result < 0 ? result : length;
}

// The reads below go straight to a non-waiting recv in the place of asking
// for the bytes available first: "nothing available" and "peer closed" come
// out the same, with one system call less per read.
bool qbSocket::ReadHeader() {
  const int32_t n = Read(m_receive, NET_HEADER_BYTES);
  if (n <= 0) return false;
  if (n < NET_HEADER_BYTES) {
    m_receivedSize = n;
    m_expectedSize = -1;
    return true;
  }
  m_receivedSize = NET_HEADER_BYTES;
  const uint32_t w0 = word(m_receive, 0), w1 = word(m_receive, 1), w2 = word(m_receive, 2);
  // The length is the peer's: it is checked before it sizes anything.
  int64_t expected = -1;
  if (w0 == NET_PACKET_MAGIC && w1 == uint32_t(NET_HEADER_BYTES)) {
    expected = int64_t(w2) + NET_HEADER_BYTES;
  } else if (w0 == NET_DEBUG_MAGIC && w1 == 44) {
    expected = w2;
    if (expected < 16) m_badFrame = true;
  }
  if (expected > NET_MAX_PACKET_BYTES) m_badFrame = true;
  if (m_badFrame) {
    m_expectedSize = 0;
    m_receivedSize = 0;
    return false;
  }
  m_expectedSize = static_cast<int32_t>(expected);
  if (m_expectedSize > m_receiveCapacity) GrowReceiveBuffer(m_expectedSize);
  if (m_expectedSize > m_receiveCapacity) {
    m_badFrame = true;  // no memory for it: ended like an oversized packet
    m_expectedSize = 0;
    m_receivedSize = 0;
    return false;
  }
  return true;
}

bool qbSocket::ReadTcp(qbServer* server) {
  if (m_receive == nullptr || m_receiveCapacity <= 0) return false;
  bool result = false;
  auto passOn = [&] {
    if (server != nullptr) {
      server->OnPacket(this, m_receive, m_receivedSize);
    } else {
      Deliver(m_receivedSize, m_receive);
    }
    m_expectedSize = 0;
    m_receivedSize = 0;
  };
  for (;;) {
    if (m_dropped) return result;
    if (m_expectedSize == 0) {
      if (!ReadHeader()) break;
      result = true;
    }
    const int32_t want = (m_expectedSize > 0 ? m_expectedSize : m_receiveCapacity) - m_receivedSize;
    const bool complete = m_expectedSize > 0 && m_receivedSize >= m_expectedSize;
    const int32_t n = want > 0 && !complete ? Read(m_receive + m_receivedSize, want) : -1;
    if (n > 0) {
      m_receivedSize += n;
      result = true;
    } else if (n == 0 || !complete) {
      break;  // the peer closed, or nothing more is there yet
    }
    if (m_expectedSize > 0 && m_receivedSize >= m_expectedSize) {
      passOn();
      if (m_dropped) return result;
    }
    if (m_receivedSize >= m_receiveCapacity) GrowReceiveBuffer(m_receiveCapacity * 2);
  }
  if (m_badFrame) return false;
  if (m_expectedSize <= 0 && m_receivedSize > 0) passOn();
  return result;
}

void qbSocket::Deliver(int32_t size, const uint8_t* data) {
  if (Network_DebugDump) {
    Net_Log("RCV : ");
    Net_HexDump(data, size);
  }
  if (size < 0) return;
  if (!growTo(&m_packetCopy, &m_packetCopyCapacity, std::max(size, 1))) return;
  if (size > 0) std::memcpy(m_packetCopy, data, static_cast<size_t>(size));
  const uint8_t* payload = m_packetCopy;
  // A header is stripped only when its length fits the bytes received; a
  // shorter packet, or one claiming more than follows, keeps its bytes.
  if (size >= NET_HEADER_BYTES && word(payload, 0) == NET_PACKET_MAGIC &&
      word(payload, 1) == uint32_t(NET_HEADER_BYTES) && word(payload, 2) <= uint32_t(size - NET_HEADER_BYTES)) {
    size = static_cast<int32_t>(word(payload, 2));
    payload += NET_HEADER_BYTES;
  }
  IBuffer* spare = s_spareDelivered;
  s_spareDelivered = nullptr;
  const int32_t id = Buffer_CreateReusing(spare, size, buffer_fixed);
  IBuffer* buffer = Buffer_Get(id);
  if (buffer == nullptr) return;
  if (size > 0) std::memcpy(buffer->m_pData, payload, static_cast<size_t>(size));
  Network_PostDataEvent(m_id, id, size);
  // Event code may have deleted the buffer and made another under its id.
  if (Buffer_Get(id) != buffer) return;
  // Out of the table the game can no longer reach it; one a buffer sound
  // still plays from goes as before.
  if (buffer->m_InUse == 0 && s_spareDelivered == nullptr) {
    s_spareDelivered = Buffer_Take(id);
  } else {
    Buffer_Delete(id);
  }
}

void Net_FreeSpareBuffers() {
  delete s_spareDelivered;
  s_spareDelivered = nullptr;
}

void qbServer::OnPacket(qbSocket* socket, const uint8_t* data, int32_t size) {
  if (socket->m_state == 2 || m_type == 1 || m_type == 4) {
    if (socket->m_debuggerLink && size >= 16 && word(data, 0) == NET_DEBUG_MAGIC && word(data, 1) == 44) {
      socket->m_commandBuffer->Seek(buffer_seek_start, 0);
      ProcessDebugPacket(socket, socket->m_commandBuffer, data, size);
      return;
    }
    if (!socket->m_debuggerLink) socket->Deliver(size, data);
    return;
  }
  if (socket->m_state != 1) return;
  if (size >= 12 && word(data, 0) == kHandshakeAnswerWord0 && word(data, 1) == kHandshakeAnswerWord1 &&
      word(data, 2) == uint32_t(kAnswerBytes)) {
    uint8_t reply[kReplyBytes];
    putWord(reply, 0, kHandshakeReplyWord0);
    putWord(reply, 1, kHandshakeReplyWord1);
    putWord(reply, 2, uint32_t(kReplyBytes));
    socket->Write(reply, kReplyBytes);
    socket->m_state = 2;
    if (socket->m_debuggerLink) {
      DebuggerDestroyIPSocket();
      Debug_SetConnected(true);
      return;
    }
    Network_PostConnectEvent(m_id, socket->m_id, socket->m_port, socket->m_otherPort, socket->m_ip, true);
    return;
  }
  Net_Log("ERROR: login failed\n");
  if (socket->m_debuggerLink) {
    // It has no slot: it is closed and deleted once the read loop leaves it.
    RemoveClient(socket);
    socket->Close();
    Network_Retire(socket);
    return;
  }
  RemoveClient(socket);
  Network_FreeSlotOfSocket(socket);
}

int32_t qbSocket::ReadWait(int32_t ms, int32_t count) {
  GrowReceiveBuffer(count);
  if (m_receiveCapacity < count) return 0;
  const int64_t start = Timing_Now();
  int32_t got = 0;
  while (!m_dropped && m_handle >= 0 && got < count) {
    if (Available() > 0) {
      const int32_t n = Read(m_receive + got, count - got);
      if (n <= 0) break;
      got += n;
      continue;
    }
    if (got > 0) {
      // Some bytes came: give the rest of a split message a moment, then
      // return what there is.
      if (!waitReadable(m_handle, kPartialWaitMs) || Available() <= 0) break;
      continue;
    }
    if ((Timing_Now() - start) / 1000 > ms) break;
    // A server in this game may be the peer: it must accept and answer.
    Network_PollServers();
    waitReadable(m_handle, 1);
  }
  return got;
}

int qbSocket::Connect(const char* address, int32_t port) {
  const int result = ConnectRaw(address, port);
  if (result != 0) return result;
  if (Network_NonBlockingConnect) {
    m_handshakeAfterConnect = true;
    return 0;
  }
  if (ReadWait(kBlockingWaitMs, NET_GREETING_BYTES) == NET_GREETING_BYTES && isGreeting(m_receive)) {
    writeAnswer(this);
    if (ReadWait(kBlockingWaitMs, kReplyBytes) == kReplyBytes && isReply(m_receive)) {
      Net_Log("Socket Connected.\n");
      return 0;
    }
  }
  Close();
  return -1;
}

int qbSocket::HandshakeStep() {
  const int64_t now = Timing_Now();
  const bool timedOut = (now - m_handshakeStart) / 1000 > Network_ConnectTimeoutMs;
  switch (m_handshakeStep) {
    case 0:
      m_handshakeStart = now;
      Net_Log("handshake start %lld\n", static_cast<long long>(now));
      m_handshakeStep = 1;
      return 1;
    case 1: {
      const int32_t n = Available();
      Net_Log("handshake wait1 peek %d\n", n);
      if (timedOut && n == 0) {
        Net_Log("handshake wait1 time_expired %lld %lld\n", static_cast<long long>(m_handshakeStart),
                static_cast<long long>(now));
        Close();
        return 0;
      }
      if (!timedOut && n < NET_GREETING_BYTES) {
        Net_Log("handshake wait1 %d < %d\n", n, NET_GREETING_BYTES);
        return 1;
      }
      if (n == NET_GREETING_BYTES) {
        GrowReceiveBuffer(NET_GREETING_BYTES);
        const int32_t got = Read(m_receive, NET_GREETING_BYTES);
        Net_Log("handshake wait1 read %d\n", got);
        if (got >= NET_GREETING_BYTES && isGreeting(m_receive)) {
          writeAnswer(this);
          m_handshakeStart = Timing_Now();
          m_handshakeStep = 3;
          return 1;
        }
      }
      Close();
      return 0;
    }
    case 3: {
      const int32_t n = Available();
      Net_Log("handshake wait2 peek %d\n", n);
      if (n < kReplyBytes) {
        if (!timedOut) return 1;
        Close();
        return 0;
      }
      const int32_t got = Read(m_receive, kReplyBytes);
      if (got == kReplyBytes && isReply(m_receive)) {
        Net_Log("Socket Connected.\n");
        return 2;
      }
      Close();
      return 0;
    }
    default: return 1;
  }
}

void qbSocket::PollConnect() {
  if (m_connecting) {
    bool failed = false;
    pollfd p{m_handle, POLLOUT, 0};
    if (m_handle >= 0 && poll(&p, 1, 0) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = -1;
      // A refused connect is writable with an error: reading SO_ERROR clears
      // it, so the outcome is decided here, once.
      if (error == 0 && (p.revents & POLLERR) == 0) {
        m_connecting = false;
        m_connectStart = 0;
        if (m_handshakeAfterConnect) {
          m_handshakeStep = 0;
          m_handshaking = true;
        } else {
          Network_PostConnectResult(m_id, true);
          return;
        }
      } else {
        failed = true;
      }
    } else if (m_handle < 0 || (Timing_Now() - m_connectStart) / 1000 > Network_ConnectTimeoutMs) {
      failed = true;
    }
    if (failed) {
      m_connecting = false;
      m_connectStart = 0;
      Close();
      Network_PostConnectResult(m_id, false);
      return;
    }
  }
  if (!m_handshaking) return;
  switch (HandshakeStep()) {
    case 0:
      m_connectStart = 0;
      m_connecting = false;
      Close();
      m_handshaking = false;
      Network_PostConnectResult(m_id, false);
      break;
    case 2:
      m_handshaking = false;
      Network_PostConnectResult(m_id, true);
      break;
    default: break;
  }
}
