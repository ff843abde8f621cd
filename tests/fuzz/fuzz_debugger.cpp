// The debugger protocol: the input is a run of packets from a debugger peer,
// each handled by the command dispatch as the link's reader hands it over,
// in a running game (tests/games/saved_state, its first room entered). Each
// packet is a u16 length and that many bytes, which follow the three
// header words the link's reader checks before the dispatch: the command
// word, then its arguments. Replies go to a link whose peer has
// gone, so every send fails at once and only the reading and the building
// of replies is exercised.
#include <sys/socket.h>
#include <unistd.h>

#include "data/buffer.h"
#include "fuzz_game_pass.h"
#include "services/debug/debugger.h"
#include "services/net/net_socket.h"
#include "vm/error.h"
#include "vm/interpreter.h"

namespace {

qbSocket* s_link;
Buffer_Standard* s_reply;

// A watch is code the peer sends, and an endless loop in it would hold the
// game as it would in a debugging session. Past this many branches in one
// input the pump ends the evaluation with a quiet error, as a failed watch.
constexpr uint32_t kBranchesPerInput = 1u << 22;
uint32_t s_branchesAtStart;
void (*s_gamePump)();

void pumpWithBudget() {
  if (s_gamePump != nullptr) s_gamePump();
  if (g_ErrorSettings.watchEvaluating && VM_CurrentFrame != nullptr &&
      VM_BranchCounter - s_branchesAtStart > kBranchesPerInput) {
    VMError(VM_CurrentFrame, "the watch ran past the input's branch budget");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_StartRunningGame("saved_state");
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  close(ends[1]);
  s_link = new qbSocket(ends[0], 0, false);
  s_link->m_debuggerLink = true;
  s_reply = new Buffer_Standard(0x20000, buffer_grow, 1);
  s_gamePump = g_VMPumpMessages;
  g_VMPumpMessages = pumpWithBudget;
  std::atexit([] {
    delete s_link;
    delete s_reply;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  s_branchesAtStart = VM_BranchCounter;
  std::vector<uint8_t> packet;
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>(size - at - 2, data[at] | size_t(data[at + 1]) << 8);
    at += 2;
    packet.assign(12, 0);
    const uint32_t words[3] = {NET_DEBUG_MAGIC, 44, uint32_t(12 + length)};
    std::memcpy(packet.data(), words, sizeof words);
    packet.insert(packet.end(), data + at, data + at + length);
    at += length;
    s_reply->Seek(buffer_seek_start, 0);
    ProcessDebugPacket(s_link, s_reply, packet.data(), int32_t(packet.size()));
    g_ErrorState.runtimeError = false;
  }
  Debug_SetPaused(false);
  return 0;
}
