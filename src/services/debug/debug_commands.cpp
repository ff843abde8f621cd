// The debugger's command packets: the dispatch, the generic reply with the
// batch, status, the instance under the mouse, breakpoints and stepping.
// Every count and length in a request is the peer's: it is bounded by the
// bytes the packet still holds before anything loops or allocates on it.
#include <malloc.h>

#include <cstring>
#include <map>
#include <vector>

#include "base/console.h"
#include "data/buffer.h"
#include "services/debug/debug_request.h"
#include "services/debug/debugger.h"
#include "services/debug/profiler.h"
#include "services/net/net_socket.h"
#include "vm/code_execute.h"
#include "vm/interpreter.h"
#include "vm/line_table.h"

namespace {

using Request = DebugRequest;

// Condition code of breakpoints, keyed by the handle that setBreakpoints passes to VM_DataWatchAdd
// and that comes back as the watch's wordA. A blob lives as long as its breakpoint, unless
// Debug_BreakpointBlobsClear drops them all.
std::map<uint32_t, std::vector<uint8_t>> s_blobs;
// Starts at 1 because handle 0 stands for a breakpoint without a condition.
uint32_t s_nextBlob = 1;

void writeStatus(IBuffer* reply, Request& in, qbSocket* link) {
  const uint32_t echo = in.U32();
  const int32_t flags = in.S32();
  Debug_WriteU32(reply, Debug_IsPaused() ? 1 : 0);
  Debug_WriteU32(reply, echo);
  Debug_WriteFrameSamples(reply);
  Debug_WriteU32(reply, Debug_MemoryUsed(link));
  Debug_WriteU64(reply, 0);
  if (g_DebuggerServices.layerFormat != nullptr && g_DebuggerServices.layerFormat()) Debug_WriteTags(reply);
  Debug_WriteCapturedOutputText(reply);
  // Bit 0 of the flags turns the profiler on, bit 1 turns frame limiting off: flags 3 does both,
  // flags 0 undoes both. The profiler is switched before its data is written below.
  g_Profiler.SetEnabled((flags & 1) != 0);
  if (g_DebuggerServices.setFrameLimiting != nullptr) g_DebuggerServices.setFrameLimiting((flags & 2) == 0);
  g_Profiler.WriteDebuggerData(reply);
}

// Appends only the body of one command; the caller has written what goes before it. An unknown
// number adds nothing to the reply.
void readCommand(int32_t command, IBuffer* reply, Request& in, qbSocket* link) {
  switch (command) {
    case 1: writeStatus(reply, in, link); break;
    case 7: Debug_ReadInstances(reply, in); break;
    case 8: Debug_ReadObjects(reply, in); break;
    case 10: Debug_ReadWatches(reply, in); break;
    case 11: Debug_ReadPausedState(reply, in, link); break;
    case 12: Debug_ReadArrays(reply, in); break;
    case 13: Debug_ReadDataStructures(reply, in); break;
    // Reached only from a batch: ProcessDebugPacket sends a command 15 that stands alone to
    // sendInstanceUnderMouse.
    case 15: Debug_WriteU32(reply, uint32_t(Debug_InstanceUnderMouse())); break;
    case 16: Debug_ReadBuffers(reply, in); break;
    case 17: Debug_ReadDsWrite(reply, in); break;
    case 18: Debug_ReadPixels(reply, in); break;
    default: g_OutputConsole->Output("Debug_ReadCommand: unknown command %d\n", command); break;
  }
}

void handleCommand(int32_t command, qbSocket* link, IBuffer* reply, const uint8_t* packet, int32_t size) {
  Request in{packet, uint32_t(size)};
  Debug_WriteU32(reply, NET_DEBUG_MAGIC);
  // Holds the place of the reply's total size, which Debug_SendReply patches in at byte 4; the
  // reply must therefore start at position 0 of the buffer.
  Debug_WriteU32(reply, 0);
  Debug_WriteU32(reply, uint32_t(command));
  // The arguments follow a 16-byte header whose last word, at byte 12, is the command.
  in.pos = 16;
  if (command == 19) {
    const uint32_t n = in.U32();
    // Each sub-command takes its number's four bytes at least.
    for (uint32_t i = 0; i < n && in.Left() >= 4; ++i) {
      const int32_t sub = in.S32();
      if (sub == 19) break;  // a batch inside a batch would only recurse on the peer's word
      Debug_WriteU32(reply, uint32_t(sub));
      readCommand(sub, reply, in, link);
    }
  } else {
    readCommand(command, reply, in, link);
  }
  Debug_SendReply(link, reply);
}

// Puts the word back before its watch goes, so that no trap stays behind in
// code that is armed while the modal service polls.
void removeBreakpoint(uintptr_t address) {
  DataWatchEntry* watch = DataWatch_Find(address);
  if (watch == nullptr) return;
  std::memcpy(reinterpret_cast<void*>(address), &watch->savedWord, 4);
  // For a breakpoint without a condition wordA is 0, a handle never given out, so nothing is
  // erased. This must precede the removal, as the watch entry is still read here.
  s_blobs.erase(watch->wordA);
  VM_DataWatchRemove(address);
}

void setBreakpoints(const uint8_t* packet, int32_t size) {
  Request in{packet, uint32_t(size)};
  in.pos = 16;
  const uint32_t n = in.U32();
  Debug_SetBreakpointsReceived();
  const bool conditions = g_DebuggerServices.layerFormat != nullptr && g_DebuggerServices.layerFormat();
  // An entry is an 8-byte address and a 4-byte set flag, 12 bytes; with conditions a 4-byte blob
  // length makes it 16, and the blob follows.
  const uint32_t entryBytes = conditions ? 16 : 12;
  for (uint32_t i = 0; i < n && in.Left() >= entryBytes; ++i) {
    const uintptr_t address = uintptr_t(in.U64());
    const uint32_t set = in.U32();
    uint32_t length = 0;
    const uint8_t* blob = nullptr;
    if (conditions) {
      length = in.U32();
      // A length of 100 with 40 bytes left becomes 40; the position then stands at the packet's
      // end and the loop stops.
      if (length > in.Left()) length = in.Left();
      blob = packet + in.pos;
      // Skipped for removals and duplicates too, so that the next entry is read from its own
      // start.
      in.pos += length;
    }
    if (set == 0) {
      removeBreakpoint(address);
      continue;
    }
    // A breakpoint already set keeps its old condition; changing it takes a removal first.
    if (DataWatch_Find(address) != nullptr) continue;
    uint32_t handle = 0;
    if (length > 0) {
      handle = s_nextBlob++;
      // The counter can wrap round to 0, which would read as no condition.
      if (handle == 0) handle = s_nextBlob++;
      s_blobs[handle].assign(blob, blob + length);
    }
    VM_DataWatchAdd(address, handle, length);
    const DataWatchEntry* added = DataWatch_Find(address);
    // Refused (not a word of the game's bytecode, or the table is full).
    if ((added == nullptr || added->wordA != handle) && handle != 0) s_blobs.erase(handle);
  }
}

int currentLine(const VMFrame* frame) {
  VMLinePair pair;
  if (frame == nullptr || !VM_FindLinePair(VM_FrameLineTable(frame), frame->currentOffset, &pair)) return -1;
  return VM_LineNumber(&pair, VM_FrameSource(frame));
}

// Records where execution stands before resuming, so that the stepping state is complete when code
// runs again. The line stays -1 when there is no frame or no line is found for its offset.
void step(int32_t kind) {
  DebugStepRequest& s = Debug_StepState();
  const VMFrame* frame = VM_CurrentFrame;
  s.line = -1;
  s.source = nullptr;
  s.depth = 0;
  if (frame != nullptr) {
    s.line = currentLine(frame);
    s.source = VM_FrameSource(frame);
    // Sums callDepth + 1 over the chain of callers: two frames with callDepth 2 and 0 give 3 + 1 =
    // 4.
    for (const VMFrame* f = frame; f != nullptr; f = f->caller) s.depth += f->callDepth + 1;
  }
  s.kind = kind;
  if (g_DebuggerServices.setPaused != nullptr) g_DebuggerServices.setPaused(false);
}

void sendInstanceUnderMouse(qbSocket* link, IBuffer* reply) {
  Debug_WriteU32(reply, NET_DEBUG_MAGIC);
  Debug_WriteU32(reply, 0);
  Debug_WriteU32(reply, 15);
  Debug_WriteU32(reply, uint32_t(Debug_InstanceUnderMouse()));
  Debug_SendReply(link, reply);
}

}  // namespace

