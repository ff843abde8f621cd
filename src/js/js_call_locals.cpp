// Which calls of script functions need a locals object of their own: one
// made for code that can never reach it, or that only looks names up along
// the locals chain (where an empty object of its own is passed over), is
// only made, registered, unregistered and freed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "js/js_internal.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t kDesignatorInWordBit = 0x20000000u;
constexpr uint32_t kTypeInt = 2;

// Dispatch indexes of the words that change the flow (bits 24-28).
constexpr uint32_t kDispatchPush = 0;
constexpr uint32_t kDispatchPop = 5;
constexpr uint32_t kDispatchBranch = 22;  // b; bt 23, bf 24
constexpr uint32_t kDispatchBranchTrue = 23;
constexpr uint32_t kDispatchBranchFalse = 24;
constexpr uint32_t kDispatchCall = 25;
constexpr uint32_t kDispatchPushEnv = 26;  // its target: the end of the block
constexpr uint32_t kDispatchPopEnv = 27;   // back to the block's start unless it is the exit form
constexpr uint32_t kDispatchRet = 28;
constexpr uint32_t kDispatchExit = 29;

// Internal built-ins that only make, test or release values: none reads
// the running call's scope (closures, exceptions and new do, or call code).
bool valueBuiltin(int32_t id) {
  static const char* const kNames[] = {"@@This@@",     "@@Null@@",    "@@Other@@",      "@@GlobalScope@@",
                                       "@@typeof@@",   "@@delete@@",  "@@instanceof@@", "@@NewObject@@",
                                       "@@NewArray@@", "@@NewBVLArray@@", "@@NewProperty@@"};
  const char* name = nullptr;
  BuiltinFunction handler = nullptr;
  int count = 0;
  Function_GetInfo(id, &name, &handler, &count);
  if (name == nullptr) return false;
  for (const char* known : kNames) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

// What one instruction needs of the running call's locals: VM_InstrTouchesLocals,
// less what the script runtime knows reads no locals object (a property of
// an object on the stack, -9 and -10, and the global scope chain, -11, with
// the designator in the word, and the value-making internal built-ins);
// the locals chain (-12 in the word) needs only the scope it starts from.
int instrLocalsUse(const VMInstr& in) {
  if (!VM_InstrTouchesLocals(in)) return JS_LOCALS_NONE;
  const uint32_t dispatch = (in.word >> 24) & 0x1F;
  if ((dispatch == kDispatchPush || dispatch == kDispatchPop) && in.operandSize == 4 && in.operand != nullptr) {
    uint32_t reference;
    std::memcpy(&reference, in.operand, 4);
    const int32_t designator = int16_t(in.word & 0xFFFF);
    if ((reference & kDesignatorInWordBit) != 0) {
      if (designator == DESIGNATOR_OBJECT_PROPERTY || designator == DESIGNATOR_CONTAINER_KEY ||
          designator == DESIGNATOR_SCOPE_CHAIN) {
        return JS_LOCALS_NONE;
      }
      if (designator == DESIGNATOR_LOCAL_CHAIN) return JS_LOCALS_CHAIN;
    }
  }
  if (dispatch == kDispatchCall && in.type1 == kTypeInt && in.operandSize == 4 && valueBuiltin(in.arg)) {
    return JS_LOCALS_NONE;
  }
  return JS_LOCALS_OWN;
}

// Walks every instruction reachable from the start index along the flow the
// verifier follows and gives the most any of them needs; a flow that
// leaves the instructions (a target that starts none) needs its own locals.
int walkLocalsUse(const VMBuffer* buffer) {
  const int32_t count = buffer->m_instrCount;
  const int32_t start = buffer->m_startIndex;
  if (buffer->m_refusal != nullptr || start < 0 || start >= count) return JS_LOCALS_OWN;
  int use = JS_LOCALS_NONE;
  std::vector<uint8_t> seen(size_t(count), 0);
  std::vector<int32_t> pending{start};
  while (!pending.empty()) {
    int32_t i = pending.back();
    pending.pop_back();
    for (;;) {
      if (i == count) break;  // the end of the code ends the call
      if (i < 0 || i > count) return JS_LOCALS_OWN;
      if (seen[size_t(i)]) break;
      seen[size_t(i)] = 1;
      const VMInstr& in = buffer->m_instrs[i];
      const int one = instrLocalsUse(in);
      if (one == JS_LOCALS_OWN) return JS_LOCALS_OWN;
      if (one > use) use = one;
      const uint32_t dispatch = (in.word >> 24) & 0x1F;
      if (dispatch == kDispatchRet || dispatch == kDispatchExit) break;
      if (dispatch == kDispatchBranch) {
        i = in.arg;
        continue;
      }
      if (dispatch == kDispatchBranchTrue || dispatch == kDispatchBranchFalse || dispatch == kDispatchPushEnv ||
          (dispatch == kDispatchPopEnv && ((in.word >> 16) & 0xFF) != 0xF0)) {
        pending.push_back(in.arg);
      }
      ++i;
    }
  }
  return use;
}

}  // namespace

int JS_CodeLocalsUse(VMBuffer* buffer) {
  if (buffer == nullptr || !buffer->Prepared()) return JS_LOCALS_OWN;
  if (buffer->m_startLocalsUse < 0) buffer->m_startLocalsUse = int8_t(walkLocalsUse(buffer));
  return buffer->m_startLocalsUse;
}
