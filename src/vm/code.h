// Compiled code entries (CCode) over the bytecode of the game data image, the
// code chunks that bind that bytecode at load, and the prepared form the
// interpreter runs.
//
// Loading rewrites operand words in place inside the image: function
// references become function ids, variable references variable ids. Bytecode
// of the old form (header bytecode version below 15) is first translated to
// the current opcode numbering. Every offset, length and chain distance the
// chunks give is checked against the image and the CODE chunk first; a bad
// file makes the reader print a console line naming the chunk and return
// false.
#pragma once
#include <cstdint>

#include "vm/rvalue.h"

struct CInstance;
struct VMFrame;

// Handler form shared by every interpreter instruction handler: (instruction
// word, stack pointer, operand bytes, frame) -> new stack pointer.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);

// What VM_Prepare chose for one instruction. Values 0..31 are the dispatch
// index (opcode AND 0x1F) served by VM_Handlers; the rest are the prepared
// special forms.
enum VMPreparedOp : uint8_t {
  VMOP_FAST_LOCAL_STORE = 32,  // pop.v.v with designator -7
  VMOP_FAST_CONV_I_V = 33,     // conv.i.v, mode 0
  VMOP_CALL_BUILTIN = 34,      // call.i with a built-in row id
  VMOP_CALL_SCRIPT = 35,       // call.i with a script id (100000 + index)
  VMOP_CALL_GENERAL = 36,      // call.i through DoCall (script_execute, extensions, bad ids)
  VMOP_END = 37,               // the spare entry after the last whole instruction
  // Forms the instruction loop runs inline (no handler call); every one does
  // exactly what the generic handler of its dispatch index does.
  VMOP_PUSH_4 = 38,     // push .f .i .b .e, push.i: the 4 bytes of `arg`
  VMOP_PUSH_8 = 39,     // push .d .l: the 8 operand bytes
  VMOP_POPZ_4 = 40,     // popz .f .i .b
  VMOP_POPZ_8 = 41,     // popz .d .l
  VMOP_B = 42,          // b, bt, bf with a target inside the code
  VMOP_BT = 43,
  VMOP_BF = 44,
  // conv.d.v, mode 0 (how a constant becomes a value, an argument's usual
  // form): the number value.
  VMOP_CONV_D_V = 45,
  VMOP_ADD_II = 46,     // classic add/sub/mul of .i.i (32-bit wrapping)
  VMOP_SUB_II = 47,
  VMOP_MUL_II = 48,
  VMOP_ADD_DD = 49,     // ... of .d.d
  VMOP_SUB_DD = 50,
  VMOP_MUL_DD = 51,
  VMOP_ADD_VV = 52,     // ... of .v.v: numbers inline, any other kind
  VMOP_SUB_VV = 53,     //   through the generic handler
  VMOP_MUL_VV = 54,
  VMOP_SET_II = 55,     // classic set of .i.i, .d.d, .v.v (`arg`: the
  VMOP_SET_DD = 56,     //   comparison kind 1..6)
  VMOP_SET_VV = 57,
  VMOP_DUP_BYTES = 58,  // dup copy form of .d .f .i .l .b: `arg` bytes
  VMOP_DUP_PICK = 59,   // dup pick form (bit 15) of those: `arg` = depth bytes, width in operandSize's place
  VMOP_DUP_V0 = 60,     // dup.v 0: numbers inline, other kinds generic
  // push.v and pop.v.v of a local of the running frame (designator -7 in the
  // word, no index): numbers and strings in a slot of the locals' slot
  // array inline, anything else through the generic handler.
  VMOP_PUSH_LOCAL = 61,
  VMOP_POP_LOCAL = 62,
  // classic add/sub/mul and set of a .v with a .d or .i (the word's first
  // type first: .d.v has the double on top): two numbers inline, any other
  // kind through the generic handler.
  VMOP_ADD_DV = 63,
  VMOP_SUB_DV = 64,
  VMOP_MUL_DV = 65,
  VMOP_ADD_VD = 66,
  VMOP_SUB_VD = 67,
  VMOP_MUL_VD = 68,
  VMOP_ADD_IV = 69,
  VMOP_SUB_IV = 70,
  VMOP_MUL_IV = 71,
  VMOP_ADD_VI = 72,
  VMOP_SUB_VI = 73,
  VMOP_MUL_VI = 74,
  VMOP_SET_DV = 75,
  VMOP_SET_VD = 76,
  VMOP_SET_IV = 77,
  VMOP_SET_VI = 78,
  // push.v and pop.v.v of a user variable of self (designator -1 in the
  // word), other (-2) or global (-5), no index: numbers and strings in a
  // slot of the object's slot array inline, anything else (and a global
  // slot never written, whose store sets its attributes) through the
  // generic handler.
  VMOP_PUSH_SELF = 79,
  VMOP_POP_SELF = 80,
  VMOP_PUSH_OTHER = 81,
  VMOP_POP_OTHER = 82,
  VMOP_PUSH_GLOBAL = 83,
  VMOP_POP_GLOBAL = 84,
  // push.v of argumentN's built-in row (designator -1 or -6 in the word, no
  // index; `arg` is N): a number or string argument the call received
  // inline, anything else (and a declared global of that id) through the
  // generic handler.
  VMOP_PUSH_ARGUMENT = 85,
  // Loop steps over a local, on the first of four instructions that run one
  // after the other (a jump to the second, third or fourth runs those as
  // they are): push.v local.X, push.d K, add.d.v or sub.d.v, pop.v.v
  // local.Y; and push.v local.X, push.d K, set.d.v, bt or bf. A number in X
  // (and a slot for Y) runs the four inline; anything else runs the first
  // instruction's own form.
  VMOP_LOCAL_STEP = 86,
  VMOP_LOCAL_TEST = 87,
  // conv.v.i and conv.v.b, mode 0: a number or bool inline, any other kind
  // through the generic handler.
  VMOP_CONV_V_I = 88,
  VMOP_CONV_V_B = 89,
  // push.v and pop.v.v of a built-in row (x, hspeed) through self (-1 or
  // -6 in the word) or other (-2), no index, not an argumentN push: a
  // handler of their own (VM_FastHandlers) that reads or writes the row as
  // the generic variable handlers do, without decoding the operand again.
  VMOP_PUSH_ROW = 90,
  VMOP_POP_ROW = 91,
  // conv.i.d and conv.d.i, mode 0: the int widened, the double truncated as
  // the conversion truncates it.
  VMOP_CONV_I_D = 92,
  VMOP_CONV_D_I = 93,
  // push.v and pop.v.v of an element of a local array (designator -7 in the
  // word, the index on the stack): an element within the row the index
  // names, of an array the local owns, read or written inline (a write may
  // lengthen the row within its block); any other case through the
  // instruction's handler.
  VMOP_PUSH_LOCAL_ELEM = 94,
  VMOP_POP_LOCAL_ELEM = 95,
  // break chkindex: an index within 0..31999 passes inline, any other goes
  // to the handler's error.
  VMOP_CHKINDEX = 96,
  // Pairs and triples that run as one, on the first instruction (a jump to
  // a later one runs it as it is). push.i K then add.i.i, sub.i.i or
  // mul.i.i: the int below combined with K.
  VMOP_ADD_IK = 97,
  VMOP_SUB_IK = 98,
  VMOP_MUL_IK = 99,
  // push.d K then add.d.d, sub.d.d or mul.d.d: the double below with K.
  VMOP_ADD_DK = 100,
  VMOP_SUB_DK = 101,
  VMOP_MUL_DK = 102,
  // push.d K then add.d.v, sub.d.v or mul.d.v: a number value below with K
  // (any other kind runs the push as it is).
  VMOP_ADD_VK = 103,
  VMOP_SUB_VK = 104,
  VMOP_MUL_VK = 105,
  // add.v.v, sub.v.v or mul.v.v of two numbers then pop.v.v to a local with
  // a slot: the result stored straight into the local.
  VMOP_ADD_VV_LOCAL = 106,
  VMOP_SUB_VV_LOCAL = 107,
  VMOP_MUL_VV_LOCAL = 108,
  // push.v local.X then conv.v.i of a number in X: its int pushed; with
  // break chkindex after them too, an int within 0..31999 (any other runs
  // the push as it is, and the check reports it).
  VMOP_LOCAL_INT = 109,
  VMOP_LOCAL_INDEX = 110,
  // dup.i 0 then bt: the branch on the int on top, which stays there
  // (VMOP_DUP_BRANCH_FALSE: then bf).
  VMOP_DUP_BRANCH = 111,
  // push.d K, set.d.v and bt or bf: a number value on top compared with K
  // and the branch taken on the result (any other kind runs the push as it
  // is, and so does the branch that is due to pump messages).
  VMOP_TEST_VK = 112,
  // popz.v of a value that holds no record (a number, a bool, undefined):
  // dropped inline; any other through the handler, which releases it.
  VMOP_POPZ_V = 113,
  // Any other push.v: the variable read called straight (what push's
  // handler calls for a .v), without the handler's hop through the
  // constant kinds.
  VMOP_PUSH_VAR = 114,
  // Script-mode (mode 1) add, sub, mul and div of .v.v, and set.v.v of the
  // script comparisons (`arg`: the kind 7..15 but 11): two numbers inline
  // while the script operator services are installed, any other case
  // through the generic handler.
  VMOP_SCRIPT_ADD_VV = 115,
  VMOP_SCRIPT_SUB_VV = 116,
  VMOP_SCRIPT_MUL_VV = 117,
  VMOP_SCRIPT_DIV_VV = 118,
  VMOP_SCRIPT_SET_VV = 119,
  // call.v (a call of a function object): with the call code's own
  // handler installed, the function-object call it hands .v to, called
  // straight.
  VMOP_CALL_VALUE = 120,
  // Script-mode mod of .v.v: two numbers inline as the script add, any
  // other case through the generic handler.
  VMOP_SCRIPT_MOD_VV = 121,
  // A loop step followed by the loop's test of the local it stored:
  // VMOP_LOCAL_STEP's four instructions, then VMOP_LOCAL_TEST's four on the
  // same local (push.v local.Y, push.d K, set.d.v, bt or bf), on the first
  // of the eight. The test compares the number just stored; a jump to any
  // later instruction runs it as it is.
  VMOP_LOCAL_STEP_TEST = 122,
  // push.v local.X, push.d K, then add.d.v, sub.d.v or mul.d.v: the number
  // in X combined with K pushed as a number value (any other kind runs the
  // push as it is).
  VMOP_LOCAL_ADD_K = 123,
  VMOP_LOCAL_SUB_K = 124,
  VMOP_LOCAL_MUL_K = 125,
  // push.v of a user variable through the scope chain (-11, the global
  // object at the top level of script-object code), no index: the first
  // scope's slot array read inline; anything else as VMOP_PUSH_VAR.
  VMOP_PUSH_SCOPE = 126,
  // pop.v.v to -9 (the object on top, the value under it) or -12, the
  // designator in the word, no index: a number, bool or text stored
  // through the runtime's plain store when it takes it; anything else, or
  // a store it declines, through pop's own handler.
  VMOP_POP_PROPERTY = 127,
  // A two-dimensional index from two locals, on the first of nine
  // instructions: push.v local.I, conv.v.i, break chkindex, push.i K,
  // mul.i.i, push.v local.J, conv.v.i, break chkindex, add.i.i. Numbers in
  // I and J that both pass the check push int(I) * K + int(J) (32-bit
  // wrapping, as the two operators give it); anything else runs the first
  // instruction's own form, and a jump to a later one runs it as it is.
  VMOP_LOCAL_INDEX_2D = 128,
  // push.v -11.X twice, then push.v -9.Y without an index (a method and its
  // object for call.v): X read once as VMOP_PUSH_SCOPE reads it, Y as the
  // inline -9 read reads it, and the three reads' copies made as they make
  // them; anything else runs the three one by one.
  VMOP_PUSH_SCOPE_METHOD = 129,
  // An element of a local array read or written at an index the form
  // before it computes: VMOP_LOCAL_INT's two instructions (push.v local.I,
  // conv.v.i) or VMOP_LOCAL_INDEX_2D's nine, then push.v or pop.v.v
  // local.A[] in VMOP_PUSH_LOCAL_ELEM's or VMOP_POP_LOCAL_ELEM's form, on
  // the first instruction. When the index and the element pass both forms'
  // inline checks the index is never pushed; anything else runs the index
  // form alone (the element's own form follows it), and a jump to a later
  // instruction runs it as it is.
  VMOP_LOCAL_INT_PUSH_ELEM = 130,
  VMOP_LOCAL_INT_POP_ELEM = 131,
  VMOP_LOCAL_INDEX_2D_PUSH_ELEM = 132,
  VMOP_LOCAL_INDEX_2D_POP_ELEM = 133,
  // push.v local.S, then the read of VMOP_LOCAL_INT_PUSH_ELEM or
  // VMOP_LOCAL_INDEX_2D_PUSH_ELEM, then add.v.v and pop.v.v local.Y (the
  // VMOP_ADD_VV_LOCAL form): with a number in S and in the element, their
  // sum stored into Y, on the first instruction; anything else runs the
  // push of S alone.
  VMOP_LOCAL_ADD_INT_ELEM = 134,
  VMOP_LOCAL_ADD_INDEX_2D_ELEM = 135,
  // push.v self.X (other.X), push.d K, add.d.v and pop.v.v of the same
  // self.X (other.X), on the first of the four: a number in X becomes X + K
  // in place, the variable found once; anything else runs the push alone.
  VMOP_SELF_ADD_K = 136,
  VMOP_OTHER_ADD_K = 137,
  // push.v local.S, then VMOP_LOCAL_ADD_K, _SUB_K or _MUL_K (local.X with
  // K; this form with _ADD_K, the two below with the others), then add.v.v
  // and pop.v.v local.Y (the VMOP_ADD_VV_LOCAL form): with
  // numbers in S and X, S + (X op K) stored into Y, on the first
  // instruction; anything else runs the push of S alone.
  VMOP_LOCAL_ADD_LOCAL_K = 138,
  // The dup copy form of exactly 4 or 8 bytes (dup.i 0, dup.d 0, dup.i 1):
  // VMOP_DUP_BYTES without its width test.
  VMOP_DUP_4 = 139,
  VMOP_DUP_8 = 140,
  VMOP_DUP_BRANCH_FALSE = 141,
  // VMOP_LOCAL_ADD_LOCAL_K with VMOP_LOCAL_SUB_K or VMOP_LOCAL_MUL_K after
  // the push of S (VMOP_LOCAL_ADD_LOCAL_K itself: with VMOP_LOCAL_ADD_K).
  VMOP_LOCAL_ADD_LOCAL_SUB_K = 142,
  VMOP_LOCAL_ADD_LOCAL_MUL_K = 143,
  // push.s of a string table entry whose shared record exists: that record
  // with one more reference, as push's handler pushes it. An entry without
  // its record yet (its first push, an empty text, an index out of range)
  // takes the handler.
  VMOP_PUSH_TEXT = 144,
  // conv.s.v in the classic mode: the record's reference moves into a text
  // value with no flags.
  VMOP_CONV_S_V = 145,
  // push.s, then conv.s.v: the shared record as a text value, both at once;
  // anything VMOP_PUSH_TEXT hands over runs the push alone.
  VMOP_PUSH_TEXT_VALUE = 146,
  // push.v -12.X, push.d K, add.d.v (VMOP_ADD_VK's pair), pop.v.v -12.X
  // (VMOP_POP_PROPERTY): with a number in the slot the locals chain finds,
  // the runtime's chainedAddNumber adds K in place, as the four leave it;
  // anything else runs the push alone, nothing written.
  VMOP_CHAIN_ADD_K = 147,
  // push.v local.X, push.v local.X, push.v -9.Y (a method and its object
  // for call.v): X read once as push.v reads a local object, Y as the
  // inline -9 read reads it from X's object; anything else runs the first
  // push alone.
  VMOP_PUSH_LOCAL_METHOD = 148,
  // push.v argumentN (VMOP_PUSH_ARGUMENT), then VMOP_TEST_VK's three: a
  // number or bool argument compared with K where it lies and the branch
  // taken, nothing pushed; anything else, and whatever VMOP_TEST_VK would
  // hand over, runs the push alone.
  VMOP_ARG_TEST_K = 149,
  // push.v argumentN, then VMOP_ADD_VK's pair (_SUB_K, _MUL_K: theirs): a
  // number argument's sum with K pushed as one number; anything else runs
  // the push alone.
  VMOP_ARG_ADD_K = 150,
  VMOP_ARG_SUB_K = 151,
  VMOP_ARG_MUL_K = 152,
  // push.v argumentA, push.v argumentB (VMOP_PUSH_ARGUMENT both), then
  // add.v.v (sub, mul): two number arguments' result pushed as one number;
  // anything else runs the first push alone.
  VMOP_ARG_ARG_ADD = 153,
  VMOP_ARG_ARG_SUB = 154,
  VMOP_ARG_ARG_MUL = 155,
  // push.d K, then conv.d.v (VMOP_CONV_D_V): the number value K pushed at
  // once, as the conversion leaves it.
  VMOP_PUSH_D_V = 156,
  // add.v.v (sub, mul), then ret.v of VMOP_RET_V: with two numbers the
  // result goes to the return as a number in hand (it is stored where the
  // operator leaves it too); anything else runs the operator alone.
  VMOP_ADD_VV_RET = 157,
  VMOP_SUB_VV_RET = 158,
  VMOP_MUL_VV_RET = 159,
  // VMOP_PUSH_SCOPE_METHOD's three reads, then the call.v of the method
  // they push: a method with a number routine (CScriptRef::m_numberRoutine)
  // that call.v would run inline runs here without the function and its
  // object ever pushed, the arguments read where they lie; any other
  // method or call runs as VMOP_PUSH_SCOPE_METHOD (the call.v after it).
  VMOP_PUSH_SCOPE_METHOD_CALL = 160,
  // ret.v run by the call code's ret handler (VM_RetHandler), as prepare
  // found it: the loop's return of a nested call runs without testing the
  // handler and the type on every return; any other ret keeps its dispatch
  // index and its handler.
  VMOP_RET_V = 161,
  // push.v argumentN (VMOP_PUSH_ARGUMENT), then ret.v of VMOP_RET_V: a
  // number argument with no flags goes to the return as a number in hand,
  // stored where the push leaves it too; anything else runs the push alone.
  VMOP_ARG_RET = 162,
  // VMOP_ARG_TEST_K of a "less than" comparison (set.d.v lt) before bt
  // (VMOP_ARG_LT_K_BT) or bf: the comparison and the branch's sense fixed
  // at prepare time; it hands over as VMOP_ARG_TEST_K does.
  VMOP_ARG_LT_K_BT = 163,
  VMOP_ARG_LT_K_BF = 164,
  // push.v argumentA, then VMOP_ARG_ARG_ADD (_SUB, _MUL: these forms'
  // order) of arguments B and C and the mul.v.v (add, sub) it skips, then
  // add.v.v in any of its forms: three number arguments' A + (B op C)
  // pushed, or with VMOP_ADD_VV_RET as the add handed to the return as
  // that form hands its sum; anything else runs the first push alone.
  VMOP_ARG_ADD_ARG_ARG_ADD = 165,
  VMOP_ARG_ADD_ARG_ARG_SUB = 166,
  VMOP_ARG_ADD_ARG_ARG_MUL = 167,
  // VMOP_LOCAL_STEP_TEST of an add.d.v step and a "less than" test
  // (set.d.v lt) before bt, a counted loop's close: the operator, the
  // comparison and the branch's sense fixed at prepare time; it hands over
  // as VMOP_LOCAL_STEP_TEST does.
  VMOP_LOCAL_ADD_TEST_LT_BT = 168,
  VMOP_COUNT = 169,
};

