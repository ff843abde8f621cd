// The duplication instruction (dup): copies of the top entries, a copy of
// one entry further down, or (swap form) two blocks of values exchanged.
#include <algorithm>
#include <cstddef>

#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"

using namespace vmops;

namespace {

// One entry copied from src to dst: values by the copy rule, strings as new
// records holding a copy of the text, numbers byte for byte.
void copyEntry(uint32_t type, uint8_t* dst, const uint8_t* src, uint32_t width) {
  if (type == T_V) {
    RValue from, copy;
    std::memcpy(static_cast<void*>(&from), src, sizeof from);
    RValue_Copy(&copy, &from);
    StoreValue(dst, copy);
  } else if (type == T_S) {
    const RefString* s = Load<RefString*>(src);
    Store(dst, s != nullptr ? RefString_Create(s->m_text) : static_cast<RefString*>(nullptr));
  } else {
    std::memcpy(dst, src, width);
  }
}

// Swap form on values: the top `b` entries and the `a` entries under them
// change places; array records owned by a moved entry follow it.
void swapValues(uint8_t* sp, uint32_t a, uint32_t b) {
  std::rotate(sp, sp + 16 * b, sp + 16 * (a + b));
  for (uint32_t j = 0; j < a + b; ++j) {
    uint8_t* now = sp + 16 * j;
    const uint8_t* before = sp + 16 * (j < a ? b + j : j - a);
    RValue v;
    std::memcpy(static_cast<void*>(&v), now, sizeof v);
    if (RValue_Kind(&v) == VALUE_ARRAY && v.pRefArray != nullptr &&
        v.pRefArray->m_owner == reinterpret_cast<const RValue*>(before)) {
      v.pRefArray->m_owner = reinterpret_cast<RValue*>(now);
    }
  }
}

}  // namespace

uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  const uint32_t type = (word >> 16) & 0xFF;  // one type byte
  const uint32_t low = word & 0xFFFF;
  // Bit 15 belongs to the copy form (pick one entry), so the swap form is
  // told by bits 8-14.
  if ((low & 0x7F00) == 0) {
    const uint32_t width = type <= T_S ? EntryBytes(type) : 0;
    if (width == 0) return sp;
    const uint32_t n = low & 0x7FFF;
    const bool pick = (low & 0x8000) != 0;
    const uint32_t count = pick ? 1 : n + 1;
    // The entries read must be on this call's stack, and the copies must fit
    // the block: the count comes from the bytecode.
    const uint64_t reach = uint64_t(width) * (n + 1);
    const ptrdiff_t above = frame->callFrame - sp, below = sp - frame->stackBlock;
    if (above < 0 || uint64_t(above) < reach) {
      VMError(frame, "DoDup :: %u entries are not on the stack", n + 1);
      EndCode(frame);
      return sp;
    }
    if (below < 0 || uint64_t(below) < uint64_t(width) * count) {
      VMError(frame, "DoDup :: no room on the stack for %u entries", count);
      EndCode(frame);
      return sp;
    }
    const uint8_t* from = pick ? sp + uint64_t(width) * n : sp;
    uint8_t* to = sp - uint64_t(width) * count;
    for (uint32_t k = 0; k < count; ++k) copyEntry(type, to + k * width, from + k * width, width);
    return to;
  }
  if (type == T_V) {
    const uint32_t a = low & 0xF, b = (low >> 4) & 0xF;
    const ptrdiff_t above = frame->callFrame - sp;
    if (above < 0 || uint64_t(above) < 16ull * (a + b)) {
      VMError(frame, "DoDup :: %u entries are not on the stack", a + b);
      EndCode(frame);
      return sp;
    }
    swapValues(sp, a, b);
  } else if (type <= T_S) {
    Error_Runtime("Argument type %d currently unhandled by DoDup swap mode", int(type));
  }
  return sp;
}
