/*
 * Keeps the table of sockets and servers that game code addresses by slot number, and implements
 * the network_* built-ins that create, connect, configure, send on and destroy them.
 * Network_Update walks the table: a server polls its own clients, and the remaining sockets are
 * read directly. The Post functions turn results into fields of one shared event map and run the
 * networking event on the instances that listen for it. That event code may destroy slots in the
 * middle of a walk, so objects retired inside a loop are deleted only when the outermost loop
 * ends. InitNetworkFunctions has to run before slots are taken, and Network_Shutdown empties the
 * table again.
 */
#include "services/net/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/console.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"
#include "services/net/event_map.h"
#include "services/net/net_socket.h"
#include "services/net/rudp.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"

// Set by startWinsock, which the built-ins that create, connect, broadcast or resolve call first;
// later calls return at this flag.
bool Network_WinsockStarted = false;
bool Network_NonBlockingConnect = false;
// Replaced as given by network_set_config parameter 0; parameter 1 sets
// Network_NonBlockingConnect.
int32_t Network_ConnectTimeoutMs = 50000;
bool Network_DebugDump = false;

namespace {

constexpr int kNetworkEvent = 68;

// The index is the id game code holds. A used slot can have both pointers null, between
// Socket_AllocSlot and the moment its creator fills it, so lookups test the pointers as well as
// used.
SocketSlot s_slots[NETWORK_SLOTS];
// One past the highest slot ever taken: the per-frame walks stop there.
int32_t s_slotsEnd = 0;
// The one event map reused by every networking event, as taken when made:
// event code that destroyed async_load leaves a map of another owner under
// that id, which is never cleared or destroyed here.
DsEventMap s_eventMap{-1, 0};

// Read loops in progress, and what was retired inside them.
int s_loopDepth = 0;
// Filled by retire while s_loopDepth is above zero and emptied by Network_LeaveLoop when it falls
// back to zero.
std::vector<qbSocket*> s_retiredSockets;
std::vector<qbServer*> s_retiredServers;

void startWinsock() {
  if (Network_WinsockStarted) return;
  Network_StartWinsock();
  Network_WinsockStarted = true;
}

// Ties the loop depth to a C++ scope, so every early return still leaves the loop. Copying is
// deleted because a copy would lower the depth twice for one entry.
class LoopScope {
 public:
  LoopScope() { Network_EnterLoop(); }
  ~LoopScope() { Network_LeaveLoop(); }
  LoopScope(const LoopScope&) = delete;
  LoopScope& operator=(const LoopScope&) = delete;
};

// Releases the old value before writing the new one. Built-ins can therefore store their failure
// answer first and overwrite it once the call succeeds.
void setReal(RValue* result, double d) {
  RValue_Release(result);
  RValue_SetReal(result, d);
}

// The range is tested before the table is indexed, so ids straight from game code can be passed
// in.
bool validId(int32_t id) { return id >= 0 && id < NETWORK_SLOTS && s_slots[id].used != 0; }

// The socket of a slot (a server's listening socket), or null.
qbSocket* slotSocket(int32_t id) {
  // A server id gives the listener, which lets the send built-ins and network_set_timeout accept
  // servers as well as sockets.
  if (!validId(id)) return nullptr;
  const SocketSlot& s = s_slots[id];
  if (s.socket != nullptr) return s.socket;
  return s.server != nullptr ? s.server->m_listener : nullptr;
}

void clearSlot(SocketSlot* s) { *s = SocketSlot{0, 0, nullptr, nullptr}; }

// The steps of network_destroy after the id checks.
void destroySlot(int32_t id) {
  // The slot is marked free before anything is torn down: a nested Network_Destroy of the same id
  // stops at validId, and the walks below skip this slot.
  SocketSlot& slot = s_slots[id];
  slot.used = 0;
  slot.kind = 0;
  if (slot.server != nullptr) {
    qbServer* server = slot.server;
    for (SocketSlot& other : s_slots) {
      if (other.used != 0 && other.kind == 1 && other.socket != nullptr && server->RemoveClient(other.socket)) {
        // The client outlives its server and keeps its slot. With kind back at 0, Network_Update
        // starts reading it directly instead of leaving it to the server.
        other.kind = 0;
      }
    }
    // Both flags are set before Network_Retire, which deletes the server at once when no loop is
    // running; the server must not be touched after that call. The listener needs its own flag
    // because a read loop may be holding it rather than the server.
    server->m_dropped = true;
    if (server->m_listener != nullptr) server->m_listener->m_dropped = true;
    Network_Retire(server);
  } else if (slot.socket != nullptr) {
    qbSocket* socket = slot.socket;
    for (SocketSlot& other : s_slots) {
      // Any server may have this socket among its clients. It is taken out of all of them before
      // it can be deleted, so no set keeps a dangling pointer.
      if (other.used != 0 && other.server != nullptr) other.server->RemoveClient(socket);
    }
    socket->Close();
    socket->m_state = 3;
    Network_Retire(socket);
  }
  slot.socket = nullptr;
  slot.server = nullptr;
}

// Leaves the event map holding exactly the fields: the one kept from the
// last event, refilled, or a new one when event code destroyed it.
void fillEventMap(const EventField* fields, int32_t count) {
  // The id alone does not prove the map is still ours, since a destroyed map's id can be taken
  // again. If serial 12 was stored for id 5 and id 5 now answers 13, the branch below makes a new
  // map and leaves the other owner's alone.
  const DsEventMap current = DsEventMap_Take(s_eventMap.id);
  if (s_eventMap.id >= 0 && current.id == s_eventMap.id && current.serial == s_eventMap.serial) {
    EventMap_Refill(s_eventMap.id, fields, count);
  } else {
    s_eventMap = DsEventMap_Take(DsMap_Create());
    EventMap_Add(s_eventMap.id, fields, count);
  }
}

// Runs the networking event on the own instances of each listed object, with async_load naming the
// shared map only while the handlers run. The direct flag picks PerformEvent with the instance's
// object index over Instance_PerformEvent; only data events use it. Call fillEventMap first, since
// the id is read from s_eventMap.
void fireEvent(bool direct) {
  g_AsyncLoad = s_eventMap.id;
  // Destroyed and deactivated instances get the event too.
  const ObjectList& list = ObjectLists_Get(EVENT_OTHER, kNetworkEvent);
  for (int32_t k = 0; k < list.count; ++k) {
    CObject* o = ObjectIndex_Find(list.objects[k]);
    if (o == nullptr) continue;
    for (ObjectInstanceNode* n = o->m_ownInstances.first; n != nullptr;) {
      // Read before the event runs, because the handler may unlink the current node.
      ObjectInstanceNode* next = n->next;
      CInstance* i = n->instance;
      if (direct) {
        PerformEvent(i, i, i->i_objindex, EVENT_OTHER, kNetworkEvent);
      } else {
        Instance_PerformEvent(i, i, EVENT_OTHER, kNetworkEvent);
      }
      n = next;
    }
  }
  g_AsyncLoad = -1;
}

// The buffer of a send built-in and its first size bytes: null (the
// built-in answers -1) for a missing buffer or a size outside it.
IBuffer* sendBuffer(int32_t bufferId, int32_t size) {
  IBuffer* buffer = Buffer_Get(bufferId);
  // A size equal to m_Size is allowed: for a 64-byte buffer, 0 and 64 pass while -1 and 65 give
  // null.
  if (buffer == nullptr || size < 0 || size > buffer->m_Size) return nullptr;
  return buffer;
}

// --- built-ins ----------------------------------------------------------------

int32_t createSocket(int32_t type) {
  // Makes the slot and the qbSocket but does not call CreateHandle; the callers decide when that
  // happens. The receive buffer matters beyond its size, because Network_Update skips a socket
  // whose m_receive is null.
  startWinsock();
  if (type == 2) Error_Report("Error: Bluetooth not yet implemented", false);
  const int32_t id = Socket_AllocSlot();
  if (id < 0) {
    Error_Report("Cannot allocate any more sockets", false);
    return -1;
  }
  auto* socket = new qbSocket(type);
  socket->AllocReceiveBuffer(65536);
  socket->m_id = id;
  s_slots[id].socket = socket;
  return id;
}

void F_NETWORK_Create_Socket(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t type = Arg_GetInt32(args, 0);
  // Type 4 gets a stream handle that is read for datagrams, as it always was.
  setReal(result, Network_CreateSocket(type));
}

void F_NETWORK_Create_Socket_Ext(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t type = Arg_GetInt32(args, 0);
  const int32_t port = Arg_GetInt32(args, 1);
  const int32_t id = createSocket(type);
  setReal(result, id);
  if (id < 0) return;
  qbSocket* socket = s_slots[id].socket;
  socket->CreateHandle();
  // Type 3 keeps its handle but is not bound, so the port argument has no effect for it.
  if (type == 3) return;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Only the low 16 bits of the port survive the cast: 65616 binds port 80. Port 0 leaves the
  // choice to the system.
  any.sin_port = htons(static_cast<uint16_t>(port));
  const int bound = socket->m_handle >= 0 ? socket->Bind(&any) : -1;
  // A missing handle and a failed bind end the same way: the slot is given back and the id already
  // stored in result is replaced by -1.
  if (bound != 0) {
    Network_Destroy(id);
    setReal(result, -1);
  }
}

// Result stays -1 on every early return and becomes the slot id only after Open has succeeded and
// the server knows its id.
void createServer(RValue* result, RValue* args, bool raw) {
  startWinsock();
  setReal(result, -1);
  const int32_t type = Arg_GetInt32(args, 0);
  const int32_t port = Arg_GetInt32(args, 1);
  const int32_t maxClients = Arg_GetInt32(args, 2);
  if (maxClients > NETWORK_MAX_CLIENTS) {
    char text[128];
    std::snprintf(text, sizeof text, "Maximum number of clients for server must be less than %d on this platform",
                  NETWORK_MAX_CLIENTS);
    Error_Report(text, false);
    return;
  }
  if (maxClients < 1) {
    Error_Report("Maximum number of clients for server cannot be less than 1", false);
    return;
  }
  if (type == 2) Error_Report("Error: Bluetooth not yet implemented", false);
  const int32_t id = Socket_AllocSlot();
  if (id < 0) {
    Error_Report("Cannot allocate anymore sockets", false);
    return;
  }
  auto* server = new qbServer(raw);
  if (server->Open(type, port, maxClients, false) != 0) {
    // The slot was reserved before Open but its server pointer is still null, so the server is
    // deleted here and the slot cleared by hand rather than through Network_Destroy.
    delete server;
    clearSlot(&s_slots[id]);
    return;
  }
  s_slots[id].server = server;
  server->SetId(id);
  setReal(result, id);
}

void F_NETWORK_Create_Server(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  createServer(result, args, false);
}

void F_NETWORK_Create_Server_Raw(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  createServer(result, args, true);
}

// The socket of network_connect and network_connect_raw, or null after its
// message.
qbSocket* connectSocket(RValue* args) {
  startWinsock();
  const int32_t id = Arg_GetInt32(args, 0);
  // Only a slot with a socket of its own will do; a server id is refused here, although slotSocket
  // would accept it.
  if (id < 0 || !validId(id) || s_slots[id].socket == nullptr) {
    Error_Report("Illegal socket index", false);
    return nullptr;
  }
  return s_slots[id].socket;
}

void F_NETWORK_Connect(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, 0);
  if (argc != 3) {
    Error_Report("Illegal argument count", false);
    return;
  }
  qbSocket* socket = connectSocket(args);
  if (socket == nullptr) return;
  const char* address = Arg_GetString(args, 1);
  const int32_t port = Arg_GetInt32(args, 2);
  // The blocking handshake polls the game's servers, whose events may
  // destroy this socket: it stays alive until the call returns.
  LoopScope loop;
  setReal(result, socket->Connect(address, port));
}