// One prepared instruction, decoded once. `word` is the word as it was at
// prepare time; the live word stays in the code bytes (the debugger's data
// watches write trap words there).
struct VMInstr {
  VMHandler handler;       // from VM_Handlers or VM_FastHandlers (null while not installed)
  const uint8_t* operand;  // the bytes after the word; null without an operand
  uint32_t word;
  uint32_t offset;         // byte offset of the word in the code
  // Branches (b, bt, bf) and with-blocks (pushenv, popenv): the target's
  //   instruction index, or -1 when the target is not the start of an
  //   instruction of this code (the end of the code is index count);
  // call.i: the function id; push.i and push.e: the sign-extended low 16 bits;
  // the local forms (VMOP_PUSH_LOCAL, VMOP_POP_LOCAL, VMOP_PUSH_LOCAL_ELEM,
  //   VMOP_POP_LOCAL_ELEM, and the fused forms that start with one): the
  //   byte offset of the variable's slot in a locals slot array,
  //   16 * (id - VARIABLE_ID_BASE), the reference staying in the operand;
  // any other 4-byte operand: its value; otherwise 0.
  int32_t arg;
  uint8_t op;              // VMPreparedOp or dispatch index
  uint8_t type1, type2;    // type nibbles (bits 16-19, 20-23)
  uint8_t operandSize;     // 0, 4 or 8
};
static_assert(sizeof(VMInstr) == 32, "prepared instructions stay two to a cache line half");

