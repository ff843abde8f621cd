// VM_Verify: an abstract run of a code entry over every path. The value
// stack is modelled in 4-byte slots, each tagged with the kind of entry it
// belongs to (a number of 4 or 8 bytes, a value, a string pointer, a
// with-block record) and whether it is that entry's top slot, so a consumer
// proves both the kind and the alignment of what it reads. A with-block
// record is 24 to 40 bytes at run time; it is modelled as 40 and nothing but
// popenv may touch it or reach under it.
//
// Where paths join, the state keeps the shallower depth and, counted from
// the top, the slots both paths agree on; a disagreeing slot becomes unknown
// and refuses whoever reads it. The deeper path's surplus is kept as
// `excess` so the measured depth still covers it.
#include "vm/code_verify.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "vm/code.h"

namespace {

constexpr int64_t kStackCapBytes = 16 * 1024 * 1024;
constexpr int kMaxRaises = 8;
constexpr uint32_t kPtrSlots = sizeof(void*) / 4;
constexpr uint32_t kWithSlots = 10;

enum Tag : uint8_t {
  kUnknown = 0,
  kN4,
  kN8Head,
  kN8Tail,
  kValHead,
  kValTail,
  kStrHead,
  kStrTail,
  kWithHead,
  kWithTail,
};

struct Kind {
  uint8_t head, tail;
  uint32_t slots;  // 0: the type has no entry
};
constexpr Kind kNone{kUnknown, kUnknown, 0};
constexpr Kind kNum4{kN4, kN4, 1};
constexpr Kind kNum8{kN8Head, kN8Tail, 2};
constexpr Kind kValue{kValHead, kValTail, 4};
constexpr Kind kString{kStrHead, kStrTail, kPtrSlots};
constexpr Kind kWith{kWithHead, kWithTail, kWithSlots};

Kind kindOfType(uint32_t type) {
  switch (type & 0xF) {
    case 0:
    case 3:
      return kNum8;
    case 1:
    case 2:
    case 4:
    case 15:
      return kNum4;
    case 5:
      return kValue;
    case 6:
    case 7:
      return kString;
    default:
      return kNone;
  }
}

const char* typeName(uint32_t type) {
  static const char* const kNames[16] = {"d", "f", "i", "l", "b", "v", "s", "ds",
                                         "8", "9", "10", "11", "12", "13", "14", "e"};
  return kNames[type & 0xF];
}

bool isNumber(uint8_t tag) { return tag == kN4 || tag == kN8Head || tag == kN8Tail; }

struct State {
  std::vector<uint8_t> slots;  // back() is the top of the stack
  int64_t excess = 0;          // bytes some joined path holds beyond these slots
  bool excessValues = true;    // ... and those bytes are whole values
  bool seen = false;
};

class Verifier {
 public:
  Verifier(const VMInstr* instrs, int32_t count, VMVerifyResult* out)
      : m_instrs(instrs), m_count(count), m_out(out), m_states(size_t(count) + 1), m_raises(size_t(count) + 1, 0) {}

  void Run(int32_t start) {
    m_leader[size_t(start)] = 1;
    for (int32_t i = 0; i < m_count; ++i) {
      const uint32_t dispatch = (m_instrs[i].word >> 24) & 0x1F;
      const int32_t target = m_instrs[i].arg;
      if (dispatch >= 22 && dispatch <= 27 && dispatch != 25 && target >= 0 && target <= m_count) {
        m_leader[size_t(target)] = 1;
      }
    }
    flowTo(start, State{});
    while (!m_work.empty() && m_out->ok) {
      const int32_t i = m_work.back();
      m_work.pop_back();
      m_queued[size_t(i)] = 0;
      walk(i);
    }
    if (m_out->ok && m_largest > kStackCapBytes) {
      refuseAt(0, "the stack reaches %lld bytes, over the cap of %lld", static_cast<long long>(m_largest),
               static_cast<long long>(kStackCapBytes));
    }
    m_out->maxDepth = int32_t(m_largest > kStackCapBytes ? kStackCapBytes : m_largest);
  }

 private:
  const VMInstr* m_instrs;
  int32_t m_count;
  VMVerifyResult* m_out;
  std::vector<State> m_states;
  std::vector<uint8_t> m_raises;
  std::vector<uint8_t> m_queued = std::vector<uint8_t>(m_states.size(), 0);
  std::vector<uint8_t> m_leader = std::vector<uint8_t>(m_states.size(), 0);
  std::vector<int32_t> m_work;
  int64_t m_largest = 0;
  State m_s;          // the state being walked
  int32_t m_at = 0;   // the instruction being walked

