#include "services/net/rudp.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/checksums.h"
#include "base/timing.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "services/net/network.h"

namespace {

constexpr int32_t kTypeUnreliable = 0;
constexpr int32_t kTypeReliable = 1;
constexpr int32_t kTypeAck = 2;
constexpr int32_t kShortHeaderBytes = 8;
constexpr int32_t kHeaderBytes = 12;
constexpr int32_t kMaxPendingAcks = RUDP_RING_ENTRIES - 1;
constexpr float kResendSeconds = 3.0f;
constexpr float kAckSendSeconds = 1.0f;

constexpr uint8_t kNoEntry = 0xFF;  // never a ring position (0 to 254)
constexpr int32_t kIndexSlots = 512;

// Where each sequence of a ring sits, so that a received sequence is looked
// up in a step or two rather than compared with all 255 entries. A ring
// holds any nonzero sequence at most once (one already there is a duplicate
// and never stored again), so a slot holds just its ring position; zeros,
// which fill a new ring, are only counted. Open addressing with linear
// probing, at most half full; a removal shifts the run after it back.
class RingIndex {
 public:
  RingIndex() { std::memset(m_slots, kNoEntry, sizeof m_slots); }
  bool Contains(const uint32_t* ring, uint32_t sequence) const {
    if (sequence == 0) return m_zeros > 0;
    for (uint32_t at = home(sequence);; at = (at + 1) % kIndexSlots) {
      if (m_slots[at] == kNoEntry) return false;
      if (ring[m_slots[at]] == sequence) return true;
    }
  }
  // ring[position] is about to change from its old value to sequence.
  void Replace(const uint32_t* ring, uint8_t position, uint32_t sequence) {
    remove(ring, position);
    if (sequence == 0) {
      ++m_zeros;
      return;
    }
    uint32_t at = home(sequence);
    while (m_slots[at] != kNoEntry) at = (at + 1) % kIndexSlots;
    m_slots[at] = position;
  }

 private:
  static uint32_t home(uint32_t sequence) { return (sequence * 0x9E3779B1u) >> 23; }
  void remove(const uint32_t* ring, uint8_t position) {
    const uint32_t old = ring[position];
    if (old == 0) {
      --m_zeros;
      return;
    }
    uint32_t hole = home(old);
    while (m_slots[hole] != position) hole = (hole + 1) % kIndexSlots;
    // Backward shift: an entry after the hole moves into it unless its home
    // lies cyclically after the hole and at or before the entry.
    for (uint32_t at = (hole + 1) % kIndexSlots; m_slots[at] != kNoEntry; at = (at + 1) % kIndexSlots) {
      const uint32_t want = home(ring[m_slots[at]]);
      const bool stays = hole <= at ? (hole < want && want <= at) : (hole < want || want <= at);
      if (stays) continue;
      m_slots[hole] = m_slots[at];
      hole = at;
    }
    m_slots[hole] = kNoEntry;
  }