class VMBuffer {
 public:
  VMBuffer(uint8_t* code, int32_t size, uint16_t localsWord, uint16_t argsWord, bool ownsCode);
  virtual ~VMBuffer();
  VMBuffer(const VMBuffer&) = delete;
  VMBuffer& operator=(const VMBuffer&) = delete;

  int32_t m_size;            // bytes of code
  uint16_t m_localsWord;     // the record's raw words at +8 and +10
  uint16_t m_argsWord;
  uint8_t* m_code;
  // Prepared by VM_Prepare: m_instrCount instructions plus the VMOP_END
  // entry; m_offsetToIndex has one entry per 4-byte word plus one, holding
  // the instruction index of each word that starts an instruction (or the
  // end entry's index past the last whole instruction) and -1 elsewhere.
  VMInstr* m_instrs = nullptr;
  int32_t* m_offsetToIndex = nullptr;
  int32_t m_instrCount = 0;
  // Offset of the end entry: the code length, or the start of a last
  // instruction whose word or operand runs past the end.
  int32_t m_endOffset = 0;
  // Largest value-stack depth in bytes below the call frame header that the
  // code reaches (every push and pop width is static), measured by
  // VM_Prepare over every path; m_depthUnbounded when some loop keeps
  // growing the stack (malformed code: the loop's stack guard stops it).
  int32_t m_maxDepth = 0;
  bool m_depthUnbounded = false;
  // Set by VM_Prepare with m_maxDepth: the bytes a call entering this code
  // without growing the stack needs between the stack block's start and the
  // arguments (the guard, the room, the call frame header, m_maxDepth and a
  // margin: VM_EnsureStackRoom's test with VM_CallRoom's bytes), or INT64_MAX
  // while no instruction starts at m_startOffset or for code without the
  // load-time proof (m_proven), so that one compare covers all three. Read
  // by the loop's direct script call, which enters only proven code (the
  // calls it enters may then trust their own code's proof).
  int64_t m_directCallBytes = INT64_MAX;
  // Set by VM_Prepare: the load-time proof (VM_Verify) passed, so every
  // call of the code finds its arguments on the running call's stack, and
  // the loop's direct script call does not test that again. Code run
  // without the proof (only tests of the loop's own mechanics run it) has
  // each call tested.
  bool m_proven = false;
  // Set by VM_Prepare when some instruction may read or write the running
  // call's locals object: a local designator or one not in the word, a
  // push.l/push.g/push.b, a call of a function object or of an internal
  // (@@) built-in, a break other than chkindex and the breakpoint, or any
  // word it does not know. A classic call of code without it needs no
  // locals object (VM_CodeNeedsLocals).
  bool m_touchesLocals = true;
  // The same question for the instructions reachable from the start alone
  // (entries share their parent's code), asked by the script runtime's call
  // path: -1 until first asked, then what they need of a call's locals
  // object (0 nothing, 1 only the scope the locals chain starts from, 2 an
  // object of their own).
  int8_t m_startLocalsUse = -1;
  bool m_ownsCode;           // code not inside the game image (received from the debugger)
  // Byte offset the entry starts at: the verifier walks every path from it.
  uint32_t m_startOffset = 0;
  // Set by VM_Prepare: the index of the instruction at m_startOffset, or -1
  // when no instruction starts there (and before the code is prepared).
  int32_t m_startIndex = -1;
  // Why VM_Prepare refused the code (MemAlloc'd), or null: every
  // instruction of refused code runs a handler that reports this and ends
  // the code.
  char* m_refusal = nullptr;           // code not inside the game image (received from the debugger)

