// Bytes from a TCP peer through the framed reader: the input arrives on one
// end of a local stream pair and the socket reads it as the network step
// does (headers, lengths, packets cut across reads), delivering each packet
// as a buffer to the networking event. With the first byte odd the socket is
// a server's client that has been sent the greeting, so the first packet is
// read as the peer's handshake answer (accepted, or refused and the client
// dropped); with it even the socket is connected already.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "services/net/net_socket.h"
#include "services/net/network.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpRunner();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What one write into the pair holds without waiting.
  if (size < 1 || size > (1u << 16)) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  // The first byte cuts the rest into two arrivals, so a header or a packet
  // may be split anywhere.
  const size_t cut = 1 + (size - 1) * data[0] / 255;
  const bool serverSide = (data[0] & 1) != 0;
  qbServer server(false);
  // A refused client is retired as in the network step: deleted when the
  // step's loop is left, so it is read only while it has not been dropped.
  Network_EnterLoop();
  auto* socket = new qbSocket(ends[0], 0, true);
  socket->m_state = serverSide ? 1 : 2;
  qbServer* owner = serverSide ? &server : nullptr;
  bool sent = write(ends[1], data + 1, cut - 1) >= 0;
  socket->ReadTcp(owner);
  sent = sent && write(ends[1], data + cut, size - cut) >= 0;
  close(ends[1]);
  for (int i = 0; sent && i < 64 && !socket->m_dropped && socket->ReadTcp(owner); ++i) {
  }
  const bool retired = socket->m_dropped;
  Network_LeaveLoop();
  if (!retired) delete socket;
  return 0;
}
