// Sockets and servers over POSIX sockets (IPv4): qbSocket around one
// descriptor, qbServer that listens, accepts and reads its clients, the set
// of sockets a server watches, and the thin wrappers (resolution, bind with a
// retry, error lines, hex dumps). Framing and the handshake are in
// net_framing.cpp; the socket table and the events in network.cpp. Main
// thread only.
#pragma once
#include <cstdint>

class qbSocket;
class qbServer;
class IBuffer;
struct sockaddr_in;

constexpr int SOCKET_SET_CAPACITY = 1024;

// The handles and owners a server watches. The handle array and the owner
// array are filled independently: an owner's position says nothing about its
// handle's position.
struct SocketSet {
  uint32_t capacity = SOCKET_SET_CAPACITY;
  uint32_t count = 0;  // handles in use
  int handles[SOCKET_SET_CAPACITY];
  qbSocket* owners[SOCKET_SET_CAPACITY];

  SocketSet();
  int Add(qbSocket* socket);
  bool Remove(qbSocket* socket);
  bool HasHandle(int handle) const;
};

class qbSocket {
 public:
  explicit qbSocket(int32_t type);
  // An accepted descriptor; withBuffer gives it a 4096-byte receive buffer.
  qbSocket(int handle, int32_t type, bool withBuffer);
  ~qbSocket();
  qbSocket(const qbSocket&) = delete;
  qbSocket& operator=(const qbSocket&) = delete;

  int CreateHandle();
  int OpenForServer();
  int Bind(const sockaddr_in* address);
  int Listen(int backlog);
  int Accept();
  int ConnectRaw(const char* address, int32_t port);
  int Close();
  void Destroy();

  int32_t Available();
  int32_t Read(void* buffer, int32_t size);
  int32_t Write(const void* data, int32_t size);
  int32_t ReadFrom(void* buffer, int32_t size, char* senderIp, int32_t* senderPort);
  int32_t WriteTo(const char* address, int32_t port, const void* data, int32_t size);
  int32_t Broadcast(int32_t port, const void* data, int32_t size);
  int SetTimeouts(int32_t readMs, int32_t writeMs);
  int SetAbortiveClose();
  void ReadPeerName();
  void ReadUdp();
  // Delivers one datagram of n bytes read into data (n above the receive
  // capacity: truncated, dropped, the buffer grown); false when the read
  // loop ends here (nothing read, or event code dropped or closed the socket).
  bool TakeDatagram(int32_t n, const uint8_t* data, const char* sender, int32_t senderPort);

  // Framing and handshake (net_framing.cpp).
  int32_t SendPacket(const void* data, int32_t size);
  int32_t SendUdp(const char* address, int32_t port, const void* data, int32_t size, bool framed);
  bool ReadHeader();
  bool ReadTcp(qbServer* server);
  void Deliver(int32_t size, const uint8_t* data);
  int Connect(const char* address, int32_t port);
  int32_t ReadWait(int32_t ms, int32_t count);
  int HandshakeStep();
  void PollConnect();

  void AllocReceiveBuffer(int32_t size);
  void FreeBuffers();
  // Grows the receive buffer to at least size bytes, keeping its contents.
  void GrowReceiveBuffer(int32_t size);