  uint8_t m_slots[kIndexSlots];
  int32_t m_zeros = RUDP_RING_ENTRIES;
};
static_assert(kIndexSlots >= 2 * RUDP_RING_ENTRIES && kIndexSlots == 1 << (32 - 23));

// One sender (ip text, port, socket id) of reliable or acknowledgement
// packets. Pending acknowledgements are the ring entries from read up to
// write, wrapping at 255; the ring as a whole remembers the last 255
// sequences received, acknowledged ones too.
struct RudpPeer {
  std::string ip;
  int32_t port;
  int32_t socketId;
  uint32_t ring[RUDP_RING_ENTRIES];
  uint8_t read;
  uint8_t write;
  RudpPeer* next;
  RudpPeer* previous;
  int64_t lastAckUs;    // Timing_Now of the last acknowledgement sent
  uint64_t heardTick;   // s_heardTick when a packet last came from it
  RingIndex index;      // the ring's sequences
};

// One sent reliable or acknowledgement packet until it is acknowledged or a
// resend fails. The packet (header included) lives in a buffer of the game's
// buffer table, owned by this record.
struct RudpPending {
  uint32_t sequence;
  int32_t bufferId;
  IBuffer* packet;  // the buffer made under bufferId (compared, not read, once freed)
  std::string ip;
  int32_t port;
  int32_t socketId;
  int64_t lastSendUs;
  RudpPending* next;
  RudpPending* previous;
};

// Pending packets by sequence: open addressing with linear probing, at most
// half full, so that queuing a packet makes no node of its own. A removal
// shifts the run after it back.
class PendingIndex {
 public:
  RudpPending* Find(uint32_t sequence) const {
    if (m_count == 0) return nullptr;
    for (size_t at = home(sequence);; at = (at + 1) & mask()) {
      if (m_slots[at] == nullptr) return nullptr;
      if (m_slots[at]->sequence == sequence) return m_slots[at];
    }
  }
  // False (nothing stored) when the sequence is there already.
  bool Insert(RudpPending* pending) {
    if (2 * (m_count + 1) > m_slots.size()) grow();
    size_t at = home(pending->sequence);
    for (; m_slots[at] != nullptr; at = (at + 1) & mask())
      if (m_slots[at]->sequence == pending->sequence) return false;
    m_slots[at] = pending;
    ++m_count;
    return true;
  }
  void Erase(uint32_t sequence) {
    if (m_count == 0) return;
    size_t hole = home(sequence);
    for (;; hole = (hole + 1) & mask()) {
      if (m_slots[hole] == nullptr) return;
      if (m_slots[hole]->sequence == sequence) break;
    }
    for (size_t at = (hole + 1) & mask(); m_slots[at] != nullptr; at = (at + 1) & mask()) {
      const size_t want = home(m_slots[at]->sequence);
      const bool stays = hole <= at ? (hole < want && want <= at) : (hole < want || want <= at);
      if (stays) continue;
      m_slots[hole] = m_slots[at];
      hole = at;
    }
    m_slots[hole] = nullptr;
    --m_count;
  }
  void Clear() {
    m_slots.assign(m_slots.size(), nullptr);
    m_count = 0;
  }