  void refuseAt(int32_t index, const char* format, ...) {
    if (!m_out->ok) return;
    m_out->ok = false;
    m_out->offset = m_instrs[index].offset;
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_out->message, sizeof m_out->message, format, args);
    va_end(args);
  }
  template <typename... A>
  bool refuse(const char* format, A... args) {
    refuseAt(m_at, format, args...);
    return false;
  }

  int64_t depthBytes(const State& s) const { return int64_t(s.slots.size()) * 4; }
  void note(const State& s) {
    const int64_t d = depthBytes(s) + s.excess;
    if (d > m_largest) m_largest = d;
  }

  // The lowest `count` slots of `slots` are whole values.
  static bool wholeValues(const std::vector<uint8_t>& slots, size_t count) {
    if (count % 4 != 0) return false;
    for (size_t g = 0; g < count; g += 4) {
      if (slots[g] != kValTail || slots[g + 1] != kValTail || slots[g + 2] != kValTail || slots[g + 3] != kValHead) {
        return false;
      }
    }
    return true;
  }

  // Joins `in` into the state at instruction `index` and queues it when
  // that state changed.
  void flowTo(int32_t index, const State& in) {
    if (!m_out->ok) return;
    if (index < 0 || index > m_count) {
      refuse("a branch leaves the code");
      return;
    }
    State& at = m_states[size_t(index)];
    bool changed = false;
    if (!at.seen) {
      at = in;
      at.seen = true;
      changed = true;
    } else {
      const size_t a = at.slots.size(), b = in.slots.size();
      const size_t n = a < b ? a : b;
      const int64_t reach = std::max(depthBytes(at) + at.excess, depthBytes(in) + in.excess);
      std::vector<uint8_t> joined(n);
      for (size_t k = 0; k < n; ++k) {
        const uint8_t x = at.slots[a - n + k], y = in.slots[b - n + k];
        joined[k] = x == y ? x : uint8_t(kUnknown);
      }
      const int64_t excess = reach - int64_t(n) * 4;
      const bool excessValues =
          at.excessValues && in.excessValues && wholeValues(at.slots, a - n) && wholeValues(in.slots, b - n);
      if (excess + int64_t(n) * 4 > depthBytes(at) + at.excess) {
        if (++m_raises[size_t(index)] > kMaxRaises) {
          m_out->unbounded = true;
          refuseAt(index, "the stack grows without bound in a loop");
          return;
        }
      }
      if (joined != at.slots || excess != at.excess || excessValues != at.excessValues) {
        at.slots.swap(joined);
        at.excess = excess;
        at.excessValues = excessValues;
        changed = true;
      }
    }
    note(at);
    if (changed && !m_queued[size_t(index)]) {
      m_queued[size_t(index)] = 1;
      m_work.push_back(index);
    }
  }

  // The entry whose top slot lies `above` slots under the top.
  bool expect(uint32_t above, Kind kind, const char* what) {
    const size_t n = m_s.slots.size();
    if (uint64_t(above) + kind.slots > n) return refuse("%s reads below the stack's base", what);
    for (uint32_t k = 0; k < above; ++k) {
      if (m_s.slots[n - 1 - k] == kWithHead || m_s.slots[n - 1 - k] == kWithTail) {
        return refuse("%s reaches under a with-block record", what);
      }
    }
    const size_t head = n - 1 - above;
    bool match = m_s.slots[head] == kind.head;
    for (uint32_t k = 1; k < kind.slots && match; ++k) match = m_s.slots[head - k] == kind.tail;
    if (!match) return refuse("%s meets an entry of another kind or width", what);
    return true;
  }
  bool pop(Kind kind, const char* what) {
    if (kind.slots == 0) return true;
    if (!expect(0, kind, what)) return false;
    m_s.slots.resize(m_s.slots.size() - kind.slots);
    return true;
  }
  void push(Kind kind) {
    for (uint32_t k = 1; k < kind.slots; ++k) m_s.slots.push_back(kind.tail);
    if (kind.slots > 0) m_s.slots.push_back(kind.head);
    note(m_s);
  }
  // `slots` slots from the top, none of them a with-block's.
  bool reachable(uint64_t slots, const char* what) {
    if (slots > m_s.slots.size()) return refuse("%s reads below the stack's base", what);
    for (uint64_t k = 0; k < slots; ++k) {
      const uint8_t t = m_s.slots[m_s.slots.size() - 1 - k];
      if (t == kWithHead || t == kWithTail) return refuse("%s reaches under a with-block record", what);
    }
    return true;
  }