  bool Prepared() const { return m_instrs != nullptr; }
};

using CodeNativeHandler = void (*)(CInstance* self, CInstance* other);

constexpr int32_t CODE_KIND_BYTECODE = 1;
constexpr int32_t CODE_KIND_BYTECODE_SECOND = 2;
constexpr int32_t CODE_KIND_CONSTANT = 3;

constexpr uint32_t CODE_FLAG_ARGUMENTS_OBJECT = 1;  // call of function objects
constexpr uint32_t CODE_FLAG_KEEP_LOCALS = 2;
constexpr uint32_t CODE_FLAG_NO_LOCALS = 4;

class CCode {
 public:
  // Entry for code record `index` of the CODE chunk; an index out of range
  // gives an entry without bytecode. Entries with index >= 0 join the list.
  CCode(int32_t index, bool secondForm);
  virtual ~CCode();
  CCode(const CCode&) = delete;
  CCode& operator=(const CCode&) = delete;

  CCode* m_next = nullptr;  // global list of code entries, newest first
  CCode* m_prev = nullptr;
  int32_t m_kind = CODE_KIND_BYTECODE;
  uint8_t m_constructed = 1;
  const char* m_text = "";        // source text (debug-information file), else ""
  RValue m_constant;              // value of CODE_KIND_CONSTANT entries; zero otherwise
  VMBuffer* m_code = nullptr;     // null when the index is out of range
  VMBuffer* m_lineTable = nullptr;
  const char* m_source = "";      // same text as m_text
  const char* m_name = nullptr;   // text in the image
  int32_t m_index = -1;
  uint32_t m_startOffset = 0;
  uint32_t m_localsCount = 0;
  uint32_t m_argCount = 0;        // 13 bits
  uint32_t m_flags = 0;           // 3 bits
  CodeNativeHandler m_nativeHandler = nullptr;