void F_NETWORK_Connect_Raw(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  setReal(result, 0);
  qbSocket* socket = connectSocket(args);
  if (socket == nullptr) return;
  const char* address = Arg_GetString(args, 1);
  const int32_t port = Arg_GetInt32(args, 2);
  // The flag lives on the socket and outlasts a call, so a value left by an earlier connect must
  // not carry over into a raw one.
  socket->m_handshakeAfterConnect = false;
  setReal(result, socket->ConnectRaw(address, port));
}

void F_NETWORK_Send_Packet(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  setReal(result, -1);
  qbSocket* socket = slotSocket(Arg_GetInt32(args, 0));
  IBuffer* buffer = sendBuffer(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
  if (socket == nullptr || buffer == nullptr) return;
  setReal(result, socket->SendPacket(buffer->m_pData, Arg_GetInt32(args, 2)));
}

void F_NETWORK_Send_Raw(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  setReal(result, -1);
  qbSocket* socket = slotSocket(Arg_GetInt32(args, 0));
  IBuffer* buffer = sendBuffer(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
  if (socket == nullptr || buffer == nullptr) return;
  setReal(result, socket->Write(buffer->m_pData, Arg_GetInt32(args, 2)));
}

void F_NETWORK_Send_Broadcast(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  startWinsock();
  setReal(result, -1);
  if (argc < 3 || Buffer_Get(Arg_GetInt32(args, 2)) == nullptr) {
    Error_Report("Illegal Buffer ID", false);
    return;
  }
  // Registered with three arguments but reading four: a call without the
  // size sends nothing.
  if (argc < 4) return;
  const int32_t size = Arg_GetInt32(args, 3);
  IBuffer* buffer = sendBuffer(Arg_GetInt32(args, 2), size);
  qbSocket* socket = slotSocket(Arg_GetInt32(args, 0));
  if (socket == nullptr || buffer == nullptr) return;
  const int32_t sent = socket->Broadcast(Arg_GetInt32(args, 1), buffer->m_pData, size);
  // A zero from Broadcast is reported as the byte count, other values unchanged: with size 100, 0
  // becomes 100 and -1 stays -1.
  setReal(result, sent == 0 ? size : sent);
}

void sendUdp(RValue* result, RValue* args, bool framed) {
  setReal(result, Network_SendUdp(Arg_GetInt32(args, 0), Arg_GetString(args, 1), Arg_GetInt32(args, 2),
                                  Arg_GetInt32(args, 3), Arg_GetInt32(args, 4), framed));
}

void F_NETWORK_Send_UDP(RValue* result, CInstance*, CInstance*, int, RValue* args) { sendUdp(result, args, true); }

void F_NETWORK_Send_UDP_Raw(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  sendUdp(result, args, false);
}

void F_NETWORK_Resolve(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  startWinsock();
  char* text = Net_ResolveToText(Arg_GetString(args, 0));
  // A failed lookup answers an empty string. The text block belongs to this call, and delete[]
  // accepts the null of the failed case.
  RValue_SetString(result, text != nullptr ? text : "");
  delete[] text;
}

void F_NETWORK_Destroy(RValue*, CInstance*, CInstance*, int, RValue* args) { Network_Destroy(Arg_GetInt32(args, 0)); }

void F_NETWORK_Set_Timeout(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  setReal(result, -1);
  qbSocket* socket = slotSocket(Arg_GetInt32(args, 0));
  if (socket == nullptr) return;
  // Any nonzero answer from SetTimeouts is folded into -1, so game code sees just 0 or -1.
  setReal(result, socket->SetTimeouts(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)) == 0 ? 0 : -1);
}

void F_NETWORK_Set_Config(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  setReal(result, 0);
  const int32_t parameter = Arg_GetInt32(args, 0);
  // Argument 1 is a slot id only for parameters 2 to 4, so it is read here on demand; parameters 0
  // and 1 read it as a number or a bool. For an unusable id or a server's id, nothing is changed
  // and the result stays 0.
  auto socketOfSlot = [&]() -> qbSocket* {
    const int32_t id = Arg_GetInt32(args, 1);
    return validId(id) ? s_slots[id].socket : nullptr;
  };
  switch (parameter) {
    case 0: Network_ConnectTimeoutMs = Arg_GetInt32(args, 1); break;
    case 1: Network_NonBlockingConnect = Arg_GetBool(args, 1); break;
    case 2:
    case 3:
      // Parameter 2 turns reliable UDP on and 3 turns it off; Network_SendUdp looks at the flag
      // for framed sends.
      if (qbSocket* socket = socketOfSlot()) socket->m_reliableUdp = parameter == 2;
      break;
    case 4:
      if (qbSocket* socket = socketOfSlot()) setReal(result, socket->SetAbortiveClose());
      break;
    default:
      Error_Report("network_set_config : unknown parameter", false);
      setReal(result, -1);
      break;
  }
}

}  // namespace