  int m_handle = -1;
  int m_broadcastHandle = -1;
  int32_t m_type;
  int32_t m_ioFlags = 0;
  int32_t m_state = 0;  // 0 new, 1 greeting sent, 2 connected, 3 closed
  bool m_debuggerLink = false;
  bool m_connecting = false;
  bool m_handshakeAfterConnect = false;
  bool m_handshaking = false;
  bool m_reliableUdp = false;
  // Set when the slot was destroyed while a read loop still held this socket:
  // the loop stops reading it and its remaining packets are dropped.
  bool m_dropped = false;
  // Set by the framed reader when the peer's header is unacceptable (a
  // length over the limit): the connection is ended like a hang-up.
  bool m_badFrame = false;
  int32_t m_handshakeStep = 0;
  int64_t m_handshakeStart = 0;  // Timing_Now, microseconds
  int64_t m_connectStart = 0;    // Timing_Now, microseconds
  IBuffer* m_commandBuffer = nullptr;
  uint8_t* m_receive = nullptr;
  int32_t m_receiveCapacity = 0;
  uint8_t* m_send = nullptr;
  int32_t m_sendCapacity = 0;
  // The second block of a paired datagram read, and a datagram left in it
  // for the next pass (size -1: none).
  uint8_t* m_spare = nullptr;
  int32_t m_spareCapacity = 0;
  int32_t m_heldSize = -1;
  // The last pass's first read of this datagram socket found it empty.
  bool m_foundEmpty = false;
  char m_heldIp[16] = {};
  int32_t m_heldPort = 0;
  uint8_t* m_packetCopy = nullptr;
  int32_t m_packetCopyCapacity = 0;
  int32_t m_id = -1;
  char m_ip[64] = {};
  int32_t m_port = 0;
  int32_t m_otherPort = 0;
  int32_t m_receiveTimeoutMs = 120;
  int32_t m_sendTimeoutMs = 120;
  int32_t m_expectedSize = 0;  // 0 none begun, -1 unframed, else whole packet
  int32_t m_receivedSize = 0;
};

class qbServer {
 public:
  explicit qbServer(bool raw);
  ~qbServer();
  qbServer(const qbServer&) = delete;
  qbServer& operator=(const qbServer&) = delete;

  int Open(int32_t type, int32_t port, int32_t maxClients, bool debugger);
  void SetId(int32_t id);
  void Poll();
  void OnPacket(qbSocket* socket, const uint8_t* data, int32_t size);
  bool RemoveClient(qbSocket* socket);
  void Close();

  qbSocket* m_listener = nullptr;
  SocketSet* m_clients = nullptr;
  SocketSet* m_ready = nullptr;
  uint8_t* m_receive = nullptr;
  int32_t m_receiveSize = 0;
  int32_t m_commandBufferSize = 0x20000;
  int32_t m_id = -1;
  bool m_raw;
  // Set when the slot was destroyed during this server's own poll.
  bool m_dropped = false;
  int32_t m_type = 0;
  int32_t m_maxClients = 1014;
  int32_t m_clientCount = 0;

 private:
  void PollTcp();
  void PollUdp();
  void AcceptClient();
  void DropClient(qbSocket* client);
  void Refuse(qbSocket* client);
};

// The greeting a non-raw server sends, with its NUL.
extern const char kNetGreeting[];
constexpr int32_t NET_GREETING_BYTES = 17;
// A framed packet's header, and the largest packet the reader accepts.
constexpr uint32_t NET_PACKET_MAGIC = 0xDEADC0DEu;
constexpr uint32_t NET_DEBUG_MAGIC = 0xBE11C0DEu;
constexpr int32_t NET_HEADER_BYTES = 12;
constexpr int64_t NET_MAX_PACKET_BYTES = 64ll << 20;

// A new IPv4 address (delete it) for a name, port 0, or null with the
// resolver's error kept as the last error.
sockaddr_in* Net_ResolveAddress(const char* text);
// The dotted text of a name in a new 16-byte block (delete[]), or null.
char* Net_ResolveToText(const char* text);
// One console line for the last socket error, named as the protocol's
// error table names it; other errors log nothing.
void Net_LogLastError();
// The last socket error as the error table numbers it (errno mapped).
int32_t Net_LastErrorCode();
void Net_HexDump(const uint8_t* data, int32_t size);
// Deletes the data event's buffer kept for the next delivery (shutdown).
void Net_FreeSpareBuffers();
int Network_StartWinsock();
// Where a debugger-link server listens and whom it lets in: null or a
// loopback address keeps it on 127.0.0.1; another host makes it listen on
// every interface and accept that host's address alone (anyone else who
// reached the port would drive the game).
void Network_SetDebuggerHost(const char* host);
