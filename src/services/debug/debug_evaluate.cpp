// Compiled expressions sent by the debugger: watches (command 10) and the
// conditions of breakpoints. A blob's code is copied into a fresh block,
// linked (variable and function ids, pushes of its own strings) and run in
// the paused frame's context with errors kept quiet: a failure gives the
// string "Unable to evaluate".
//
// Every offset in a blob is the peer's: a word it names outside the code
// refuses the blob, which then fails as an evaluation would.
#include <cstring>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "services/debug/debug_request.h"
#include "services/debug/debugger.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "world/instance.h"

namespace {

constexpr uint32_t kPushDebugString = 0xC0070000u;
constexpr const char* kFailed = "Unable to evaluate";

struct CodeBlob {
  std::string name;
  uint8_t* code = nullptr;  // MemAlloc'd copy; owned until a VMBuffer takes it
  uint32_t length = 0;
  std::vector<std::string> strings;
  bool linked = true;

  ~CodeBlob() { MemFree(code); }
};

// The blob being evaluated, for push.ds; evaluations may nest (a watch that
// calls code with a conditional breakpoint), each restores the one before.
struct CurrentBlob {
  const VMBuffer* buffer = nullptr;
  const std::vector<std::string>* strings = nullptr;
};
CurrentBlob s_current;

bool patchWord(CodeBlob& blob, uint64_t at, uint32_t keepMask, uint32_t value) {
  if (at + 4 > blob.length) return false;
  uint32_t word;
  std::memcpy(&word, blob.code + at, 4);
  word = (word & keepMask) | (value & ~keepMask);
  std::memcpy(blob.code + at, &word, 4);
  return true;
}

// Reads every part even after a bad offset, so that the request's next
// entry starts where it should.
void readBlob(DebugRequest& in, CodeBlob* blob) {
  blob->name = Debug_ReadString(in);
  uint32_t length = in.U32();
  if (length > in.Left()) {
    length = in.Left();
    blob->linked = false;
  }
  blob->length = length;
  blob->code = static_cast<uint8_t*>(MemAlloc(length > 0 ? length : 4, __FILE__, __LINE__, true));
  if (length > 0) std::memcpy(blob->code, in.data + in.pos, length);
  in.pos += length;

  const uint32_t vars = in.Fit(in.U32(), 8);
  for (uint32_t i = 0; i < vars && !in.truncated; ++i) {
    const std::string name = Debug_ReadString(in);
    const uint32_t uses = in.Fit(in.U32(), 8);
    for (uint32_t k = 0; k < uses; ++k) {
      const int32_t scope = in.S32();
      const uint32_t offset = in.U32();
      const int32_t id = Variable_FindByName(name.c_str(), scope);
      if (!patchWord(*blob, uint64_t(offset) + 4, 0xF0000000u, uint32_t(id))) blob->linked = false;
    }
  }
  const uint32_t funcs = in.Fit(in.U32(), 8);
  for (uint32_t i = 0; i < funcs && !in.truncated; ++i) {
    const std::string name = Debug_ReadString(in);
    const uint32_t uses = in.Fit(in.U32(), 4);
    int index = -1;
    if (!Function_Find(name.c_str(), &index)) index = -1;
    for (uint32_t k = 0; k < uses; ++k) {
      if (!patchWord(*blob, uint64_t(in.U32()) + 4, 0, uint32_t(index))) blob->linked = false;
    }
  }
  const uint32_t strings = in.Fit(in.U32(), 4);
  for (uint32_t i = 0; i < strings && !in.truncated; ++i) blob->strings.push_back(Debug_ReadString(in));
  const uint32_t markers = in.Fit(in.U32(), 4);
  for (uint32_t i = 0; i < markers; ++i) {
    const uint32_t offset = in.U32();
    if (offset < 4 || !patchWord(*blob, uint64_t(offset) - 4, 0, kPushDebugString)) blob->linked = false;
  }
  if (in.truncated) blob->linked = false;
}

void setFailed(RValue* out) {
  RValue_Free(out);
  RValue_InitString(out, kFailed);
}

// Runs the linked blob with self, other and locals of the paused frame (an
// instance of no object at 0,0 and fresh locals when there is none).
bool evaluateCode(CodeBlob& blob, RValue* out) {
  RValue_InitUnset(out);
  if (!blob.linked) {
    setFailed(out);
    return false;
  }
  CCode code(-1, true);
  code.m_code = new VMBuffer(blob.code, int32_t(blob.length), 0, 0, true);
  blob.code = nullptr;
  code.m_name = "watch";

  VMFrame* paused = VM_CurrentFrame;
  CInstance* dummy = nullptr;
  CInstance* self = paused != nullptr ? paused->self : nullptr;
  CInstance* other = paused != nullptr ? paused->other : nullptr;
  if (paused == nullptr) {
    dummy = new CInstance(0, 0, 0, -1, false);
    self = other = dummy;
  }
  QBObjectBase* locals = paused != nullptr ? paused->locals : nullptr;

  DebugStepRequest& step = Debug_StepState();
  const int32_t savedStep = step.kind;
  step.kind = -1;
  const bool savedWatch = g_ErrorSettings.watchEvaluating;
  const bool savedError = g_ErrorState.runtimeError;
  g_ErrorSettings.watchEvaluating = true;
  g_ErrorState.runtimeError = false;
  const CurrentBlob savedBlob = s_current;
  s_current = {code.m_code, &blob.strings};
  VM_CurrentFrame = nullptr;

  VM_ExecuteCode(&code, self, other, out, locals, 0, nullptr, nullptr, 0);

  VM_CurrentFrame = paused;
  s_current = savedBlob;
  step.kind = savedStep;
  const bool failed = g_ErrorState.runtimeError;
  g_ErrorState.runtimeError = savedError;
  g_ErrorSettings.watchEvaluating = savedWatch;
  delete dummy;
  if (failed) setFailed(out);
  return !failed;
}

}  // namespace

bool Debug_EvaluateBlob(DebugRequest& in, RValue* result) {
  CodeBlob blob;
  readBlob(in, &blob);
  return evaluateCode(blob, result);
}

bool Debug_EvaluateStoredBlob(uint32_t handle, uint32_t length, RValue* result) {
  uint32_t stored = 0;
  const uint8_t* bytes = Debug_BreakpointBlob(handle, &stored);
  if (bytes == nullptr) {
    RValue_InitString(result, kFailed);
    return false;
  }
  DebugRequest in{bytes, length < stored ? length : stored};
  return Debug_EvaluateBlob(in, result);
}

bool Debug_BlobString(const VMBuffer* blob, uint32_t index, const char** text) {
  if (blob == nullptr || blob != s_current.buffer || s_current.strings == nullptr ||
      index >= s_current.strings->size()) {
    return false;
  }
  const std::string& s = (*s_current.strings)[index];
  *text = s.empty() ? nullptr : s.c_str();
  return true;
}

void Debug_ReadWatches(IBuffer* reply, DebugRequest& in) {
  const uint32_t n = in.U32();
  // A watch takes its id and the blob's six words at least.
  for (uint32_t i = 0; i < n && in.Left() >= 28; ++i) {
    const uint32_t id = in.U32();
    RValue value;
    Debug_EvaluateBlob(in, &value);
    Debug_WriteU32(reply, id);
    Debug_WriteRValue(&value, reply);
    RValue_Free(&value);
  }
}