// --- module -------------------------------------------------------------------

void Net_Log(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign in it is not taken as a format
  // again. Text beyond 4095 characters is cut by vsnprintf.
  g_OutputConsole->Output("%s", text);
}

void Network_EnterLoop() { ++s_loopDepth; }

void Network_LeaveLoop() {
  // Loops nest, for example when a blocking connect polls servers: leaving the inner one takes the
  // depth from 2 to 1 and deletes nothing, since the outer one may still hold the retired objects.
  if (--s_loopDepth > 0) return;
  s_loopDepth = 0;
  // Deleting a server retires its listener, which is deleted at once now.
  while (!s_retiredServers.empty() || !s_retiredSockets.empty()) {
    std::vector<qbServer*> servers;
    // The list is swapped out before deleting because a destructor may retire more objects, and
    // growing the vector being walked would break the iteration. The outer while repeats until
    // both lists stay empty.
    servers.swap(s_retiredServers);
    for (qbServer* s : servers) delete s;
    std::vector<qbSocket*> sockets;
    sockets.swap(s_retiredSockets);
    for (qbSocket* s : sockets) delete s;
  }
}

namespace {

template <typename T>
void retire(T* object, std::vector<T*>* retired) {
  if (object == nullptr) return;
  // With no loop running, nobody further up holds the object and it dies here, so callers must
  // treat the pointer as gone after retiring. Inside a loop it is only marked and queued. The
  // queue is not checked for duplicates, so retire an object once.
  if (s_loopDepth == 0) {
    delete object;
    return;
  }
  object->m_dropped = true;
  retired->push_back(object);
}

}  // namespace