int Debug_CurrentLine(const VMFrame* frame) { return currentLine(frame); }

uint32_t Debug_MemoryUsed(qbSocket* link) {
  const struct mallinfo2 heap = mallinfo2();
  const uint64_t own = Debug_OwnBufferBytes(link);
  // Leaves out the debugger's own buffers, and gives 0 instead of wrapping when they exceed the
  // heap's count.
  return uint32_t(heap.uordblks > own ? heap.uordblks - own : 0);
}

// Reads a length word, then that many bytes, cut to what the packet holds. The text ends at the
// first zero byte, but the position moves past all n: n = 6 over "watch" and its zero gives five
// characters and advances six.
std::string Debug_ReadString(DebugRequest& in) {
  uint32_t n = in.U32();
  if (n > in.Left()) n = in.Left();
  const char* text = reinterpret_cast<const char*>(in.data + in.pos);
  in.pos += n;
  return std::string(text, strnlen(text, n));
}

// The pointer is into the stored vector, so it holds only until that blob is erased or cleared. An
// unknown handle gives null and leaves length untouched.
const uint8_t* Debug_BreakpointBlob(uint32_t handle, uint32_t* length) {
  auto it = s_blobs.find(handle);
  if (it == s_blobs.end()) return nullptr;
  if (length != nullptr) *length = uint32_t(it->second.size());
  return it->second.data();
}