 private:
  bool m_listed = false;
};

// The loaded game's code chunk state.
struct CodeGameState {
  const uint8_t* image = nullptr;  // the whole data image (read and patched)
  uint32_t imageSize = 0;
  bool newForm = true;             // bytecode version 15 and up
  bool hasCode = false;            // a CODE chunk was seen and accepted
  const uint8_t* codeTable = nullptr;  // the record offsets (after the count)
  uint32_t codeCount = 0;
  uint32_t codeStart = 0, codeEnd = 0;  // file offsets of the CODE payload
  int32_t largestLocals = 0;            // from VARI; sizes the locals objects
  // Debug-information file.
  const uint8_t* debugImage = nullptr;
  uint32_t debugSize = 0;
  const uint8_t* debugLines = nullptr;   // DBGI offsets, one per code index
  uint32_t debugLineCount = 0;
  const uint8_t* debugSources = nullptr; // SCPT offsets, one per code index
  uint32_t debugSourceCount = 0;
};
extern CodeGameState g_CodeGame;

// Set by the runner before the chunks are read.
void Code_SetGame(const uint8_t* image, uint32_t imageSize, int bytecodeVersion);
// Payloads (after the tag and length) of the DBGI and SCPT chunks of the
// debug-information file, or null.
void Code_SetDebugInfo(const uint8_t* image, uint32_t size, const uint8_t* dbgi, uint32_t dbgiLength,
                       const uint8_t* scpt, uint32_t scptLength);
