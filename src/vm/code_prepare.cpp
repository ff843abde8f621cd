// VM_Prepare: decodes a code buffer once into prepared instructions, choosing
// one handler per instruction, resolving branch targets to instruction
// indexes and reading call targets.
#include <cstring>

#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/function_table.h"

VMHandler VM_Handlers[32] = {};
VMFastHandlerTable VM_FastHandlers = {};
void (*g_VMCheckPreparedInstr)(const VMBuffer* buffer, VMInstr* instr) = nullptr;

namespace {

constexpr uint32_t kDispatchPop = 5;
constexpr uint32_t kDispatchConv = 7;
constexpr uint32_t kDispatchBranch = 22;   // b; bt 23, bf 24
constexpr uint32_t kDispatchCall = 25;
constexpr uint32_t kDispatchPushEnv = 26;  // popenv 27
constexpr uint32_t kTypeInt = 2;
constexpr uint32_t kTypeVariable = 5;

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

int32_t signExtend23(uint32_t word) { return int32_t(word << 9) >> 9; }

// The call form for a function id. Ids of 500000 and up are extension
// functions and go to the general call, like 499999 (script_execute); so
// do ids that name no row of the function table.
uint8_t callForm(int32_t id) {
  if (id >= 0 && id < FUNCTION_SCRIPT_BASE) {
    return id < Function_Count() ? uint8_t(VMOP_CALL_BUILTIN) : uint8_t(VMOP_CALL_GENERAL);
  }
  if (id >= FUNCTION_SCRIPT_BASE && id < FUNCTION_EXTENSION_BASE && id != FUNCTION_SCRIPT_EXECUTE) {
    return VMOP_CALL_SCRIPT;
  }
  return VMOP_CALL_GENERAL;
}

VMHandler handlerFor(uint8_t op) {
  if (op < 32) return VM_Handlers[op];
  switch (op) {
    case VMOP_FAST_LOCAL_STORE:
      return VM_FastHandlers.localStore;
    case VMOP_FAST_CONV_I_V:
      return VM_FastHandlers.convIntToValue;
    case VMOP_CALL_BUILTIN:
      return VM_FastHandlers.callBuiltin;
    case VMOP_CALL_SCRIPT:
      return VM_FastHandlers.callScript;
    case VMOP_CALL_GENERAL:
      return VM_FastHandlers.doCall;
    default:
      return nullptr;
  }
}

}  // namespace

void VM_Prepare(VMBuffer* buffer) {
  if (buffer == nullptr || buffer->Prepared()) return;
  const uint8_t* code = buffer->m_code;
  const uint32_t size = buffer->m_size > 0 && code != nullptr ? uint32_t(buffer->m_size) : 0;

  // Count the whole instructions; one whose word or operand runs past the
  // end is where the code ends.
  uint32_t count = 0, end = 0;
  while (uint64_t(end) + 4 <= size) {
    uint32_t word = readU32(code + end);
    uint32_t length = 4 + ((word & 0x40000000u) ? VM_OperandSize((word >> 16) & 0xF) : 0);
    if (uint64_t(end) + length > size) break;
    end += length;
    ++count;
  }

  const uint64_t instrBytes = (uint64_t(count) + 1) * sizeof(VMInstr);
  const uint64_t mapBytes = (uint64_t(size) / 4 + 1) * sizeof(int32_t);
  if (instrBytes > 0xFFFF0000u || mapBytes > 0xFFFF0000u) OutOfMemoryHandler(instrBytes + mapBytes);
  auto* instrs = static_cast<VMInstr*>(MemAlloc(uint32_t(instrBytes), __FILE__, __LINE__, true));
  auto* map = static_cast<int32_t*>(MemAlloc(uint32_t(mapBytes), __FILE__, __LINE__, false));
  std::memset(map, 0xFF, size_t(mapBytes));  // -1: not the start of an instruction

  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    map[offset / 4] = int32_t(i);
    uint32_t word = readU32(code + offset);
    VMInstr& in = instrs[i];
    in.word = word;
    in.offset = offset;
    in.type1 = uint8_t((word >> 16) & 0xF);
    in.type2 = uint8_t((word >> 20) & 0xF);
    in.operandSize = uint8_t((word & 0x40000000u) ? VM_OperandSize(in.type1) : 0);
    in.operand = in.operandSize ? code + offset + 4 : nullptr;
    offset += 4 + in.operandSize;
  }
  map[end / 4] = int32_t(count);
  map[size / 4] = int32_t(count);
  instrs[count].offset = end;
  instrs[count].op = VMOP_END;

  for (uint32_t i = 0; i < count; ++i) {
    VMInstr& in = instrs[i];
    const uint32_t dispatch = (in.word >> 24) & 0x1F;
    uint8_t op = uint8_t(dispatch);
    in.arg = in.operandSize == 4 ? int32_t(readU32(in.operand)) : 0;
    if ((dispatch >= kDispatchBranch && dispatch <= kDispatchBranch + 2) ||
        dispatch == kDispatchPushEnv || dispatch == kDispatchPushEnv + 1) {
      int64_t target = int64_t(in.offset) + 4 * int64_t(signExtend23(in.word));
      in.arg = -1;
      if (target >= 0 && target <= int64_t(size) && target % 4 == 0) in.arg = map[target / 4];
    } else if (dispatch == kDispatchPop && in.type1 == kTypeVariable && in.type2 == kTypeVariable &&
               in.operandSize == 4 && int16_t(in.word & 0xFFFF) == -7) {
      op = VMOP_FAST_LOCAL_STORE;
    } else if (dispatch == kDispatchConv && ((in.word >> 8) & 0xF) == 0 && ((in.word >> 16) & 0xFF) == 0x52) {
      op = VMOP_FAST_CONV_I_V;
    } else if (dispatch == kDispatchCall && in.type1 == kTypeInt) {
      op = in.operandSize == 4 ? callForm(in.arg) : uint8_t(VMOP_CALL_GENERAL);
    } else if (dispatch == 4 || (dispatch == 0 && in.type1 == 0xF)) {
      in.arg = int16_t(in.word & 0xFFFF);  // push.i, push.e
    }
    in.op = op;
    in.handler = handlerFor(op);
    if (g_VMCheckPreparedInstr != nullptr) g_VMCheckPreparedInstr(buffer, &in);
  }

  buffer->m_offsetToIndex = map;
  buffer->m_instrCount = int32_t(count);
  buffer->m_endOffset = int32_t(end);
  buffer->m_instrs = instrs;
}