void Network_Retire(qbSocket* socket) { retire(socket, &s_retiredSockets); }
void Network_Retire(qbServer* server) { retire(server, &s_retiredServers); }

int32_t Network_SendUdp(int32_t id, const char* address, int32_t port, int32_t bufferId, int32_t size,
                        bool framed) {
  IBuffer* buffer = sendBuffer(bufferId, size);
  qbSocket* socket = slotSocket(id);
  if (socket == nullptr || buffer == nullptr) return -1;
  // Only a socket slot takes part in reliable UDP, never a server's.
  if (framed && s_slots[id].socket != nullptr && s_slots[id].socket->m_reliableUdp) {
    return Rudp_SendReliable(id, address, port, bufferId, size);
  }
  return socket->SendUdp(address, port, buffer->m_pData, size, framed);
}

int32_t Network_CreateSocket(int32_t type) {
  const int32_t id = createSocket(type);
  // Types 1 and 4, the ones Network_Update reads as datagrams, get their handle at once; other
  // types leave without a CreateHandle call.
  if (id >= 0 && (type == 1 || type == 4)) s_slots[id].socket->CreateHandle();
  return id;
}

// Answers for every id in range, used or not, so the caller has to check used itself. The table is
// static, so the pointer stays good, but the slot's contents may change hands.
SocketSlot* Network_Slot(int32_t id) { return id >= 0 && id < NETWORK_SLOTS ? &s_slots[id] : nullptr; }

