#include "services/net/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/timing.h"
#include "data/buffer.h"
#include "services/net/network.h"
#include "services/net/rudp.h"
#include "services/debug/debugger.h"

const char kNetGreeting[] = "BV:Orvel-Connect";
static_assert(sizeof(kNetGreeting) == NET_GREETING_BYTES);

namespace {

constexpr int32_t kClientReceiveBytes = 4096;
constexpr int32_t kDatagramGrowBytes = 32768;
// The largest UDP datagram (its length field's range).
constexpr int32_t kLargestDatagram = 65535;
constexpr const char kRefusal[] = "BV:BYE";

// The one peer address a debugger-link server accepts (network order);
// loopback unless a debugger host was named.
in_addr_t s_debuggerPeer = htonl(INADDR_LOOPBACK);

// The last socket error in the error table's numbering (0 none).
int32_t s_lastError = 0;

// Datagrams sent so far by any socket: a read loop that found its socket
// empty reads once more when event code sent something meanwhile (it may
// have sent to that very socket).
uint64_t s_datagramsSent = 0;

struct ErrorName {
  int32_t code;
  int posix;
  const char* name;
  const char* text;
};
const ErrorName kErrors[] = {
    {10004, EINTR, "WSAEINTR", "interrupted system call"},
    {10009, EBADF, "WSAEBADF", "bad file number"},
    {10013, EACCES, "WSAEACCES", "permission denied"},
    {10014, EFAULT, "WSAEFAULT", "bad address"},
    {10022, EINVAL, "WSAEINVAL", "invalid argument"},
    {10024, EMFILE, "WSAEMFILE", "too many open files"},
    {10035, EWOULDBLOCK, "WSAEWOULDBLOCK", "operation would block"},
    {10036, EINPROGRESS, "WSAEINPROGRESS", "operation now in progress"},
    {10037, EALREADY, "WSAEALREADY", "operation already in progress"},
    {10038, ENOTSOCK, "WSAENOTSOCK", "socket operation on non-socket"},
    {10039, EDESTADDRREQ, "WSAEDESTADDRREQ", "destination address required"},
    {10040, EMSGSIZE, "WSAEMSGSIZE", "message too long"},
    {10041, EPROTOTYPE, "WSAEPROTOTYPE", "protocol wrong type for socket"},
    {10042, ENOPROTOOPT, "WSAENOPROTOOPT", "bad protocol option / protocol not available"},
    {10043, EPROTONOSUPPORT, "WSAEPROTONOSUPPORT", "protocol not suppported"},
    {10045, EOPNOTSUPP, "WSAEOPNOTSUPP", "operation not supported on socket"},
    {10060, ETIMEDOUT, "WSAETIMEDOUT", "Connection timed out."},
    {10061, ECONNREFUSED, "WSAECONNREFUSED", "Connection refused."},
    {10108, 0, "WSASERVICE_NOT_FOUND", "(Winsock2)"},
};

// Errors that are numbered like the logged ones but have no line of their own.
const int32_t kUnloggedErrors[][2] = {
    {10047, EAFNOSUPPORT}, {10048, EADDRINUSE}, {10049, EADDRNOTAVAIL}, {10050, ENETDOWN},
    {10051, ENETUNREACH},  {10053, ECONNABORTED}, {10054, ECONNRESET}, {10055, ENOBUFS},
    {10056, EISCONN},      {10057, ENOTCONN},   {10058, ESHUTDOWN},    {10065, EHOSTUNREACH},
};

// Keeps errno as the last error, numbered as the error table numbers it
// (errno itself for an error the table does not know).
int32_t tableCode(int e) {
  int32_t code = e;
  for (const ErrorName& n : kErrors)
    if (n.posix != 0 && n.posix == e) code = n.code;
  for (const auto& n : kUnloggedErrors)
    if (n[1] == e) code = n[0];
  return code;
}

// The table's numbers of the errno values below 256, worked out once: a
// datagram socket found empty keeps EAGAIN every frame.
struct ErrnoCodes {
  int32_t codes[256];
  ErrnoCodes() {
    for (int e = 0; e < 256; ++e) codes[e] = tableCode(e);
  }
};
const ErrnoCodes s_errnoCodes;

int32_t keepErrno() {
  const int e = errno;
  s_lastError = e >= 0 && e < 256 ? s_errnoCodes.codes[e] : tableCode(e);
  return s_lastError;
}

bool setNonBlocking(int handle, bool on) {
  const int flags = fcntl(handle, F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(handle, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

int setIntOption(int handle, int level, int option, int value) {
  return setsockopt(handle, level, option, &value, sizeof value);
}

void closeHandle(int* handle) {
  if (*handle < 0) return;
  shutdown(*handle, SHUT_RDWR);
  close(*handle);
  *handle = -1;
}

// "a.b.c.d", cut to size - 1 characters as snprintf cuts it. Written out by
// hand: every received datagram names its sender this way, and formatting
// through snprintf cost more than the rest of the datagram's bookkeeping.
void dottedText(const in_addr& address, char* out, size_t size) {
  if (size == 0) return;
  const auto* b = reinterpret_cast<const uint8_t*>(&address.s_addr);
  char text[16];
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) text[at++] = '.';
    const unsigned v = b[k];
    if (v >= 100) text[at++] = char('0' + v / 100);
    if (v >= 10) text[at++] = char('0' + v / 10 % 10);
    text[at++] = char('0' + v % 10);
  }
  const size_t kept = std::min(at, size - 1);
  std::memcpy(out, text, kept);
  out[kept] = '\0';
}

// Grows a byte block to at least size bytes keeping its contents; false (the
// block unchanged) when memory runs out.
bool growBlock(uint8_t** block, int32_t* capacity, int32_t size) {
  if (size <= *capacity) return true;
  auto* grown = static_cast<uint8_t*>(std::realloc(*block, static_cast<size_t>(size)));
  if (grown == nullptr) return false;
  std::memset(grown + *capacity, 0, static_cast<size_t>(size - *capacity));
  *block = grown;
  *capacity = size;
  return true;
}

}  // namespace

// --- wrappers ---------------------------------------------------------------

int Network_StartWinsock() { return 0; }

int32_t Net_LastErrorCode() { return s_lastError; }

void Net_LogLastError() {
  for (const ErrorName& n : kErrors) {
    if (n.code == s_lastError) {
      Net_Log("Error (%s): %s\n", n.name, n.text);
      return;
    }
  }
}

namespace {

// Fills an IPv4 address (port 0) for a name; false with the resolver's error
// kept as the last error.
bool resolveInto(const char* text, sockaddr_in* address) {
  if (text == nullptr) text = "";
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  if (std::strcmp(text, "localhost") == 0) text = "127.0.0.1";
  // A dotted address means the same every time: the last one parsed is
  // kept, as sends mostly go to one peer after another.
  static char lastDotted[INET_ADDRSTRLEN] = {};
  static in_addr lastAddress{};
  if (lastDotted[0] != '\0' && std::strcmp(text, lastDotted) == 0) {
    address->sin_addr = lastAddress;
    return true;
  }
  if (inet_pton(AF_INET, text, &address->sin_addr) == 1) {
    if (std::strlen(text) < sizeof lastDotted) {
      std::strcpy(lastDotted, text);
      lastAddress = address->sin_addr;
    }
    return true;
  }
  // Only IPv4 results are asked for, so a name with only other addresses
  // fails like one that does not resolve.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(text, nullptr, &hints, &found);
  if (error != 0 || found == nullptr) {
    s_lastError = error == EAI_SERVICE ? 10108 : 11001;
    if (found != nullptr) freeaddrinfo(found);
    return false;
  }
  address->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

sockaddr_in* Net_ResolveAddress(const char* text) {
  auto* address = new sockaddr_in{};
  if (resolveInto(text, address)) return address;
  delete address;
  return nullptr;
}

char* Net_ResolveToText(const char* text) {
  sockaddr_in* address = Net_ResolveAddress(text);
  if (address == nullptr) return nullptr;
  char* out = new char[16];
  dottedText(address->sin_addr, out, 16);
  delete address;
  return out;
}

void Net_HexDump(const uint8_t* data, int32_t size) {
  for (int32_t line = 0; line < size; line += 16) {
    char text[16 * 3 + 16 * 2 + 32];
    int at = std::snprintf(text, sizeof text, "%08x :: ", line);
    const int32_t end = std::min(size, line + 16);
    for (int32_t i = line; i < end; ++i) at += std::snprintf(text + at, sizeof text - at, " %02x", data[i]);
    at += std::snprintf(text + at, sizeof text - at, "\t");
    for (int32_t i = line; i < end; ++i) {
      const int c = data[i];
      at += std::snprintf(text + at, sizeof text - at, " %c", std::isalnum(c) ? c : '.');
    }
    Net_Log("%s\n", text);
  }
}

// --- SocketSet --------------------------------------------------------------

SocketSet::SocketSet() {
  std::fill(std::begin(handles), std::end(handles), -1);
  std::fill(std::begin(owners), std::end(owners), nullptr);
}

int SocketSet::Add(qbSocket* socket) {
  for (qbSocket*& owner : owners) {
    if (owner == nullptr) {
      owner = socket;
      break;
    }
  }
  if (!HasHandle(socket->m_handle) && count < capacity) handles[count++] = socket->m_handle;
  return 0;
}

bool SocketSet::Remove(qbSocket* socket) {
  qbSocket** owner = std::find(std::begin(owners), std::end(owners), socket);
  if (owner == std::end(owners)) return false;
  *owner = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (handles[i] == socket->m_handle) {
      std::memmove(&handles[i], &handles[i + 1], (count - i - 1) * sizeof handles[0]);
      handles[--count] = -1;
      break;
    }
  }
  return true;
}

bool SocketSet::HasHandle(int handle) const {
  return handle >= 0 && std::find(handles, handles + count, handle) != handles + count;
}

// --- qbSocket ---------------------------------------------------------------

qbSocket::qbSocket(int32_t type) : m_type(type) {}

qbSocket::qbSocket(int handle, int32_t type, bool withBuffer) : m_handle(handle), m_type(type) {
  if (withBuffer) AllocReceiveBuffer(kClientReceiveBytes);
}

qbSocket::~qbSocket() {
  Destroy();
  delete m_commandBuffer;
  std::free(m_send);
}

int qbSocket::CreateHandle() {
  m_handle = socket(AF_INET, m_type == 1 ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (m_handle < 0) keepErrno();
  return m_handle;
}

int qbSocket::OpenForServer() {
  if (m_type != 0 && m_type != 1) return -1;
  m_handle = socket(AF_INET, m_type == 1 ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (m_handle < 0) {
    keepErrno();
    Net_Log("Error: Can't create socket\n");
    return -1;
  }
  if (m_type == 0) {
    if (setIntOption(m_handle, IPPROTO_TCP, TCP_NODELAY, 1) != 0) {
      Net_Log("Error (0x%8x): Could not set socket option\n", keepErrno());
      return -1;
    }
    if (m_debuggerLink) {
      const linger l{1, 0};
      if (setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
        Net_Log("Error (0x%08x): Could not set socket option\n", keepErrno());
        return -1;
      }
    }
  }
  if (!setNonBlocking(m_handle, true)) Net_Log("Error: Can't put socket into ASYNC mode\n");
  SetTimeouts(120, 120);
  return 0;
}

int qbSocket::Bind(const sockaddr_in* address) {
  int result = bind(m_handle, reinterpret_cast<const sockaddr*>(address), sizeof *address);
  if (result == 0) return 0;
  Net_Log("Error (0x%8x): Can't bind port\n", keepErrno());
  Net_Log("Setting SO_REUSEADDR and retrying...");
  setIntOption(m_handle, SOL_SOCKET, SO_REUSEADDR, 1);
  result = bind(m_handle, reinterpret_cast<const sockaddr*>(address), sizeof *address);
  if (result != 0) Net_Log("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", keepErrno());
  return result;
}

int qbSocket::Listen(int backlog) {
  const int result = listen(m_handle, backlog);
  if (result != 0) {
    keepErrno();
    Net_Log("Error: Can't listen to socket\n");
  }
  return result;
}

int qbSocket::Accept() {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Non-blocking like its listener, as accepted handles are where these
  // semantics come from: a send to a peer that stopped reading comes back
  // short instead of stalling the frame.
  const int handle = accept4(m_handle, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK);
  if (handle < 0) {
    keepErrno();
    Net_LogLastError();
  }
  return handle;
}

int qbSocket::ConnectRaw(const char* addressText, int32_t port) {
  sockaddr_in* address = Net_ResolveAddress(addressText);
  if (address == nullptr) return -1;
  dottedText(address->sin_addr, m_ip, 16);
  m_port = port;
  address->sin_port = htons(static_cast<uint16_t>(port));
  if (m_handle < 0) {
    m_handle = socket(AF_INET, SOCK_STREAM, 0);
    if (m_handle < 0) {
      const int32_t error = keepErrno();
      delete address;
      return -error;
    }
    setIntOption(m_handle, IPPROTO_TCP, TCP_NODELAY, 1);
    if (!setNonBlocking(m_handle, true)) Net_Log("ioctlsocket failed with error: %ld\n", long(-1));
  } else {
    setNonBlocking(m_handle, true);
  }
  int32_t lastError = 0;
  if (connect(m_handle, reinterpret_cast<const sockaddr*>(address), sizeof *address) != 0) {
    lastError = keepErrno();
    if (errno == EINPROGRESS || errno == EWOULDBLOCK) {
      lastError = 0;
    } else {
      Net_Log("Error (0x%8x): Could not set socket option\n", lastError);
      closeHandle(&m_handle);
      delete address;
      return -1;
    }
  }
  if (Network_NonBlockingConnect) {
    m_connecting = true;
    m_connectStart = Timing_Now();
    delete address;
    return lastError;
  }
  // Writability with SO_ERROR 0 is the success test: counting ready handles
  // of one handle passed as both read and write set would give 2 when the
  // peer's greeting is already there, and fail a good connect.
  pollfd p{m_handle, POLLOUT, 0};
  const int ready = poll(&p, 1, std::max<int32_t>(Network_ConnectTimeoutMs, 0));
  int error = -1;
  if (ready == 1 && (p.revents & POLLOUT) != 0) {
    socklen_t length = sizeof error;
    if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = -1;
  }
  if (error == 0) {
    setNonBlocking(m_handle, false);
  } else {
    Net_Log("Socket timeout connecting\n");
    closeHandle(&m_handle);
    lastError = -1;
  }
  delete address;
  return lastError;
}

int qbSocket::Close() {
  if (m_handle < 0) return -1;
  shutdown(m_handle, SHUT_RDWR);
  const int result = close(m_handle);
  m_handle = -1;
  return result;
}

void qbSocket::Destroy() {
  FreeBuffers();
  closeHandle(&m_handle);
  closeHandle(&m_broadcastHandle);
}

int32_t qbSocket::Available() {
  if (m_handle < 0) return 0;
  int n = 0;
  if (ioctl(m_handle, FIONREAD, &n) != 0) return 0;
  return n;
}

int32_t qbSocket::Read(void* buffer, int32_t size) {
  if (m_handle < 0 || size <= 0) return -1;
  const ssize_t n = recv(m_handle, buffer, static_cast<size_t>(size), m_ioFlags | MSG_DONTWAIT);
  if (n < 0) keepErrno();
  return static_cast<int32_t>(n);
}

int32_t qbSocket::Write(const void* data, int32_t size) {
  if (m_handle < 0) return -1;
  const ssize_t n = send(m_handle, data, static_cast<size_t>(size), m_ioFlags | MSG_NOSIGNAL);
  if (n < 0) keepErrno();
  return static_cast<int32_t>(n);
}

int32_t qbSocket::ReadFrom(void* buffer, int32_t size, char* senderIp, int32_t* senderPort) {
  if (m_handle < 0) return -1;
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // MSG_TRUNC: a datagram larger than the buffer gives its own size (Linux
  // would otherwise cut it silently); the caller drops it.
  const ssize_t n = recvfrom(m_handle, buffer, static_cast<size_t>(size), m_ioFlags | MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) {
    keepErrno();
    return -1;
  }
  dottedText(from.sin_addr, senderIp, 16);
  *senderPort = ntohs(from.sin_port);
  return static_cast<int32_t>(n);
}

namespace {

int32_t sendDatagram(int handle, const sockaddr_in& to, const void* data, int32_t size) {
  const ssize_t n = sendto(handle, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n < 0) {
    keepErrno();
    return -2;
  }
  ++s_datagramsSent;
  return n < size ? -3 : 0;
}

}  // namespace

int32_t qbSocket::WriteTo(const char* addressText, int32_t port, const void* data, int32_t size) {
  sockaddr_in address;
  if (!resolveInto(addressText, &address)) return -1;
  address.sin_port = htons(static_cast<uint16_t>(port));
  return m_handle < 0 ? -2 : sendDatagram(m_handle, address, data, size);
}

int32_t qbSocket::Broadcast(int32_t port, const void* data, int32_t size) {
  if (m_broadcastHandle < 0) {
    m_broadcastHandle = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_broadcastHandle < 0) return -1;
    if (setIntOption(m_broadcastHandle, SOL_SOCKET, SO_BROADCAST, 1) != 0) {
      closeHandle(&m_broadcastHandle);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  to.sin_port = htons(static_cast<uint16_t>(port));
  return sendDatagram(m_broadcastHandle, to, data, size);
}

int qbSocket::SetTimeouts(int32_t readMs, int32_t writeMs) {
  m_receiveTimeoutMs = readMs;
  m_sendTimeoutMs = writeMs;
  if (m_handle < 0) return -1;
  const timeval r{readMs / 1000, (readMs % 1000) * 1000};
  int result = setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
  if (result != 0) return result;
  const timeval w{writeMs / 1000, (writeMs % 1000) * 1000};
  return setsockopt(m_handle, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w);
}

int qbSocket::SetAbortiveClose() {
  const linger l{1, 0};
  if (m_handle < 0 || setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    Net_Log("Error (0x%08x): Could not set socket option\n", m_handle < 0 ? 10038 : keepErrno());
    return -1;
  }
  return 0;
}

void qbSocket::ReadPeerName() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (m_handle < 0 || getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
  dottedText(peer.sin_addr, m_ip, 16);
  m_otherPort = ntohs(peer.sin_port);
}

bool qbSocket::TakeDatagram(int32_t n, const uint8_t* data, const char* sender, int32_t senderPort) {
  if (n <= 0) return false;
  if (n > m_receiveCapacity) {
    // Truncated: the datagram is lost, as a failed read loses it, and the
    // buffer is larger for the next one.
    growBlock(&m_receive, &m_receiveCapacity, m_receiveCapacity + kDatagramGrowBytes);
    return true;
  }
  std::memcpy(m_ip, sender, 16);
  m_port = senderPort;
  if (!m_reliableUdp) {
    Deliver(n, data);
  } else {
    const int32_t payload = Rudp_Receive(m_id, data, n, m_ip, m_port);
    if (payload >= 0) Deliver(n - payload, data + payload);
  }
  return !m_dropped && m_handle >= 0 && m_receive != nullptr;
}

void qbSocket::ReadUdp() {
  if (m_dropped || m_handle < 0 || m_receive == nullptr) return;
  // A datagram read with the one before it, left for this pass when that
  // one ended the previous pass.
  if (m_heldSize >= 0) {
    const int32_t n = m_heldSize;
    m_heldSize = -1;
    if (!TakeDatagram(n, m_spare, m_heldIp, m_heldPort)) return;
  }
  // A datagram socket is read two datagrams a call: a call that brings back
  // fewer shows the socket empty, so the loop needs no further read to find
  // that out. A buffer smaller than the largest datagram keeps one a call,
  // so that a truncated one grows the buffer before the next is read.
  const bool paired = m_type == 1 && m_receiveCapacity >= kLargestDatagram &&
                      growBlock(&m_spare, &m_spareCapacity, m_receiveCapacity);
  // A socket found empty by the last pass is likely empty again (a sender's
  // socket waiting for acknowledgements, a client between its server's
  // packets): its first read is a single one, which finds the socket empty
  // for about half what the paired call costs. When a datagram is there
  // after all, it is taken and the paired reads go on as usual.
  bool firstRead = true;
  if (paired && m_foundEmpty) {
    char sender[16];
    int32_t senderPort = 0;
    const int32_t n = ReadFrom(m_receive, m_receiveCapacity, sender, &senderPort);
    if (n < 0) return;
    m_foundEmpty = false;
    firstRead = false;
    if (!TakeDatagram(n, m_receive, sender, senderPort)) return;
  }
  for (;;) {
    char senders[2][16];
    int32_t ports[2] = {0, 0};
    if (!paired) {
      const int32_t n = ReadFrom(m_receive, m_receiveCapacity, senders[0], &ports[0]);
      if (!TakeDatagram(n, m_receive, senders[0], ports[0])) return;
      continue;
    }
    sockaddr_in from[2] = {};
    iovec blocks[2] = {{m_receive, size_t(m_receiveCapacity)}, {m_spare, size_t(m_spareCapacity)}};
    mmsghdr messages[2] = {};
    for (int k = 0; k < 2; ++k) {
      messages[k].msg_hdr.msg_name = &from[k];
      messages[k].msg_hdr.msg_namelen = sizeof from[k];
      messages[k].msg_hdr.msg_iov = &blocks[k];
      messages[k].msg_hdr.msg_iovlen = 1;
    }
    const uint64_t sentBefore = s_datagramsSent;
    const int got = recvmmsg(m_handle, messages, 2, m_ioFlags | MSG_DONTWAIT | MSG_TRUNC, nullptr);
    m_foundEmpty = firstRead && got <= 0;
    firstRead = false;
    if (got <= 0) {
      if (got < 0) keepErrno();
      return;
    }
    for (int k = 0; k < got; ++k) {
      dottedText(from[k].sin_addr, senders[k], 16);
      ports[k] = ntohs(from[k].sin_port);
    }
    const auto size = [&](int k) { return int32_t(messages[k].msg_len); };
    if (!TakeDatagram(size(0), m_receive, senders[0], ports[0])) {
      // The pass ends as a single read would have left the second datagram
      // waiting: it is taken first in the next pass.
      if (got == 2 && !m_dropped && m_handle >= 0 && m_receive != nullptr) {
        m_heldSize = size(1);
        std::memcpy(m_heldIp, senders[1], 16);
        m_heldPort = ports[1];
      }
      return;
    }
    if (got == 2 && !TakeDatagram(size(1), m_spare, senders[1], ports[1])) return;
    if (got < 2 && s_datagramsSent == sentBefore) return;
  }
}

void qbSocket::AllocReceiveBuffer(int32_t size) {
  std::free(m_receive);
  m_receive = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
  m_receiveCapacity = m_receive != nullptr ? size : 0;
}

void qbSocket::GrowReceiveBuffer(int32_t size) { growBlock(&m_receive, &m_receiveCapacity, size); }

void qbSocket::FreeBuffers() {
  std::free(m_receive);
  m_receive = nullptr;
  m_receiveCapacity = 0;
  std::free(m_spare);
  m_spare = nullptr;
  m_spareCapacity = 0;
  m_heldSize = -1;
  std::free(m_packetCopy);
  m_packetCopy = nullptr;
  m_packetCopyCapacity = 0;
}

// --- qbServer ---------------------------------------------------------------

qbServer::qbServer(bool raw) : m_raw(raw) {
  if (!Network_WinsockStarted) {
    Network_StartWinsock();
    Network_WinsockStarted = true;
  }
  m_receive = static_cast<uint8_t*>(std::calloc(65536, 1));
  m_receiveSize = m_receive != nullptr ? 65536 : 0;
}

qbServer::~qbServer() { Close(); }


int qbServer::Open(int32_t type, int32_t port, int32_t maxClients, bool debugger) {
  m_maxClients = maxClients;
  m_type = type;
  if (type != 0 && type != 1 && type != 3 && type != 4) return -1;
  auto* socket = new qbSocket(type);
  socket->m_debuggerLink = debugger;
  if (socket->OpenForServer() != 0 || socket->m_handle < 0) {
    Net_Log("Error: Can't open main server socket\n");
    delete socket;
    return -1;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (debugger && s_debuggerPeer == htonl(INADDR_LOOPBACK)) any.sin_addr.s_addr = s_debuggerPeer;
  any.sin_port = htons(static_cast<uint16_t>(port));
  int result = socket->Bind(&any);
  if (result != 0) {
    Net_Log("cannot bind port ");
    delete socket;
    return result;
  }
  if (type == 0) {
    result = socket->Listen(5);
    if (result != 0) {
      Net_Log("cannot listen on selected port");
      delete socket;
      return result;
    }
  } else {
    socket->m_commandBuffer = new Buffer_Standard(m_commandBufferSize, buffer_grow, 1);
  }
  m_listener = socket;
  m_listener->m_port = port;
  m_clients = new SocketSet();
  m_ready = new SocketSet();
  m_clients->Add(m_listener);
  return 0;
}

void qbServer::SetId(int32_t id) {
  m_id = id;
  if (m_listener != nullptr) m_listener->m_id = id;
}

void qbServer::Poll() {
  if (m_listener == nullptr || m_clients == nullptr) return;
  if (m_type == 0 || m_type == 3) {
    PollTcp();
  } else {
    PollUdp();
  }
}

namespace {

// Copies the clients set into the ready set and keeps the handles poll
// reports readable (or hung up); returns them sorted, empty for none.
std::vector<int> readyHandles(const SocketSet& clients, SocketSet* ready) {
  std::memcpy(ready, &clients, sizeof clients);
  std::vector<pollfd> polled(ready->count);
  for (uint32_t i = 0; i < ready->count; ++i) polled[i] = pollfd{ready->handles[i], POLLIN, 0};
  std::vector<int> out;
  if (polled.empty()) return out;
  const int n = poll(polled.data(), polled.size(), 0);
  if (n < 0) {
    keepErrno();
    Net_LogLastError();
    return out;
  }
  for (const pollfd& p : polled)
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) out.push_back(p.fd);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void qbServer::PollTcp() {
  const std::vector<int> ready = readyHandles(*m_clients, m_ready);
  if (ready.empty()) return;
  for (qbSocket* owner : m_ready->owners) {
    if (m_dropped) return;
    if (owner == nullptr || owner->m_dropped || !std::binary_search(ready.begin(), ready.end(), owner->m_handle)) {
      continue;
    }
    if (owner == m_listener) {
      AcceptClient();
      continue;
    }
    // A client removed from the set by event code earlier in this pass (its
    // slot destroyed or its server gone) is no longer read.
    if (std::find(std::begin(m_clients->owners), std::end(m_clients->owners), owner) ==
        std::end(m_clients->owners)) {
      continue;
    }
    if (!owner->ReadTcp(this) && !owner->m_dropped && !m_dropped) DropClient(owner);
  }
}

void qbServer::Refuse(qbSocket* client) {
  client->ReadPeerName();
  Net_Log("Client Refused: %s\n", client->m_ip);
  if (client->Write(kRefusal, 6) < 6) Net_Log("send error");
  client->Close();
  delete client;
}

void qbServer::AcceptClient() {
  const int handle = m_listener->Accept();
  if (handle < 0) return;
  auto* client = new qbSocket(handle, m_type, true);
  if (m_clientCount >= m_maxClients) {
    Refuse(client);
    return;
  }
  int32_t slot = -1;
  if (m_listener->m_debuggerLink) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_addr.s_addr != s_debuggerPeer) {
      Refuse(client);
      return;
    }
    client->m_debuggerLink = true;
  } else {
    slot = Socket_AllocSlot();
    if (slot < 0) {
      Refuse(client);
      return;
    }
    SocketSlot* s = Network_Slot(slot);
    s->kind = 1;
    s->socket = client;
  }
  ++m_clientCount;
  m_clients->Add(client);
  client->ReadPeerName();
  Net_Log("Client(%d) Connected: %s\n", slot, client->m_ip);
  client->m_port = m_listener->m_port;
  if (m_listener->m_debuggerLink) client->m_commandBuffer = new Buffer_Standard(m_commandBufferSize, buffer_grow, 1);
  if (slot >= 0) client->m_id = slot;
  if (!m_raw) {
    client->m_state = 1;
    if (client->Write(kNetGreeting, NET_GREETING_BYTES) < NET_GREETING_BYTES) {
      m_clients->Remove(client);
      Net_Log("send error");
    }
  } else {
    client->m_state = 2;
    Network_PostConnectEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_ip, true);
  }
}

void qbServer::DropClient(qbSocket* client) {
  if (client->m_badFrame) Net_Log("Client(%d) sent a packet over the size limit\n", client->m_id);
  Net_Log("Client(%d) Disconnected: %s\n", client->m_id, client->m_ip);
  const int32_t state = client->m_state;
  const int32_t port = client->m_port;
  const int32_t otherPort = client->m_otherPort;
  char ip[64];
  std::memcpy(ip, client->m_ip, sizeof ip);
  --m_clientCount;
  m_clients->Remove(client);
  client->Close();
  client->m_state = 3;
  int32_t slot = -1;
  if (client->m_debuggerLink) {
    Network_Retire(client);
    if (state >= 2) Debug_ClientLost();
    return;
  } else {
    slot = Network_FreeSlotOfSocket(client);
  }
  if (state >= 2) Network_PostConnectEvent(m_id, slot, port, otherPort, ip, false);
}

void qbServer::PollUdp() {
  const std::vector<int> ready = readyHandles(*m_clients, m_ready);
  if (ready.empty()) return;
  for (qbSocket* owner : m_ready->owners) {
    if (m_dropped) return;
    if (owner == nullptr || !std::binary_search(ready.begin(), ready.end(), owner->m_handle)) continue;
    for (;;) {
      if (m_dropped || owner->m_handle < 0 || m_receive == nullptr) return;
      char sender[16];
      int32_t senderPort = 0;
      const int32_t n = owner->ReadFrom(m_receive, m_receiveSize, sender, &senderPort);
      if (n <= 0) break;
      if (n > m_receiveSize) {
        growBlock(&m_receive, &m_receiveSize, m_receiveSize + kDatagramGrowBytes);
        continue;
      }
      std::memcpy(owner->m_ip, sender, sizeof sender);
      owner->m_port = senderPort;
      owner->m_otherPort = senderPort;
      OnPacket(owner, m_receive, n);
    }
  }
}

bool qbServer::RemoveClient(qbSocket* socket) {
  if (m_clients == nullptr || socket == m_listener || !m_clients->Remove(socket)) return false;
  --m_clientCount;
  return true;
}

void qbServer::Close() {
  if (m_listener != nullptr) Network_Retire(m_listener);
  m_listener = nullptr;
  delete m_clients;
  delete m_ready;
  m_clients = nullptr;
  m_ready = nullptr;
  std::free(m_receive);
  m_receive = nullptr;
  m_receiveSize = 0;
}

void Network_SetDebuggerHost(const char* host) {
  s_debuggerPeer = htonl(INADDR_LOOPBACK);
  if (host == nullptr || host[0] == '\0') return;
  sockaddr_in* address = Net_ResolveAddress(host);
  if (address != nullptr && address->sin_addr.s_addr != htonl(INADDR_ANY)) s_debuggerPeer = address->sin_addr.s_addr;
  delete address;
}