 private:
  size_t mask() const { return m_slots.size() - 1; }
  size_t home(uint32_t sequence) const { return size_t(sequence * 0x9E3779B1u) & mask(); }
  void grow() {
    std::vector<RudpPending*> old(std::max<size_t>(64, 2 * m_slots.size()), nullptr);
    old.swap(m_slots);
    m_count = 0;
    for (RudpPending* p : old)
      if (p != nullptr) Insert(p);
  }
  std::vector<RudpPending*> m_slots;
  size_t m_count = 0;
};

template <typename T>
struct List {
  T* head = nullptr;
  T* tail = nullptr;
  void append(T* item) {
    item->next = nullptr;
    item->previous = tail;
    if (tail != nullptr) tail->next = item; else head = item;
    tail = item;
  }
  void unlink(T* item) {
    if (item->previous != nullptr) item->previous->next = item->next; else head = item->next;
    if (item->next != nullptr) item->next->previous = item->previous; else tail = item->previous;
    item->next = item->previous = nullptr;
  }
};

// One counter for every socket, from 1 for the whole run.
uint32_t s_sequence = 1;
uint64_t s_heardTick = 0;
List<RudpPeer> s_peers;
List<RudpPending> s_resends;
// Peers by key(ip, port, socket id), so a packet finds its peer without a
// walk of up to RUDP_MAX_PEERS records.
std::unordered_map<std::string, RudpPeer*> s_peerIndex;
RudpPeer* s_lastPeer = nullptr;
// Pending packets by sequence: an acknowledgement lists up to 254 sequences,
// and the queue's head may hold hundreds of packets not yet acknowledged
// (acknowledgements wait a second for theirs), so a walk from the head per
// listed sequence grew with both. Sequences repeat only once the counter has
// wrapped; from then on the walk, which finds the first record with the
// sequence as the list orders them, is used instead.
PendingIndex s_pendingIndex;
bool s_sequencesRepeat = false;
// Records of acknowledged packets, kept for the next ones (with their ip
// text's room): a packet is queued for every datagram sent.
constexpr size_t kMaxSparePending = RUDP_RING_ENTRIES + 1;
std::vector<RudpPending*> s_sparePending;
// Packet buffers of acknowledged packets, out of the table, for the next
// packets to be refilled rather than made; at most kMaxSpareBytes of their
// blocks are kept (large datagrams would otherwise hold megabytes).
constexpr uint64_t kMaxSpareBytes = 256 * 1024;
std::vector<IBuffer*> s_sparePackets;
uint64_t s_spareBytes = 0;

std::string peerKey(const char* ip, int32_t port, int32_t socketId) {
  std::string key(ip);
  key += ':';
  key += std::to_string(port);
  key += '/';
  key += std::to_string(socketId);
  return key;
}

uint32_t readWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeWord(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

float secondsSince(int64_t stampUs, int64_t nowUs) { return float(nowUs - stampUs) / 1000000.0f; }

int32_t pendingCount(const RudpPeer& peer) {
  return peer.write >= peer.read ? peer.write - peer.read : peer.write + RUDP_RING_ENTRIES - peer.read;
}

// Sends a whole packet through the unframed datagram path; size -1 means the
// buffer's used size. -1 when the buffer is gone.
int32_t Rudp_SendRaw(int32_t socketId, const char* ip, int32_t port, int32_t bufferId, int32_t size) {
  IBuffer* buffer = Buffer_Get(bufferId);
  if (buffer == nullptr) return -1;
  if (size == -1) size = buffer->m_UsedSize;
  return Network_SendUdp(socketId, ip, port, bufferId, size, false);
}

void Rudp_QueueResend(int32_t socketId, const char* ip, int32_t port, int32_t bufferId, IBuffer* packet,
                      uint32_t sequence) {
  RudpPending* pending = s_sparePending.empty() ? new RudpPending : s_sparePending.back();
  if (!s_sparePending.empty()) s_sparePending.pop_back();
  pending->sequence = sequence;
  pending->bufferId = bufferId;
  pending->packet = packet;
  pending->ip = ip;
  pending->port = port;
  pending->socketId = socketId;
  pending->lastSendUs = Timing_Now();
  s_resends.append(pending);
  if (!s_sequencesRepeat && !s_pendingIndex.Insert(pending)) {
    s_sequencesRepeat = true;
    s_pendingIndex.Clear();
  }
}

// Deletes a record already unlinked from the queue, and its packet buffer
// (taken out of the table and kept for a later packet when there is room).
void deletePending(RudpPending* pending) {
  if (!s_sequencesRepeat) s_pendingIndex.Erase(pending->sequence);
  // Game code may have deleted the packet's buffer and made another under
  // its id: only the buffer made for the packet is kept, else the slot's
  // buffer is deleted as it always was.
  IBuffer* packet = Buffer_Get(pending->bufferId);
  if (packet == pending->packet && packet->m_InUse == 0 && s_sparePackets.size() < kMaxSparePending &&
      s_spareBytes + packet->m_RawSize <= kMaxSpareBytes) {
    s_spareBytes += packet->m_RawSize;
    s_sparePackets.push_back(Buffer_Take(pending->bufferId));
  } else {
    Buffer_Delete(pending->bufferId);
  }
  if (s_sparePending.size() < kMaxSparePending) {
    s_sparePending.push_back(pending);
  } else {
    delete pending;
  }
}

void freePending(RudpPending* pending) {
  s_resends.unlink(pending);
  deletePending(pending);
}

void Rudp_Acknowledge(uint32_t sequence) {
  if (!s_sequencesRepeat) {
    if (RudpPending* found = s_pendingIndex.Find(sequence)) freePending(found);
    return;
  }
  for (RudpPending* p = s_resends.head; p != nullptr; p = p->next) {
    if (p->sequence == sequence) {
      freePending(p);
      return;
    }
  }
}

// Builds a packet of the given type around size payload bytes, sends it and
// queues it for resending (the queue owns the packet buffer whatever the send
// gave). Returns the send's result, or -1 when no buffer could be made.
int32_t sendSequenced(int32_t socketId, const char* ip, int32_t port, int32_t type, const uint8_t* payload,
                      int32_t size) {
  const uint32_t sequence = s_sequence++;
  IBuffer* spare = nullptr;
  if (!s_sparePackets.empty()) {
    spare = s_sparePackets.back();
    s_sparePackets.pop_back();
    s_spareBytes -= spare->m_RawSize;
  }
  const int32_t packetId = Buffer_CreateReusing(spare, size + kHeaderBytes, buffer_fast);
  IBuffer* packet = Buffer_Get(packetId);
  if (packet == nullptr) return -1;
  uint8_t header[kHeaderBytes];
  writeWord(header, 0);
  writeWord(header + 4, uint32_t(type));
  writeWord(header + 8, sequence);
  packet->WriteBytes(header, 1, kHeaderBytes);
  if (size > 0) packet->WriteBytes(payload, 1, size);
  writeWord(header, Crc32_Bytes(packet->m_pData + 4, uint32_t(size + kHeaderBytes - 4)));
  packet->Seek(buffer_seek_start, 0);
  packet->WriteBytes(header, 1, kHeaderBytes);
  const int32_t rc = Rudp_SendRaw(socketId, ip, port, packetId, size + kHeaderBytes);
  Rudp_QueueResend(socketId, ip, port, packetId, packet, sequence);
  return rc;
}

int32_t Rudp_SendAck(int32_t socketId, const char* ip, int32_t port, int32_t listId) {
  IBuffer* list = Buffer_Get(listId);
  if (list == nullptr) return -1;
  return sendSequenced(socketId, ip, port, kTypeAck, list->m_pData, list->m_UsedSize);
}

// A buffer of the pending sequence numbers in ring order, or -1 when none
// are pending.
int32_t Rudp_BuildAckList(const RudpPeer& peer) {
  const int32_t count = pendingCount(peer);
  if (count == 0) return -1;
  const int32_t listId = Buffer_Create(4 * count, buffer_fast, 1);
  IBuffer* list = Buffer_Get(listId);
  if (list == nullptr) return -1;
  for (int32_t k = 0, at = peer.read; k < count; ++k, at = (at + 1) % RUDP_RING_ENTRIES) {
    uint8_t word[4];
    writeWord(word, peer.ring[at]);
    list->WriteBytes(word, 1, 4);
  }
  return listId;
}

void Rudp_SendAcks(RudpPeer* peer) {
  const int32_t listId = Rudp_BuildAckList(*peer);
  if (listId < 0) return;
  Rudp_SendAck(peer->socketId, peer->ip.c_str(), peer->port, listId);
  Buffer_Delete(listId);
  peer->read = peer->write;
  peer->lastAckUs = Timing_Now();
}

RudpPeer* Rudp_FindPeer(const char* ip, int32_t port, int32_t socketId) {
  // Datagrams mostly come in runs from one sender: the last peer found is
  // tried before the index (whose key would be built for every datagram).
  if (s_lastPeer != nullptr && s_lastPeer->port == port && s_lastPeer->socketId == socketId &&
      s_lastPeer->ip == ip) {
    return s_lastPeer;
  }
  const auto found = s_peerIndex.find(peerKey(ip, port, socketId));
  if (found == s_peerIndex.end()) return nullptr;
  s_lastPeer = found->second;
  return s_lastPeer;
}

void forgetPeer(RudpPeer* peer) {
  if (s_lastPeer == peer) s_lastPeer = nullptr;
  s_peerIndex.erase(peerKey(peer->ip.c_str(), peer->port, peer->socketId));
  s_peers.unlink(peer);
  delete peer;
}

// Makes room for one more peer once RUDP_MAX_PEERS are remembered: any
// sender passing the CRC makes a peer, so without a bound a stream of
// datagrams from new ports would grow memory without end. The peer heard
// from least recently with nothing pending goes; when every peer has
// acknowledgements pending, the least recent one's are sent first so its
// sender stops resending them.
void makeRoomForPeer() {
  if (s_peerIndex.size() < size_t(RUDP_MAX_PEERS)) return;
  RudpPeer* idle = nullptr;
  RudpPeer* oldest = nullptr;
  for (RudpPeer* p = s_peers.head; p != nullptr; p = p->next) {
    if (oldest == nullptr || p->heardTick < oldest->heardTick) oldest = p;
    if (pendingCount(*p) == 0 && (idle == nullptr || p->heardTick < idle->heardTick)) idle = p;
  }
  if (idle == nullptr) {
    idle = oldest;
    Rudp_SendAcks(idle);
  }
  forgetPeer(idle);
}

// Records a received sequence: false (with a console line) when the peer's
// ring already holds it, else true after storing it as pending.
bool Rudp_RecordSequence(int32_t socketId, const char* ip, int32_t port, uint32_t sequence) {
  RudpPeer* peer = Rudp_FindPeer(ip, port, socketId);
  if (peer != nullptr) {
    peer->heardTick = ++s_heardTick;
    if (peer->index.Contains(peer->ring, sequence)) {
      Net_Log("Already received packet %d from %s:%d\n", int32_t(sequence), ip, port);
      return false;
    }
  } else {
    makeRoomForPeer();
    peer = new RudpPeer{ip, port, socketId, {}, 0, 0, nullptr, nullptr, Timing_Now(), ++s_heardTick, RingIndex()};
    s_peers.append(peer);
    s_peerIndex.emplace(peerKey(ip, port, socketId), peer);
  }
  peer->index.Replace(peer->ring, peer->write, sequence);
  peer->ring[peer->write] = sequence;
  peer->write = uint8_t((peer->write + 1) % RUDP_RING_ENTRIES);
  if (pendingCount(*peer) >= kMaxPendingAcks) Rudp_SendAcks(peer);
  return true;
}

}  // namespace

int32_t Rudp_SendReliable(int32_t socketId, const char* ip, int32_t port, int32_t bufferId, int32_t size) {
  IBuffer* buffer = Buffer_Get(bufferId);
  if (buffer == nullptr || size < 0 || size > buffer->m_Size) return -1;
  const int32_t rc = sendSequenced(socketId, ip, port, kTypeReliable, buffer->m_pData, size);
  if (rc > kHeaderBytes) return rc - kHeaderBytes;
  return rc < 0 ? rc : -4;
}

int32_t Rudp_Receive(int32_t socketId, const uint8_t* packet, int32_t size, const char* ip, int32_t port) {
  if (size < kShortHeaderBytes) {
    Net_Log("RELY: short packet from %s:%d (%d bytes), discarding!\n", ip, port, size);
    return -1;
  }
  if (readWord(packet) != Crc32_Bytes(packet + 4, uint32_t(size - 4))) {
    Net_Log("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", ip, port);
    return -1;
  }
  const int32_t type = packet[4];
  if (type == kTypeUnreliable) return kShortHeaderBytes;
  if (type != kTypeReliable && type != kTypeAck) {
    Net_Log("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", ip, port);
    return -1;
  }
  if (size < kHeaderBytes) {
    Net_Log("RELY: short packet from %s:%d (%d bytes), discarding!\n", ip, port, size);
    return -1;
  }
  const bool fresh = Rudp_RecordSequence(socketId, ip, port, readWord(packet + 8));
  if (type == kTypeReliable) return fresh ? kHeaderBytes : -1;
  if (fresh) {
    // Only whole words inside the datagram are read.
    for (int32_t at = kHeaderBytes; at + 4 <= size; at += 4) Rudp_Acknowledge(readWord(packet + at));
  }
  return -1;
}

void Rudp_Update() {
  const int64_t now = Timing_Now();
  for (RudpPeer* p = s_peers.head; p != nullptr; p = p->next) {
    if (secondsSince(p->lastAckUs, now) > kAckSendSeconds && pendingCount(*p) > 0) Rudp_SendAcks(p);
  }
  // No retry limit: a packet goes until it is acknowledged or a resend fails.
  while (RudpPending* head = s_resends.head) {
    // The pass's one reading of the clock: the head is usually not due, and
    // this runs every frame.
    if (!(secondsSince(head->lastSendUs, now) > kResendSeconds)) return;
    s_resends.unlink(head);
    const int32_t rc = Rudp_SendRaw(head->socketId, head->ip.c_str(), head->port, head->bufferId, -1);
    if (rc >= 0) {
      head->lastSendUs = Timing_Now();
      s_resends.append(head);
      return;  // at most one successful resend per frame
    }
    deletePending(head);
  }
}

void Rudp_Shutdown() {
  while (s_resends.head != nullptr) freePending(s_resends.head);
  for (RudpPending* p : s_sparePending) delete p;
  s_sparePending.clear();
  for (IBuffer* b : s_sparePackets) delete b;
  s_sparePackets.clear();
  s_spareBytes = 0;
  while (s_peers.head != nullptr) forgetPeer(s_peers.head);
}

int32_t Rudp_PeerCount() { return int32_t(s_peerIndex.size()); }

int32_t Rudp_PendingCount() {
  int32_t count = 0;
  for (const RudpPending* p = s_resends.head; p != nullptr; p = p->next) ++count;
  return count;
}