int32_t Socket_AllocSlot() {
  for (int32_t id = 0; id < NETWORK_SLOTS; ++id) {
    if (s_slots[id].used == 0) {
      // The lowest free id is reused first. With 0 to 2 taken and 1 destroyed, the next call
      // returns 1 and s_slotsEnd stays 3, because the end grows but does not shrink when slots are
      // freed.
      s_slots[id] = SocketSlot{1, 0, nullptr, nullptr};
      if (id >= s_slotsEnd) s_slotsEnd = id + 1;
      return id;
    }
  }
  return -1;
}

void InitNetworkFunctions() {
  // The slots are wiped without closing or deleting what they point to, so this must not run while
  // any are in use.
  for (SocketSlot& s : s_slots) clearSlot(&s);
  s_slotsEnd = 0;
  Function_Add("network_create_socket", F_NETWORK_Create_Socket, 1);
  Function_Add("network_create_socket_ext", F_NETWORK_Create_Socket_Ext, 2);
  Function_Add("network_create_server", F_NETWORK_Create_Server, 3);
  Function_Add("network_create_server_raw", F_NETWORK_Create_Server_Raw, 3);
  Function_Add("network_connect", F_NETWORK_Connect, 3);
  Function_Add("network_connect_raw", F_NETWORK_Connect_Raw, 3);
  Function_Add("network_send_packet", F_NETWORK_Send_Packet, 3);
  Function_Add("network_send_raw", F_NETWORK_Send_Raw, 3);
  Function_Add("network_send_broadcast", F_NETWORK_Send_Broadcast, 3);
  Function_Add("network_send_udp", F_NETWORK_Send_UDP, 5);
  Function_Add("network_send_udp_raw", F_NETWORK_Send_UDP_Raw, 5);
  Function_Add("network_resolve", F_NETWORK_Resolve, 1);
  Function_Add("network_destroy", F_NETWORK_Destroy, 1);
  Function_Add("network_set_timeout", F_NETWORK_Set_Timeout, 3);
  Function_Add("network_set_config", F_NETWORK_Set_Config, 2);
}