// Forgets the chunk state, the code-locals table and the bytecode ranges
// (the code entries themselves belong to their owners).
void Code_ResetGame();

// Chunk readers: (payload, payload length, whole image, image size); offsets
// in payloads count from the image start. CODE_SetTable is the prescan's
// part (the table and its records checked and kept); CODE_Translate calls it
// when it has not run.
bool CODE_SetTable(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool CODE_Translate(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool FUNC_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool VARI_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);

// Code record `index`, checked against the CODE chunk: its bytecode lies
// inside the chunk, its start offset inside the bytecode, its name inside the
// image. False for an index out of range or a damaged record.
struct CodeRecordInfo {
  const char* name;    // null for offset 0
  uint8_t* bytecode;
  uint32_t length;
  uint16_t localsWord;  // raw words at +8 and +10 (0 in the old form)
  uint16_t argsWord;
  uint32_t startOffset;
};
bool Code_ReadRecord(int32_t index, CodeRecordInfo* out);
// The NUL-terminated text at an image offset; null for 0 and for a text that
// does not end inside the image.
const char* Code_ImageText(uint32_t offset);

// True when the 4 bytes at p are inside one bytecode block of the CODE chunk.
bool Code_IsBytecodeWord(const void* p);
// True when p is the operand word of a variable occurrence that a VARI
// chain patched.
bool Code_IsBoundVariableOperand(const void* p);

// The global list of code entries.
CCode* Code_ListHead();
int32_t Code_ListCount();

// The code-locals table read from FUNC: per code record name, its locals by slot.
struct CodeLocals {
  char* codeName;
  int32_t count;
  char** names;
};
int32_t CodeLocals_Count();
const CodeLocals* CodeLocals_At(int32_t index);
const CodeLocals* CodeLocals_Find(const char* codeName);

// Operand bytes of a type nibble: 8 for .d and .l, 4 for .f .i .b .v .s .ds, else 0.
inline uint32_t VM_OperandSize(uint32_t type) {
  switch (type & 0xF) {
    case 0:
    case 3:
      return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
      return 4;
    default:
      return 0;
  }
}

// Old-form opcode translation of one instruction word.
uint32_t Code_TranslateOldWord(uint32_t word);

// The interpreter's handler tables, filled by the interpreter at start-up.
extern VMHandler VM_Handlers[32];
struct VMFastHandlerTable {
  VMHandler localStore;
  VMHandler convIntToValue;
  VMHandler callBuiltin;
  VMHandler callScript;
  VMHandler doCall;
  // The row forms' handlers; null leaves row accesses with the generic ones.
  VMHandler pushRow;
  VMHandler popRow;
};
extern VMFastHandlerTable VM_FastHandlers;

// Builds the prepared instructions and the offset map once; returns at once
// when the buffer is prepared. Verifies the code from m_startOffset first:
// refused code gets m_refusal and runs nothing.
void VM_Prepare(VMBuffer* buffer);

// Decodes code bytes into MemAlloc'd instructions (count whole ones plus the
// end entry; branch and with-block targets resolved to indexes in `arg`,
// every other 4-byte operand read into it) and the offset map.
void VM_Decode(const uint8_t* code, uint32_t size, VMInstr** instrs, int32_t** offsetToIndex, int32_t* count,
               int32_t* endOffset);

// Whether one decoded instruction may reach the running call's locals
// object (what m_touchesLocals gathers over a buffer).
bool VM_InstrTouchesLocals(const VMInstr& in);

// Bytes one stack entry of a type nibble takes: 8 for .d and .l, 16 for .v,
// a pointer for .s and .ds, 4 for .f .i .b and a pushed .e, else 0.
uint32_t VM_EntryBytes(uint32_t type);

// Called by VM_Prepare for every prepared instruction once its handler is
// chosen; may replace the handler (the variable access code refuses operands
// that name no variable). Null: no check.
extern void (*g_VMCheckPreparedInstr)(const VMBuffer* buffer, VMInstr* instr);