  // What a variable reference takes off the stack before its value: the
  // array index and the instance when they are there, then the object of
  // designator -9 or the container and key of -10 named in the word.
  bool popReference(const VMInstr& in, const char* what) {
    const bool hasOperand = in.operandSize == 4;
    const uint32_t reference = uint32_t(in.arg);
    int32_t designator = int16_t(in.word & 0xFFFF);
    if (hasOperand) {
      if ((reference & 0x80000000u) == 0 && !pop(kNum4, what)) return false;
      if ((reference & 0x20000000u) == 0) {
        if (!pop(kNum4, what)) return false;
        designator = 0;  // an instance from the stack never pops script values
      }
    }
    if (designator == -9) return pop(kValue, what);
    if (designator == -10) return pop(kValue, what) && pop(kValue, what);
    return true;
  }

  // The result of a classic two-operand operator by the types of its left
  // and right operands; kNone when the pair has none.
  static Kind classicResult(uint32_t dispatch, uint32_t left, uint32_t right) {
    auto number = [](uint32_t t) { return t == 0 || t == 2 || t == 3; };
    const bool addMul = dispatch == 12 || dispatch == 8;
    const bool andOr = dispatch == 14 || dispatch == 15;
    const bool bitwise = andOr || dispatch == 16 || dispatch == 19 || dispatch == 20;
    if ((left == 5 && (number(right) || right == 5)) || (right == 5 && number(left))) return kValue;
    if (addMul && ((left == 5 && right == 6) || (left == 6 && right == 5))) return kValue;
    if (andOr && ((left == 5 && right == 4) || (left == 4 && right == 5))) return kValue;
    if (left == 2 && right == 2) return kNum4;
    if (bitwise && left == 4 && right == 4) return kNum4;
    if (addMul && left == 6 && right == 6) return kString;
    if (number(left) && number(right)) return kNum8;
    return kNone;
  }

  static bool classicOperator(uint32_t dispatch, uint32_t word) {
    const uint32_t m = (word >> 8) & 0xF;
    switch (dispatch) {
      case 12:
      case 17:
      case 18:
        return m != 1 && m != 2;
      case 13:
      case 8:
      case 9:
      case 11:
        return m != 1;
      case 10:
        return true;
      default:
        return m == 0;
    }
  }

  // The code ends here: what stays on top is the entry's result, read as a
  // whole value, so it must be one unless nothing is left.
  bool ending(const char* what) {
    if (m_s.slots.empty() && (m_s.excess == 0 || m_s.excessValues)) return true;
    const size_t n = m_s.slots.size();
    bool value = n >= 4 && m_s.slots[n - 1] == kValHead;
    for (size_t k = 2; k <= 4 && value; ++k) value = m_s.slots[n - k] == kValTail;
    if (!value) return refuse("%s leaves something other than a value on top of the stack", what);
    return true;
  }

  bool dup(const VMInstr& in) {
    const uint32_t type = (in.word >> 16) & 0xFF;
    const uint32_t low = in.word & 0xFFFF;
    if ((low & 0x7F00) != 0) {  // swap form
      if (type != 5) return true;
      const uint32_t a = low & 0xF, b = (low >> 4) & 0xF;
      for (uint32_t k = 0; k < a + b; ++k) {
        if (!expect(4 * k, kValue, "dup")) return false;
      }
      return true;
    }
    if (type > 6) return true;
    const Kind kind = kindOfType(type);
    if (kind.slots == 0) return true;
    const uint32_t n = low & 0x7FFF;
    const uint64_t reach = uint64_t(kind.slots) * (n + 1);
    if (!reachable(reach, "dup")) return false;
    const size_t size = m_s.slots.size();
    const bool number = kind.head == kN4 || kind.head == kN8Head;
    auto check = [&](uint64_t from, uint64_t slots) {
      for (uint64_t k = 0; k < slots; k += number ? 1 : kind.slots) {
        if (number ? !isNumber(m_s.slots[size - 1 - from - k]) : !expect(uint32_t(from + k), kind, "dup")) {
          return number ? refuse("dup meets an entry of another kind or width") : false;
        }
      }
      return true;
    };
    const uint64_t from = (low & 0x8000) ? uint64_t(kind.slots) * n : 0;
    const uint64_t copied = (low & 0x8000) ? kind.slots : reach;
    if (!check(from, copied)) return false;
    std::vector<uint8_t> copy(m_s.slots.end() - int64_t(from + copied), m_s.slots.end() - int64_t(from));
    m_s.slots.insert(m_s.slots.end(), copy.begin(), copy.end());
    note(m_s);
    return true;
  }