void Network_Destroy(int32_t id) {
  // Ids out of range and slots already destroyed are ignored, so a repeated call does nothing.
  if (!validId(id)) return;
  destroySlot(id);
}

int32_t Network_FreeSlotOfSocket(qbSocket* socket) {
  for (int32_t id = 0; id < NETWORK_SLOTS; ++id) {
    SocketSlot& s = s_slots[id];
    // The socket must not be null: a server slot has a null socket field and would match it.
    if (s.used == 0 || s.socket != socket) continue;
    // Read before clearSlot wipes it. The slot is emptied first and the objects retired
    // afterwards, so the table never points at something already deleted.
    qbServer* server = s.server;
    clearSlot(&s);
    Network_Retire(socket);
    if (server != nullptr) Network_Retire(server);
    return id;
  }
  // Not in the table (a refused or debugger client): still released.
  Network_Retire(socket);
  return -1;
}

void Network_PollServers() {
  LoopScope loop;
  // Polls servers only, leaving plain sockets unread. The scope above keeps objects alive that
  // event code destroys during a poll.
  for (SocketSlot& s : s_slots) {
    if (s.used != 0 && s.server != nullptr) s.server->Poll();
  }
}

void Network_Update() {
  LoopScope loop;
  // Event code may take slots meanwhile: the end is read again each step.
  for (int32_t id = 0; id < s_slotsEnd; ++id) {
    SocketSlot& slot = s_slots[id];
    if (slot.used == 0) continue;
    if (slot.socket != nullptr) slot.socket->PollConnect();
    // PollConnect can end in event code that destroys this very slot, so used is tested again. The
    // reference itself stays valid, as the table never moves.
    if (slot.used == 0) continue;
    if (slot.server != nullptr) {
      slot.server->Poll();
      continue;
    }
    qbSocket* socket = slot.socket;
    // A nonzero kind marks a socket that its server reads; reading it here too would take bytes
    // away from the server. Sockets still connecting or shaking hands are left to PollConnect.
    if (socket == nullptr || socket->m_receive == nullptr || slot.kind != 0 || socket->m_connecting ||
        socket->m_handshaking) {
      continue;
    }
    switch (socket->m_type) {
      case 0:
      case 3:
        // Only a bad header is handled here, not every false from ReadTcp. If event code destroyed
        // the socket meanwhile, m_dropped is set and it has already been closed. Otherwise the
        // flag is cleared so the message appears once, and the slot stays taken until game code
        // destroys it.
        if (!socket->ReadTcp(nullptr) && socket->m_badFrame && !socket->m_dropped) {
          Net_Log("Socket(%d) sent a packet over the size limit: closed\n", socket->m_id);
          socket->m_badFrame = false;
          socket->Close();
        }
        break;
      case 1:
      case 4: socket->ReadUdp(); break;
      default: break;
    }
  }
  // Still inside the LoopScope, so objects retired during the walk are deleted only after this
  // returns.
  Rudp_Update();
}

