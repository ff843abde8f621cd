// Reliable UDP: an optional layer over a socket slot's datagrams. Every
// reliable packet carries a CRC-32 and a sequence number; the receiver drops
// damaged packets and duplicates and acknowledges what it got about once a
// second; the sender resends what was not acknowledged every three seconds.
//
// Packet header, 32-bit little-endian words: CRC (Crc32_Bytes over every byte
// from offset 4 to the end), type (low byte: 0 unreliable, 1 reliable,
// 2 acknowledgement), then for types 1 and 2 the sequence. An
// acknowledgement's payload is a list of 32-bit sequence numbers.
// Main thread only (Network_Update and the network built-ins).
#pragma once
#include <cstdint>

constexpr int32_t RUDP_RING_ENTRIES = 255;
// Peers remembered at once; past this the one heard from least recently is
// forgotten (its acknowledgements sent first when any are pending).
constexpr int32_t RUDP_MAX_PEERS = 4096;

// Sends the first size bytes of the buffer as a reliable packet and queues it
// for resending (also when the send failed). Returns the payload bytes sent,
// a negative send error, or -4 when no payload byte went out; -1 with nothing
// queued for a missing buffer or a size outside it.
int32_t Rudp_SendReliable(int32_t socketId, const char* ip, int32_t port, int32_t bufferId, int32_t size);
// Checks and consumes one received datagram of size bytes: the offset of the
// payload to deliver (its bytes run to the end of the packet), or -1 when
// nothing is to be delivered (damaged, short, unknown type, duplicate, or an
// acknowledgement).
int32_t Rudp_Receive(int32_t socketId, const uint8_t* packet, int32_t size, const char* ip, int32_t port);
// Once a frame: sends due acknowledgements and at most one due resend.
void Rudp_Update();
// Frees every peer and pending packet (end of the run); the sequence counter
// keeps counting.
void Rudp_Shutdown();
// Peers remembered now.
int32_t Rudp_PeerCount();
// Sent packets waiting for their acknowledgement now.
int32_t Rudp_PendingCount();