  // pop.e: the rotation. The top entry of the second type moves under the
  // k bytes below it, then m bytes leave the stack (or, negative, the
  // stack grows by bytes nobody wrote).
  bool rotate(const VMInstr& in) {
    const uint32_t type = in.type2;
    uint32_t size = 0;
    if (type == 5) size = 4;
    else if (type == 0 || type == 3) size = 2;
    else if (type == 2 || type == 1 || type == 4 || type == 6) size = 1;
    const int32_t k = int32_t(int8_t(in.word & 0xFF));
    const int32_t m = int32_t(int8_t((in.word >> 8) & 0xFF));
    if (k < 0) return false;  // refused at run time: the code ends
    if (!reachable(uint64_t(k) + size, "pop.e") || (m > 0 && !reachable(uint64_t(m), "pop.e"))) return false;
    const size_t n = m_s.slots.size();
    std::vector<uint8_t> top(m_s.slots.end() - int64_t(k + size), m_s.slots.end());
    // top[] is bottom-first; memory slot j (0 = the top) is top[len - 1 - j].
    const size_t len = top.size();
    std::vector<uint8_t> out(len);
    for (size_t j = 0; j < len; ++j) {
      const size_t from = j < size_t(k) ? j + size : j - size_t(k);
      out[len - 1 - j] = top[len - 1 - from];
    }
    std::copy(out.begin(), out.end(), m_s.slots.begin() + int64_t(n - len));
    if (m > 0) m_s.slots.resize(n - size_t(m));
    for (int32_t j = 0; j < -m; ++j) m_s.slots.push_back(kUnknown);
    note(m_s);
    return true;
  }

  // pop.v.T and pop.i.T: the store. False also when the code ends here.
  bool store(const VMInstr& in) {
    const uint32_t first = in.type1, second = in.type2;
    if (first == 15) return rotate(in);
    if (first != 2 && first != 5) return false;  // refused at run time
    Kind value = kNone;
    switch (second) {
      case 0:
      case 3:
        value = kNum8;
        break;
      case 2:
      case 4:
        value = kNum4;
        break;
      case 6:
        value = kString;
        break;
      case 5:
        value = kValue;
        break;
      case 8:
        if (first != 5) return false;
        if (!popReference(in, "pop")) return false;
        push(kValue);  // delete: the result
        return true;
      case 9:
        break;
      default:
        return false;
    }
    if (first == 5) return popReference(in, "pop") && pop(value, "pop");
    return pop(value, "pop") && popReference(in, "pop");
  }

  // The dispatch indexes and opcodes the instruction set defines.
  bool known(uint32_t opcode) {
    switch (opcode) {
      case 0x05: case 0x45: case 0x80: case 0x84: case 0x86: case 0x99: case 0xD9:
      case 0x9C: case 0x9D: case 0x9E: case 0x9F: case 0xB6: case 0xB7: case 0xB8:
      case 0xBA: case 0xBB: case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xFF:
        return true;
      default:
        return opcode >= 0x07 && opcode <= 0x15;
    }
  }

  // Walks straight on from instruction `index` until control leaves the
  // line or reaches an instruction with a state of its own.
  void walk(int32_t index) {
    m_s = m_states[size_t(index)];
    for (m_at = index;; ++m_at) {
      if (m_at != index && m_leader[size_t(m_at)]) {
        flowTo(m_at, m_s);
        return;
      }
      if (m_at >= m_count) {
        ending("the end of the code");
        return;
      }
      if (!step(m_instrs[m_at]) || !m_out->ok) return;
    }
  }