// Gives -1 until the first event has made the map, and again after Network_ForgetEventMap.
int32_t Network_EventMapId() { return s_eventMap.id; }

// Drops the id without destroying the map; the next fillEventMap then takes its branch for a new
// one.
void Network_ForgetEventMap() { s_eventMap = DsEventMap{-1, 0}; }

void Network_Shutdown() {
  // Covers the whole table. Destroying a server only releases its clients, whose own slots are
  // destroyed when the walk reaches them or already were. Call this outside any loop, otherwise
  // the deletes wait for Network_LeaveLoop.
  for (int32_t id = 0; id < NETWORK_SLOTS; ++id)
    if (s_slots[id].used != 0) destroySlot(id);
  Rudp_Shutdown();
  Net_FreeSpareBuffers();
  DsEventMap_Destroy(s_eventMap);
  Network_ForgetEventMap();
}

void Network_PostConnectEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected) {
  // Type 1 reports a client that connected and 2 one that left. The third member of a field is its
  // text and is null for numbers. The count passed to fillEventMap has to match the array.
  const EventField fields[] = {{"type", connected ? 1.0 : 2.0, nullptr}, {"id", double(serverId), nullptr},
                               {"socket", double(socketId), nullptr},    {"port", double(port), nullptr},
                               {"other_port", double(otherPort), nullptr}, {"ip", 0, ip != nullptr ? ip : ""}};
  fillEventMap(fields, 6);
  fireEvent(false);
}

void Network_PostDataEvent(int32_t socketId, int32_t bufferId, int32_t size) {
  // For a server id this is the listener, so ip and port come from it. If the slot has no socket,
  // the event still fires with an empty ip and port 0.
  const qbSocket* socket = slotSocket(socketId);
  const EventField fields[] = {{"type", 3, nullptr},
                               {"id", double(socketId), nullptr},
                               {"buffer", double(bufferId), nullptr},
                               {"size", double(size), nullptr},
                               {"ip", 0, socket != nullptr ? socket->m_ip : ""},
                               {"port", socket != nullptr ? double(socket->m_port) : 0, nullptr}};
  fillEventMap(fields, 6);
  fireEvent(true);
}

void Network_PostConnectResult(int32_t socketId, bool succeeded) {
  const qbSocket* socket = slotSocket(socketId);
  // Type 4 carries the same slot number under both "socket" and "id", so handlers can read either
  // key.
  const EventField fields[] = {{"type", 4, nullptr},
                               {"socket", double(socketId), nullptr},
                               {"id", double(socketId), nullptr},
                               {"succeeded", succeeded ? 1.0 : 0.0, nullptr},
                               {"ip", 0, socket != nullptr ? socket->m_ip : ""},
                               {"port", socket != nullptr ? double(socket->m_port) : 0, nullptr}};
  fillEventMap(fields, 6);
  fireEvent(false);
}