// The handle counter is not restarted, so a watch that outlives its blob does not soon match a
// newer one; its condition then fails as "Unable to evaluate".
void Debug_BreakpointBlobsClear() { s_blobs.clear(); }

void Debug_SendReply(qbSocket* link, IBuffer* reply) {
  const int32_t end = reply->m_Position;
  Debug_PatchU32(reply, 4, uint32_t(end));
  Debug_SendBytes(link, reply->m_pData, end);
}

void ProcessDebugPacket(qbSocket* link, IBuffer* commandBuffer, const uint8_t* packet, int32_t size) {
  // Sixteen bytes are the least that hold the command word at byte 12; anything shorter is dropped
  // without a reply.
  if (packet == nullptr || size < 16 || commandBuffer == nullptr) return;
  int32_t command;
  std::memcpy(&command, packet + 12, 4);
  switch (command) {
    case 1:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19: handleCommand(command, link, commandBuffer, packet, size); break;
    case 2: Debug_SendGameStructure(link, commandBuffer); break;
    case 3: Debug_SetPaused(true); break;
    case 4: Debug_SetPaused(false); break;
    case 6: {
      // A packet without the kind word steps with -1, and step still resumes the game.
      int32_t kind = -1;
      if (size >= 20) std::memcpy(&kind, packet + 16, 4);
      step(kind);
      break;
    }
    case 9: setBreakpoints(packet, size); break;
    case 14:
      if (g_DebuggerServices.restartGame != nullptr) g_DebuggerServices.restartGame();
      break;
    case 15: sendInstanceUnderMouse(link, commandBuffer); break;
    case 20: Debug_RequestQuit(); break;
    case 21: Debug_SendQBDebug(link, commandBuffer); break;
    default: g_OutputConsole->Output("ProcessDebugPacket called with unknown command %d\n", command); break;
  }
}
