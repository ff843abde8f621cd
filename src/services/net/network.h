// The script-facing side of networking: one table of 1024 slots holding
// every socket and server a game makes, the network_* built-ins, the
// once-a-frame update and the networking event (other event 68), which runs
// at once inside the call that detects it. Main thread only.
#pragma once
#include <cstdint>

class qbSocket;
class qbServer;

constexpr int NETWORK_SLOTS = 1024;
constexpr int32_t NETWORK_MAX_CLIENTS = 1014;

struct SocketSlot {
  uint8_t used;
  uint8_t kind;  // 0 made by a built-in, 1 a client accepted by a server
  qbSocket* socket;
  qbServer* server;
};

// Module state the socket layer reads.
extern bool Network_WinsockStarted;
extern bool Network_NonBlockingConnect;
extern int32_t Network_ConnectTimeoutMs;
extern bool Network_DebugDump;  // -networkdebug

// Clears the table and registers the fifteen built-ins.
void InitNetworkFunctions();
int32_t Socket_AllocSlot();
// A socket slot as network_create_socket makes it (type 0 TCP, 1 UDP); -1
// when the table is full.
int32_t Network_CreateSocket(int32_t type);
SocketSlot* Network_Slot(int32_t id);  // null outside 0..1023
void Network_Destroy(int32_t id);
// Sends the first size bytes of a buffer to address:port from a slot (a
// server slot sends from its listening socket): framed sends one framed
// datagram, or a reliable packet when the slot's socket has reliable UDP on;
// unframed sends the bytes as they are. -1 for a bad id, a missing buffer or
// a size outside it, else the send's result.
int32_t Network_SendUdp(int32_t id, const char* address, int32_t port, int32_t bufferId, int32_t size,
                        bool framed);
int32_t Network_FreeSlotOfSocket(qbSocket* socket);
void Network_PollServers();
void Network_Update();
void Network_Shutdown();

void Network_PostConnectEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected);
void Network_PostDataEvent(int32_t socketId, int32_t bufferId, int32_t size);
void Network_PostConnectResult(int32_t socketId, bool succeeded);
// The map every networking event reuses for async_load; -1 before the first
// event. Ds_FreeAll frees it with every other map: the runner's hook then
// forgets it, so the next event makes a map of its own.
int32_t Network_EventMapId();
void Network_ForgetEventMap();

// Deletes a socket or server now, or, while a read loop may still hold it,
// after the outermost loop has left it (it is marked dropped meanwhile).
void Network_Retire(qbSocket* socket);
void Network_Retire(qbServer* server);
// Brackets a read loop: objects retired inside are deleted at the outermost
// Leave.
void Network_EnterLoop();
void Network_LeaveLoop();
// The console the socket layer logs on.
void Net_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
