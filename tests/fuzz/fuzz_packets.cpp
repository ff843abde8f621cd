// Bytes from a TCP peer through the framed reader: the input arrives on one
// end of a local stream pair and the client socket reads it as the network
// step does (headers, lengths, packets cut across reads), delivering each
// packet as a buffer to the networking event.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "services/net/net_socket.h"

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
  qbSocket socket(ends[0], 0, true);
  socket.m_state = 2;
  bool sent = write(ends[1], data + 1, cut - 1) >= 0;
  socket.ReadTcp(nullptr);
  sent = sent && write(ends[1], data + cut, size - cut) >= 0;
  close(ends[1]);
  for (int i = 0; sent && i < 64 && socket.ReadTcp(nullptr); ++i) {
  }
  return 0;
}
