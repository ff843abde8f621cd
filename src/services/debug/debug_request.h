// What the command readers share: the little-endian reader over a request
// packet, and the readers and writers of the inspection commands.
//
// Every count and length in a request is the peer's: it is bounded by the
// bytes the packet still holds before anything loops or allocates on it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

class IBuffer;
class qbSocket;
struct RValue;
struct VMFrame;

// Past its end every read gives 0 and the reader is marked short.
struct DebugRequest {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos = 0;
  bool truncated = false;

  uint32_t Left() const { return pos < size ? size - pos : 0; }
  bool Take(void* out, uint32_t n) {
    if (Left() < n) {
      pos = size;
      truncated = true;
      std::memset(out, 0, n);
      return false;
    }
    std::memcpy(out, data + pos, n);
    pos += n;
    return true;
  }
  uint32_t U32() {
    uint32_t v;
    Take(&v, 4);
    return v;
  }
  int32_t S32() { return int32_t(U32()); }
  uint64_t U64() {
    uint64_t v;
    Take(&v, 8);
    return v;
  }
  double F64() {
    double v;
    Take(&v, 8);
    return v;
  }
  // How many entries of `bytes` each the rest of the request can hold, at
  // most `wanted`.
  uint32_t Fit(uint32_t wanted, uint32_t bytes) const { return wanted < Left() / bytes ? wanted : Left() / bytes; }
};

// A u32 count written as 0 now and patched once it is known.
struct DebugPatchedCount {
  IBuffer* reply;
  int32_t at;
  uint32_t n = 0;
  explicit DebugPatchedCount(IBuffer* r);
  ~DebugPatchedCount();
};

// An IDE string: u32 n, then n bytes that include the NUL (a missing NUL is
// tolerated; the text ends at the first NUL). A length past the packet
// takes what is left.
std::string Debug_ReadString(DebugRequest& in);

// The heap figure of the status and paused-state replies.
uint32_t Debug_MemoryUsed(qbSocket* link);

// Command readers (request at in's position, reply appended).
void Debug_ReadInstances(IBuffer* reply, DebugRequest& in);      // 7
void Debug_ReadObjects(IBuffer* reply, DebugRequest& in);        // 8
void Debug_ReadWatches(IBuffer* reply, DebugRequest& in);        // 10
void Debug_ReadPausedState(IBuffer* reply, DebugRequest& in, qbSocket* link);  // 11
void Debug_ReadArrays(IBuffer* reply, DebugRequest& in);         // 12
void Debug_ReadDataStructures(IBuffer* reply, DebugRequest& in); // 13
void Debug_ReadBuffers(IBuffer* reply, DebugRequest& in);        // 16
void Debug_ReadDsWrite(IBuffer* reply, DebugRequest& in);        // 17
void Debug_ReadPixels(IBuffer* reply, DebugRequest& in);         // 18

// One code blob read from the request, linked and evaluated in the paused
// context; false (result "Unable to evaluate") when it could not be linked
// or its evaluation raised an error.
bool Debug_EvaluateBlob(DebugRequest& in, RValue* result);
// The interpreter's hooks: a breakpoint's stored condition, and the string
// table of the blob being evaluated.
bool Debug_EvaluateStoredBlob(uint32_t handle, uint32_t length, RValue* result);
class VMBuffer;
bool Debug_BlobString(const VMBuffer* blob, uint32_t index, const char** text);

// The data-structure writers of command 17 (true when the write was made).
bool Debug_SetListValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetMapValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetStackValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetQueueValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetPriorityValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetGridValue(int32_t index, int32_t x, int32_t y, const RValue* value);