  // One instruction on m_s; false when control does not go on to the next
  // (successors already joined), or on a refusal.
  bool step(const VMInstr& in) {
    const uint32_t word = in.word, opcode = word >> 24, dispatch = opcode & 0x1F;
    const uint32_t t1 = in.type1, t2 = in.type2;
    if (!known(opcode)) return refuse("unknown opcode 0x%02X", opcode);
    switch (dispatch) {
      case 0:
        if (t1 == 5 || opcode == 0x80) {
          if (t1 != 5) return refuse("pushv of type .%s", typeName(t1));
          if (!popReference(in, "push.v")) return false;
          push(kValue);
          return true;
        }
        if (VM_OperandSize(t1) > 0 && in.operandSize == 0) return refuse("push.%s without its operand", typeName(t1));
        push(kindOfType(t1));
        return true;
      case 1:
      case 2:
      case 3:
        if (in.operandSize != 4) return refuse("variable push without its operand");
        push(kValue);
        return true;
      case 4:
        push(kNum4);
        return true;
      case 5:
        return store(in);  // false: refused, or the pop ends the code at run time
      case 6:
        return dup(in);
      case 7: {
        const uint32_t m = (word >> 8) & 0xF;
        if (!pop(kindOfType(t1), "conv")) return false;
        push((m & 1) ? kNum4 : (m & 3) == 2 ? kValue : kindOfType(t2));
        return true;
      }
      case 17:
      case 18:
        if (classicOperator(dispatch, word)) {
          const Kind k = kindOfType(t1);
          return k.slots == 0 || expect(0, k, "neg/not");
        }
        if (!pop(kindOfType(t1), "neg/not")) return false;
        push(dispatch == 18 && ((word >> 8) & 0xF) == 1 ? kNum4 : kValue);
        return true;
      case 21:
        if (!pop(kindOfType(t1), "set") || !pop(kindOfType(t2), "set")) return false;
        push(kNum4);
        return true;
      case 22:
        flowTo(in.arg, m_s);
        return false;
      case 23:
      case 24:
        if (!pop(kNum4, "bt/bf")) return false;
        flowTo(in.arg, m_s);
        return true;
      case 25: {
        const uint32_t argc = word & 0xFFFF;
        if (t1 == 2 && in.operandSize != 4) return refuse("call.i without its function");
        if (t1 != 2 && t1 != 5) return refuse("call of type .%s", typeName(t1));
        if (t1 == 5 && (!pop(kValue, "call.v") || !pop(kValue, "call.v"))) return false;
        if (!reachable(uint64_t(argc) * 4, "call")) return false;
        for (uint32_t k = 0; k < argc; ++k) {
          if (!pop(kValue, "call")) return false;
        }
        push(kValue);
        return true;
      }
      case 26:
        if (!pop((word & 0x800000u) ? kValue : kNum4, "pushenv")) return false;
        push(kWith);
        flowTo(in.arg, m_s);
        return true;
      case 27: {
        if (!expect(0, kWith, "popenv")) return false;
        if (((word >> 16) & 0xFF) != 0xF0) flowTo(in.arg, m_s);
        m_s.slots.resize(m_s.slots.size() - kWithSlots);
        return true;
      }
      case 28:
        if (t1 == 5 && !expect(0, kValue, "ret")) return false;
        ending("ret");
        return false;
      case 29:
        ending("exit");
        return false;
      case 30:
      case 31:
        if (opcode == 0xFF) return (word & 0xFFFF) != 0xFFFF || expect(0, kNum4, "chkindex");
        return t1 > 6 || pop(kindOfType(t1), "popz");
      default:  // the two-operand operators
        if (!pop(kindOfType(t1), "operator") || !pop(kindOfType(t2), "operator")) return false;
        if (classicOperator(dispatch, word)) {
          const Kind result = classicResult(dispatch, t2, t1);
          if (result.slots == 0) return refuse("operator of types .%s.%s has no result", typeName(t1), typeName(t2));
          push(result);
        } else {
          push(kValue);
        }
        return true;
    }
  }
};

}  // namespace

VMVerifyResult VM_Verify(const VMInstr* instrs, int32_t count, const int32_t* offsetToIndex, uint32_t size,
                         uint32_t startOffset) {
  VMVerifyResult out;
  if (count <= 0) return out;
  int32_t start = -1;
  if (startOffset <= size && startOffset % 4 == 0) start = offsetToIndex[startOffset / 4];
  if (start < 0) {
    out.ok = false;
    out.offset = startOffset;
    std::snprintf(out.message, sizeof out.message, "the start is not an instruction");
    return out;
  }
  Verifier v(instrs, count, &out);
  v.Run(start);
  return out;
}

bool Code_VerifyRecord(int32_t index, char* text, size_t textSize) {
  CodeRecordInfo info;
  if (!Code_ReadRecord(index, &info)) return true;  // the table check reports damaged records
  VMInstr* instrs = nullptr;
  int32_t* map = nullptr;
  int32_t count = 0, end = 0;
  VM_Decode(info.bytecode, info.length, &instrs, &map, &count, &end);
  const VMVerifyResult r = VM_Verify(instrs, count, map, info.length, info.startOffset);
  MemFree(instrs);
  MemFree(map);
  if (r.ok || !VM_VerifyEnforced) return true;
  std::snprintf(text, textSize, "code entry %s: %s at offset %u", info.name != nullptr ? info.name : "<unnamed>",
                r.message, r.offset);
  return false;
}
