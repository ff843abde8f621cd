// The prepared form against the bytecode it was decoded from, instruction by
// instruction: every code entry of every game in tests/games and of random
// programs from the assembler is prepared with the real variable binding,
// and each prepared instruction must carry its word, types, operand and
// position, a branch target that is the instruction at the word's offset,
// and a form that the word allows (the variable forms exactly where their
// operand qualifies). Then the variable forms at run time: each program runs
// once as prepared and once with every inline form sent to its handler, on
// instances with and without a slot array, and both runs must leave the
// same value, console and variables.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "gamepack/source.h"
#include "vm/argument_variables.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/world_interface.h"
#include "vm/variable_binding.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"

using gamepack::Bytes;

namespace {

const std::string kGamesDir = std::string(QB_SOURCE_DIR) + "/tests/games";

constexpr uint32_t kIdMask = 0x0FFFFFFFu;
constexpr uint32_t kDesignatorInWordBit = 0x20000000u;
constexpr uint32_t kInstanceOffsetBit = 0x40000000u;
constexpr uint32_t kNoIndexBit = 0x80000000u;

uint32_t u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// What the word says of a variable operand.
struct Operand {
  bool plain = false;  // designator in the word, no index, no instance offset
  uint32_t id = 0;
  int32_t designator = 0;
};

Operand operandOf(const VMInstr& in) {
  Operand o;
  if (in.operandSize != 4) return o;
  const uint32_t r = u32(in.operand);
  o.plain = (r & kNoIndexBit) != 0 && (r & kDesignatorInWordBit) != 0 && (r & kInstanceOffsetBit) == 0;
  o.id = r & kIdMask;
  o.designator = int16_t(in.word & 0xFFFF);
  return o;
}

bool userId(uint32_t id) { return id >= uint32_t(VARIABLE_ID_BASE) && id != kIdMask; }

// argumentN's number when the id is that row's, from the row's name.
int argumentNumber(uint32_t id) {
  const BuiltinVariableEntry* row = BuiltinVariable_Row(int32_t(id));
  if (row == nullptr || std::strncmp(row->name, "argument", 8) != 0) return -1;
  const char* digits = row->name + 8;
  if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) return -1;
  return std::atoi(digits);
}

// The variable form a push.v or pop.v.v must take, or -1 when it must stay
// with its handler.
int variableForm(const VMInstr& in) {
  const uint32_t dispatch = (in.word >> 24) & 0x1F;
  const bool push = (in.word >> 24) == 0xC0 && in.type1 == 5;
  const bool pop = dispatch == 5 && in.type1 == 5 && in.type2 == 5;
  const Operand o = operandOf(in);
  if ((!push && !pop) || !o.plain) return -1;
  if (userId(o.id)) {
    switch (o.designator) {
      case -1: return push ? VMOP_PUSH_SELF : VMOP_POP_SELF;
      case -2: return push ? VMOP_PUSH_OTHER : VMOP_POP_OTHER;
      case -5: return push ? VMOP_PUSH_GLOBAL : VMOP_POP_GLOBAL;
      case -7: return push ? VMOP_PUSH_LOCAL : VMOP_POP_LOCAL;
      case -11: return push ? VMOP_PUSH_SCOPE : -1;  // a scope-chain read; its stores stay generic
      case -9:
      case -12: return pop ? VMOP_POP_PROPERTY : -1;  // property and closure-variable stores
      default: return -1;
    }
  }
  if (push && (o.designator == -1 || o.designator == -6) && argumentNumber(o.id) >= 0) return VMOP_PUSH_ARGUMENT;
  // Any other built-in row through self (-1, -6) or other (-2).
  if (o.id < uint32_t(BUILTIN_VARIABLE_ID_LIMIT) && (o.designator == -1 || o.designator == -6 || o.designator == -2)) {
    return push ? VMOP_PUSH_ROW : VMOP_POP_ROW;
  }
  return -1;
}

bool rowForm(int op) { return op == VMOP_PUSH_ROW || op == VMOP_POP_ROW; }

// The element form a push.v or pop.v.v of local.a[] must take (designator
// -7 in the word, the index on the stack, no instance offset), or -1.
int elementForm(const VMInstr& in) {
  const uint32_t dispatch = (in.word >> 24) & 0x1F;
  const bool push = (in.word >> 24) == 0xC0 && in.type1 == 5;
  const bool pop = dispatch == 5 && in.type1 == 5 && in.type2 == 5;
  if ((!push && !pop) || in.operandSize != 4) return -1;
  const uint32_t r = u32(in.operand);
  const bool shape = (r & kNoIndexBit) == 0 && (r & kDesignatorInWordBit) != 0 && (r & kInstanceOffsetBit) == 0;
  if (!shape || int16_t(in.word & 0xFFFF) != -7 || !userId(r & kIdMask)) return -1;
  return push ? VMOP_PUSH_LOCAL_ELEM : VMOP_POP_LOCAL_ELEM;
}
bool elementOp(int op) { return op == VMOP_PUSH_LOCAL_ELEM || op == VMOP_POP_LOCAL_ELEM; }

// An instruction that plainly names the call's locals: a local or
// local-or-self designator in the word, a variable whose instance is on the
// stack, or push_l. Code holding one must be marked as touching locals.
bool namesLocals(const VMInstr& in) {
  const uint32_t dispatch = (in.word >> 24) & 0x1F;
  if (dispatch == 1) return true;
  const bool variable = ((in.word >> 24) == 0xC0 && in.type1 == 5) || (dispatch == 5 && in.type1 == 5);
  if (!variable || in.operandSize != 4) return false;
  const int32_t designator = int16_t(in.word & 0xFFFF);
  return (u32(in.operand) & kDesignatorInWordBit) == 0 || designator == -7 || designator == -8 ||
         designator <= -9;
}

// Rows of the fixture: "x" keeps a number per instance (unset until
// written; no instance fails), "fps" is read-only and reads 30.
std::vector<std::pair<const void*, double>> s_rowValues;
bool getX(CInstance* instance, int32_t, RValue* value) {
  if (instance == nullptr) return false;
  for (const auto& [at, v] : s_rowValues) {
    if (at == instance) RValue_SetReal(value, v);
  }
  return true;
}
bool setX(CInstance* instance, int32_t, RValue* value) {
  if (instance == nullptr || RValue_Kind(value) != VALUE_REAL) return false;
  for (auto& [at, v] : s_rowValues) {
    if (at == instance) {
      v = value->val;
      return true;
    }
  }
  s_rowValues.emplace_back(instance, value->val);
  return true;
}
bool getFps(CInstance*, int32_t, RValue* value) {
  RValue_SetReal(value, 30);
  return true;
}
void registerRows() {
  Variable_RegisterArgumentRows();
  BuiltinVariable_Add("x", getX, setX);
  BuiltinVariable_Add("fps", getFps, nullptr);
}

// The dispatch index and type pair (-1: any) an inline operator form stands
// for.
struct OperatorForm {
  uint8_t op;
  uint32_t dispatch;
  int t1, t2;
};
const OperatorForm kOperatorForms[] = {
    {VMOP_ADD_II, 12, 2, 2}, {VMOP_SUB_II, 13, 2, 2}, {VMOP_MUL_II, 8, 2, 2},  {VMOP_ADD_DD, 12, 0, 0},
    {VMOP_SUB_DD, 13, 0, 0}, {VMOP_MUL_DD, 8, 0, 0},  {VMOP_ADD_VV, 12, 5, 5}, {VMOP_SUB_VV, 13, 5, 5},
    {VMOP_MUL_VV, 8, 5, 5},  {VMOP_SET_II, 21, 2, 2}, {VMOP_SET_DD, 21, 0, 0}, {VMOP_SET_VV, 21, 5, 5},
    {VMOP_ADD_DV, 12, 0, 5}, {VMOP_SUB_DV, 13, 0, 5}, {VMOP_MUL_DV, 8, 0, 5},  {VMOP_ADD_VD, 12, 5, 0},
    {VMOP_SUB_VD, 13, 5, 0}, {VMOP_MUL_VD, 8, 5, 0},  {VMOP_ADD_IV, 12, 2, 5}, {VMOP_SUB_IV, 13, 2, 5},
    {VMOP_MUL_IV, 8, 2, 5},  {VMOP_ADD_VI, 12, 5, 2}, {VMOP_SUB_VI, 13, 5, 2}, {VMOP_MUL_VI, 8, 5, 2},
    {VMOP_SET_DV, 21, 0, 5}, {VMOP_SET_VD, 21, 5, 0}, {VMOP_SET_IV, 21, 2, 5}, {VMOP_SET_VI, 21, 5, 2},
    {VMOP_CONV_V_I, 7, 5, 2}, {VMOP_CONV_V_B, 7, 5, 4}, {VMOP_CONV_D_V, 7, 0, 5},
    {VMOP_CONV_I_D, 7, 2, 0}, {VMOP_CONV_D_I, 7, 0, 2}, {VMOP_CONV_S_V, 7, 6, 5},
};

// The forms that run two or three instructions as one, on the first: the
// form that instruction has alone and the forms the ones after it keep.
struct FusedForm {
  uint8_t op;
  uint8_t first;
  std::vector<uint8_t> next;
};
const FusedForm kFusedForms[] = {
    {VMOP_ADD_IK, VMOP_PUSH_4, {VMOP_ADD_II}},         {VMOP_SUB_IK, VMOP_PUSH_4, {VMOP_SUB_II}},
    {VMOP_MUL_IK, VMOP_PUSH_4, {VMOP_MUL_II}},         {VMOP_ADD_DK, VMOP_PUSH_8, {VMOP_ADD_DD}},
    {VMOP_SUB_DK, VMOP_PUSH_8, {VMOP_SUB_DD}},         {VMOP_MUL_DK, VMOP_PUSH_8, {VMOP_MUL_DD}},
    {VMOP_ADD_VK, VMOP_PUSH_8, {VMOP_ADD_DV}},         {VMOP_SUB_VK, VMOP_PUSH_8, {VMOP_SUB_DV}},
    {VMOP_MUL_VK, VMOP_PUSH_8, {VMOP_MUL_DV}},         {VMOP_ADD_VV_LOCAL, VMOP_ADD_VV, {VMOP_POP_LOCAL}},
    {VMOP_SUB_VV_LOCAL, VMOP_SUB_VV, {VMOP_POP_LOCAL}}, {VMOP_MUL_VV_LOCAL, VMOP_MUL_VV, {VMOP_POP_LOCAL}},
    {VMOP_LOCAL_INT, VMOP_PUSH_LOCAL, {VMOP_CONV_V_I}}, {VMOP_LOCAL_INDEX, VMOP_PUSH_LOCAL, {VMOP_CONV_V_I, VMOP_CHKINDEX}},
    {VMOP_DUP_BRANCH, VMOP_DUP_4, {VMOP_BT}},         {VMOP_DUP_BRANCH_FALSE, VMOP_DUP_4, {VMOP_BF}},
    {VMOP_TEST_VK, VMOP_PUSH_8, {VMOP_SET_DV}},
    {VMOP_LOCAL_ADD_K, VMOP_PUSH_LOCAL, {VMOP_ADD_VK, VMOP_ADD_DV}},
    {VMOP_LOCAL_SUB_K, VMOP_PUSH_LOCAL, {VMOP_SUB_VK, VMOP_SUB_DV}},
    {VMOP_LOCAL_MUL_K, VMOP_PUSH_LOCAL, {VMOP_MUL_VK, VMOP_MUL_DV}},
    // checked as the step it starts with, the test after it below
    {VMOP_LOCAL_STEP_TEST, VMOP_LOCAL_STEP, {}},
    {VMOP_LOCAL_ADD_TEST_LT_BT, VMOP_LOCAL_STEP, {}},
    {VMOP_LOCAL_INDEX_2D, VMOP_PUSH_LOCAL,
     {VMOP_CONV_V_I, VMOP_CHKINDEX, VMOP_MUL_IK, VMOP_MUL_II, VMOP_LOCAL_INDEX, VMOP_CONV_V_I, VMOP_CHKINDEX,
      VMOP_ADD_II}},
    // a global's method for a call: its two reads and the -9 read after them
    {VMOP_PUSH_SCOPE_METHOD, VMOP_PUSH_SCOPE, {VMOP_PUSH_SCOPE, VMOP_PUSH_VAR}},
    // the same with the call of that method after them
    {VMOP_PUSH_SCOPE_METHOD_CALL, VMOP_PUSH_SCOPE, {VMOP_PUSH_SCOPE, VMOP_PUSH_VAR, VMOP_CALL_VALUE}},
    // an element of a local array at the index the forms above compute
    {VMOP_LOCAL_INT_PUSH_ELEM, VMOP_PUSH_LOCAL, {VMOP_CONV_V_I, VMOP_PUSH_LOCAL_ELEM}},
    {VMOP_LOCAL_INT_POP_ELEM, VMOP_PUSH_LOCAL, {VMOP_CONV_V_I, VMOP_POP_LOCAL_ELEM}},
    {VMOP_LOCAL_INDEX_2D_PUSH_ELEM, VMOP_PUSH_LOCAL,
     {VMOP_CONV_V_I, VMOP_CHKINDEX, VMOP_MUL_IK, VMOP_MUL_II, VMOP_LOCAL_INDEX, VMOP_CONV_V_I, VMOP_CHKINDEX,
      VMOP_ADD_II, VMOP_PUSH_LOCAL_ELEM}},
    {VMOP_LOCAL_INDEX_2D_POP_ELEM, VMOP_PUSH_LOCAL,
     {VMOP_CONV_V_I, VMOP_CHKINDEX, VMOP_MUL_IK, VMOP_MUL_II, VMOP_LOCAL_INDEX, VMOP_CONV_V_I, VMOP_CHKINDEX,
      VMOP_ADD_II, VMOP_POP_LOCAL_ELEM}},
    // a local plus such an element, stored into a local
    {VMOP_LOCAL_ADD_INT_ELEM, VMOP_PUSH_LOCAL,
     {VMOP_LOCAL_INT_PUSH_ELEM, VMOP_CONV_V_I, VMOP_PUSH_LOCAL_ELEM, VMOP_ADD_VV_LOCAL, VMOP_POP_LOCAL}},
    // local.Y = local.S + local.X op K, checked below
    {VMOP_LOCAL_ADD_LOCAL_K, VMOP_PUSH_LOCAL, {VMOP_LOCAL_ADD_K}},
    {VMOP_LOCAL_ADD_LOCAL_SUB_K, VMOP_PUSH_LOCAL, {VMOP_LOCAL_SUB_K}},
    {VMOP_LOCAL_ADD_LOCAL_MUL_K, VMOP_PUSH_LOCAL, {VMOP_LOCAL_MUL_K}},
    // self.X += K and other.X += K
    {VMOP_SELF_ADD_K, VMOP_PUSH_SELF, {VMOP_ADD_VK, VMOP_ADD_DV, VMOP_POP_SELF}},
    {VMOP_OTHER_ADD_K, VMOP_PUSH_OTHER, {VMOP_ADD_VK, VMOP_ADD_DV, VMOP_POP_OTHER}},
    // a text constant pushed as a value
    {VMOP_PUSH_TEXT_VALUE, VMOP_PUSH_TEXT, {VMOP_CONV_S_V}},
    // -12.X += K, and a local's method with the local's second copy
    {VMOP_CHAIN_ADD_K, VMOP_PUSH_VAR, {VMOP_ADD_VK, VMOP_ADD_DV, VMOP_POP_PROPERTY}},
    {VMOP_PUSH_LOCAL_METHOD, VMOP_PUSH_LOCAL, {VMOP_PUSH_LOCAL, VMOP_PUSH_VAR}},
    // an argument tested against a constant, or with one added (sub, mul)
    {VMOP_ARG_TEST_K, VMOP_PUSH_ARGUMENT, {VMOP_TEST_VK, VMOP_SET_DV}},
    {VMOP_ARG_ADD_K, VMOP_PUSH_ARGUMENT, {VMOP_ADD_VK, VMOP_ADD_DV}},
    {VMOP_ARG_SUB_K, VMOP_PUSH_ARGUMENT, {VMOP_SUB_VK, VMOP_SUB_DV}},
    {VMOP_ARG_MUL_K, VMOP_PUSH_ARGUMENT, {VMOP_MUL_VK, VMOP_MUL_DV}},
    // two arguments and an operator of theirs (checked below), and a
    // constant pushed as a value
    {VMOP_ARG_ARG_ADD, VMOP_PUSH_ARGUMENT, {VMOP_PUSH_ARGUMENT}},
    {VMOP_ARG_ARG_SUB, VMOP_PUSH_ARGUMENT, {VMOP_PUSH_ARGUMENT}},
    {VMOP_ARG_ARG_MUL, VMOP_PUSH_ARGUMENT, {VMOP_PUSH_ARGUMENT}},
    {VMOP_PUSH_D_V, VMOP_PUSH_8, {VMOP_CONV_D_V}},
    // an argument tested less than a constant (bt, bf), returned, or added
    // to two others' result (the outer add checked below)
    {VMOP_ARG_LT_K_BT, VMOP_PUSH_ARGUMENT, {VMOP_TEST_VK, VMOP_SET_DV, VMOP_BT}},
    {VMOP_ARG_LT_K_BF, VMOP_PUSH_ARGUMENT, {VMOP_TEST_VK, VMOP_SET_DV, VMOP_BF}},
    {VMOP_ARG_RET, VMOP_PUSH_ARGUMENT, {VMOP_RET_V}},
    {VMOP_ARG_ADD_ARG_ARG_ADD, VMOP_PUSH_ARGUMENT, {VMOP_ARG_ARG_ADD, VMOP_PUSH_ARGUMENT, VMOP_ADD_VV}},
    {VMOP_ARG_ADD_ARG_ARG_SUB, VMOP_PUSH_ARGUMENT, {VMOP_ARG_ARG_SUB, VMOP_PUSH_ARGUMENT, VMOP_SUB_VV}},
    {VMOP_ARG_ADD_ARG_ARG_MUL, VMOP_PUSH_ARGUMENT, {VMOP_ARG_ARG_MUL, VMOP_PUSH_ARGUMENT, VMOP_MUL_VV}},
    // an operator's result returned by the call code's ret.v
    {VMOP_ADD_VV_RET, VMOP_ADD_VV, {VMOP_RET_V}},
    {VMOP_SUB_VV_RET, VMOP_SUB_VV, {VMOP_RET_V}},
    {VMOP_MUL_VV_RET, VMOP_MUL_VV, {VMOP_RET_V}},
    {VMOP_LOCAL_ADD_INDEX_2D_ELEM, VMOP_PUSH_LOCAL,
     {VMOP_LOCAL_INDEX_2D_PUSH_ELEM, VMOP_CONV_V_I, VMOP_CHKINDEX, VMOP_MUL_IK, VMOP_MUL_II, VMOP_LOCAL_INDEX,
      VMOP_CONV_V_I, VMOP_CHKINDEX, VMOP_ADD_II, VMOP_PUSH_LOCAL_ELEM, VMOP_ADD_VV_LOCAL, VMOP_POP_LOCAL}},
};
const FusedForm* fusedForm(uint8_t op) {
  for (const FusedForm& f : kFusedForms) {
    if (f.op == op) return &f;
  }
  return nullptr;
}
bool fusedOp(int op) { return fusedForm(uint8_t(op)) != nullptr; }

// The form of instruction i as it would be alone: a fused first
// instruction's own form once the instructions after it are checked, and
// whether it is one.
uint8_t formAlone(const VMBuffer* b, int32_t i, bool* fused) {
  const VMInstr& in = b->m_instrs[i];
  const FusedForm* f = fusedForm(in.op);
  *fused = f != nullptr;
  if (f == nullptr) return in.op;
  EXPECT_LT(i + int32_t(f->next.size()), b->m_instrCount) << "a fused form runs past the code";
  for (size_t n = 0; n < f->next.size() && i + 1 + int32_t(n) < b->m_instrCount; ++n) {
    EXPECT_EQ(b->m_instrs[i + 1 + int32_t(n)].op, f->next[n]) << "fused form " << int(in.op) << " at " << i;
  }
  // The typed constant pairs take the pushed constant's type as it is.
  if (f->first == VMOP_PUSH_8) EXPECT_EQ(in.operandSize, 8);
  // The branch on a copy: one int copied, then bt or bf as the form says
  // (the list above holds which).
  if (f->op == VMOP_DUP_BRANCH || f->op == VMOP_DUP_BRANCH_FALSE) EXPECT_EQ(in.arg, 4);
  if (f->op == VMOP_TEST_VK) {
    const uint8_t third = i + 2 < b->m_instrCount ? b->m_instrs[i + 2].op : 0;
    EXPECT_TRUE(third == VMOP_BT || third == VMOP_BF);
  }
  // An argument's forms read the constant as a double; the test branches
  // after its comparison.
  if (f->op >= VMOP_ARG_TEST_K && f->op <= VMOP_ARG_MUL_K && i + 1 < b->m_instrCount) {
    EXPECT_EQ(b->m_instrs[i + 1].type1, 0) << "the constant is not a double";
    if (f->op == VMOP_ARG_TEST_K) {
      const uint8_t fourth = i + 3 < b->m_instrCount ? b->m_instrs[i + 3].op : 0;
      EXPECT_TRUE(fourth == VMOP_BT || fourth == VMOP_BF);
    }
  }
  // The "less than" forms: a double constant and the set's kind 1; the
  // general test form is for the other kinds.
  if ((f->op == VMOP_ARG_LT_K_BT || f->op == VMOP_ARG_LT_K_BF || f->op == VMOP_ARG_TEST_K) && i + 2 < b->m_instrCount) {
    EXPECT_EQ(b->m_instrs[i + 1].type1, 0) << "the constant is not a double";
    EXPECT_EQ(((b->m_instrs[i + 2].word >> 8) & 0xF) == 1, f->op != VMOP_ARG_TEST_K) << "the comparison's kind";
  }
  // The add after A + (B op C)'s operator: alone, into a local or returned.
  if (f->op >= VMOP_ARG_ADD_ARG_ARG_ADD && f->op <= VMOP_ARG_ADD_ARG_ARG_MUL) {
    const uint8_t fifth = i + 4 < b->m_instrCount ? b->m_instrs[i + 4].op : 0;
    EXPECT_TRUE(fifth == VMOP_ADD_VV || fifth == VMOP_ADD_VV_LOCAL || fifth == VMOP_ADD_VV_RET) << int(fifth);
  }
  // The operator after the two arguments is the form's, alone or with a
  // store into a local.
  if (f->op >= VMOP_ARG_ARG_ADD && f->op <= VMOP_ARG_ARG_MUL) {
    const int k = f->op - VMOP_ARG_ARG_ADD;
    const uint8_t third = i + 2 < b->m_instrCount ? b->m_instrs[i + 2].op : 0;
    EXPECT_TRUE(third == VMOP_ADD_VV + k || third == VMOP_ADD_VV_LOCAL + k) << int(third);
  }
  if (f->op == VMOP_PUSH_D_V) EXPECT_EQ(in.type1, 0) << "the constant is not a double";
  // A local with a constant (the operator the form names, checked above)
  // between the push of S and the add into Y.
  if (f->op == VMOP_LOCAL_ADD_LOCAL_K || f->op == VMOP_LOCAL_ADD_LOCAL_SUB_K || f->op == VMOP_LOCAL_ADD_LOCAL_MUL_K) {
    EXPECT_LT(i + 5, b->m_instrCount) << "the sum runs past the code";
    if (i + 5 < b->m_instrCount) {
      const VMInstr* n = &b->m_instrs[i];
      EXPECT_EQ(n[4].op, VMOP_ADD_VV_LOCAL);
      EXPECT_EQ(n[5].op, VMOP_POP_LOCAL);
    }
  }
  // The push and the store name the same -12 variable; the constant is a
  // double.
  if (f->op == VMOP_CHAIN_ADD_K && i + 3 < b->m_instrCount) {
    const VMInstr* n = &b->m_instrs[i];
    EXPECT_EQ(int16_t(n[0].word & 0xFFFF), -12);
    EXPECT_EQ(int16_t(n[3].word & 0xFFFF), -12);
    EXPECT_EQ(u32(n[3].operand), u32(n[0].operand)) << "the store names another variable";
    EXPECT_EQ(n[1].type1, 0);
  }
  // Both reads name the same variable (of the global scope or the locals),
  // and the last read is a -9 read of a user property without an index.
  if ((f->op == VMOP_PUSH_SCOPE_METHOD || f->op == VMOP_PUSH_SCOPE_METHOD_CALL || f->op == VMOP_PUSH_LOCAL_METHOD) &&
      i + 2 < b->m_instrCount) {
    const VMInstr* n = &b->m_instrs[i];
    EXPECT_EQ(u32(n[1].operand), u32(n[0].operand)) << "the two scope reads name other variables";
    EXPECT_EQ(int16_t(n[2].word & 0xFFFF), -9);
    EXPECT_EQ(n[2].operandSize, 4);
    const uint32_t member = n[2].operandSize == 4 ? u32(n[2].operand) : 0;
    EXPECT_EQ(member & 0xA0000000u, 0xA0000000u) << "the member read has an index or its designator elsewhere";
    EXPECT_EQ(member & 0x40000000u, 0u);
    EXPECT_GE(int32_t(member & 0x0FFFFFFFu), VARIABLE_ID_BASE);
  }
  // The step's four instructions, then the test of the very local the
  // step stored (its own four checked where the loop reaches them).
  if (f->op == VMOP_LOCAL_STEP_TEST || f->op == VMOP_LOCAL_ADD_TEST_LT_BT) {
    EXPECT_LT(i + 7, b->m_instrCount) << "the step and test run past the code";
    if (i + 7 < b->m_instrCount) {
      EXPECT_EQ(b->m_instrs[i + 4].op, VMOP_LOCAL_TEST);
      EXPECT_EQ(b->m_instrs[i + 4].arg, b->m_instrs[i + 3].arg) << "the test reads another local";
      // The counted loop's close is an add, a "less than" and bt; any other
      // step and test keeps the general form.
      const bool addLessBt = ((b->m_instrs[i + 2].word >> 24) & 0x1F) == 12 &&
                             ((b->m_instrs[i + 6].word >> 8) & 0xF) == 1 && b->m_instrs[i + 7].op == VMOP_BT;
      EXPECT_EQ(addLessBt, f->op == VMOP_LOCAL_ADD_TEST_LT_BT) << "the step and test's form";
    }
  }
  return f->first;
}

// Checks one prepared entry against its bytes; adds the forms it met.
void checkEntry(const VMBuffer* b, const std::string& where, std::set<int>* seen) {
  ASSERT_TRUE(b->Prepared()) << where;
  if (b->m_refusal == nullptr) {
    for (int32_t i = 0; i < b->m_instrCount; ++i) {
      if (namesLocals(b->m_instrs[i])) {
        EXPECT_TRUE(b->m_touchesLocals) << where << ": instruction " << i << " names the locals";
        break;
      }
    }
  }
  uint32_t offset = 0;
  for (int32_t i = 0; i < b->m_instrCount; ++i) {
    const VMInstr& prepared = b->m_instrs[i];
    SCOPED_TRACE(where + " instruction " + std::to_string(i) + " at " + std::to_string(prepared.offset));
    // A fused first instruction is checked as the form it has alone.
    bool pairHead = false;
    VMInstr in = prepared;
    if (b->m_refusal == nullptr) in.op = formAlone(b, i, &pairHead);
    if (pairHead) seen->insert(prepared.op);
    ASSERT_EQ(in.offset, offset);
    ASSERT_EQ(in.word, u32(b->m_code + offset));
    const uint32_t word = in.word;
    const uint32_t dispatch = (word >> 24) & 0x1F;
    EXPECT_EQ(in.type1, (word >> 16) & 0xF);
    EXPECT_EQ(in.type2, (word >> 20) & 0xF);
    const uint32_t size = (word & 0x40000000u) ? VM_OperandSize(in.type1) : 0;
    ASSERT_EQ(in.operandSize, size);
    EXPECT_EQ(in.operand, size != 0 ? b->m_code + offset + 4 : nullptr);
    EXPECT_EQ(b->m_offsetToIndex[offset / 4], i);
    offset += 4 + size;

    // Code the verifier refused runs nothing but its refusal.
    if (b->m_refusal != nullptr) {
      EXPECT_EQ(in.op, 0);
      continue;
    }
    seen->insert(in.op);
    const int form = variableForm(in);
    // An operand the load did not bind keeps its refusing handler.
    const VMHandler rowHandler = in.op == VMOP_PUSH_ROW ? VM_FastHandlers.pushRow
                                 : in.op == VMOP_POP_ROW  ? VM_FastHandlers.popRow
                                                          : nullptr;
    const bool refused = in.handler != VM_Handlers[dispatch] && (rowHandler == nullptr || in.handler != rowHandler);
    const bool fused = in.op == VMOP_LOCAL_STEP || in.op == VMOP_LOCAL_TEST;
    if (form >= 0 && !refused && !fused) {
      EXPECT_EQ(int(in.op), form) << "a qualifying variable access is not inline";
    }
    if (fused) {
      // The loop step forms stand for four whole instructions.
      EXPECT_EQ(form, int(VMOP_PUSH_LOCAL));
      ASSERT_LT(i + 3, b->m_instrCount);
      const VMInstr* n = &b->m_instrs[i];
      EXPECT_EQ(n[1].word >> 24, 0xC0u);
      EXPECT_EQ(n[1].type1, 0);
      const uint32_t third = (n[2].word >> 24) & 0x1F, fourth = (n[3].word >> 24) & 0x1F;
      EXPECT_EQ(n[2].type1, 0);
      EXPECT_EQ(n[2].type2, 5);
      EXPECT_EQ((n[2].word >> 8) & 0xF, in.op == VMOP_LOCAL_TEST ? (n[2].word >> 8) & 0xF : 0u);
      if (in.op == VMOP_LOCAL_STEP) {
        EXPECT_TRUE(third == 12 || third == 13);
        EXPECT_EQ(variableForm(n[3]), int(VMOP_POP_LOCAL));
      } else {
        EXPECT_EQ(third, 21u);
        EXPECT_TRUE(fourth == 23 || fourth == 24);
        EXPECT_EQ(n[3].op, VMOP_B + (fourth - 22));
      }
    }
    if (form < 0) {
      EXPECT_FALSE(in.op == VMOP_PUSH_LOCAL || (in.op >= VMOP_PUSH_SELF && in.op <= VMOP_PUSH_ARGUMENT) ||
                   rowForm(in.op) || in.op == VMOP_PUSH_SCOPE || in.op == VMOP_POP_PROPERTY);
    }
    const int element = elementForm(in);
    if (element >= 0 && !refused) EXPECT_EQ(int(in.op), element) << "a local element access is not inline";
    // A local form (and every fused form that starts with one) finds its
    // slot by the byte offset in arg.
    if (in.op == VMOP_PUSH_LOCAL || in.op == VMOP_POP_LOCAL || elementOp(in.op) || fused) {
      EXPECT_EQ(uint32_t(in.arg), 16 * (operandOf(in).id - uint32_t(VARIABLE_ID_BASE))) << "the slot's offset";
    }
    if (element < 0) EXPECT_FALSE(elementOp(in.op));
    // break chkindex, and only it, passes its index inline.
    const bool chkindex = (word >> 24) == 0xFF && (word & 0xFFFF) == 0xFFFF;
    if (!refused) EXPECT_EQ(in.op == VMOP_CHKINDEX, chkindex);
    if (in.op == VMOP_PUSH_ARGUMENT) {
      EXPECT_EQ(in.arg, argumentNumber(operandOf(in).id));
    }

    // ret.v has the loop's return form exactly where the call code's
    // handler runs it.
    const bool retV = dispatch == 28 && ((word >> 16) & 0xFF) == uint32_t(VM_SLOT_VARIABLE);
    EXPECT_EQ(in.op == VMOP_RET_V, retV && in.handler == VM_RetHandler) << "ret's form";
    if (in.op < 32) {
      EXPECT_EQ(in.op, dispatch);
    } else if (in.op == VMOP_RET_V) {
      // checked above
    } else if (in.op == VMOP_FAST_LOCAL_STORE || in.op == VMOP_POP_LOCAL || in.op == VMOP_POP_LOCAL_ELEM) {
      EXPECT_EQ(dispatch, 5u);
      EXPECT_EQ(int16_t(word & 0xFFFF), -7);
      if (!refused) EXPECT_EQ(in.handler, VM_FastHandlers.localStore);
    } else if (in.op == VMOP_PUSH_LOCAL_ELEM) {
      EXPECT_EQ(word >> 24, 0xC0u);
      if (!refused) EXPECT_EQ(in.handler, VM_Handlers[0]);
    } else if (in.op == VMOP_CHKINDEX) {
      EXPECT_EQ(in.handler, VM_Handlers[31]);
    } else if (in.op == VMOP_FAST_CONV_I_V) {
      EXPECT_EQ(dispatch, 7u);
      EXPECT_EQ((word >> 16) & 0xFF, 0x52u);
    } else if (in.op >= VMOP_CALL_BUILTIN && in.op <= VMOP_CALL_GENERAL) {
      EXPECT_EQ(dispatch, 25u);
    } else if (in.op == VMOP_CALL_VALUE) {
      // call.v alone, with the call code's handler.
      EXPECT_EQ(dispatch, 25u);
      EXPECT_EQ(in.type1, 5);
      EXPECT_EQ(in.handler, VM_Handlers[25]);
    } else if (in.op == VMOP_PUSH_4) {
      EXPECT_TRUE(dispatch == 4 || (word >> 24) == 0xC0);
      const bool immediate = dispatch == 4 || in.type1 == 0xF;
      EXPECT_EQ(in.arg, immediate ? int32_t(int16_t(word & 0xFFFF)) : int32_t(u32(in.operand)));
    } else if (in.op == VMOP_PUSH_8) {
      EXPECT_EQ(word >> 24, 0xC0u);
      EXPECT_EQ(size, 8u);
    } else if (in.op == VMOP_PUSH_TEXT) {
      // push.s of a string table index, push's own handler behind it.
      EXPECT_EQ(word >> 24, 0xC0u);
      EXPECT_EQ(in.type1, 6);
      EXPECT_EQ(size, 4u);
      EXPECT_EQ(in.arg, int32_t(u32(in.operand)));
      EXPECT_EQ(in.handler, VM_Handlers[0]);
    } else if (in.op == VMOP_POPZ_4 || in.op == VMOP_POPZ_8 || in.op == VMOP_POPZ_V) {
      // popz is dispatch 30, or 31 in the older encoding (one handler)
      EXPECT_TRUE(dispatch == 30u || dispatch == 31u) << dispatch;
      EXPECT_NE(word >> 24, 0xFFu);
      EXPECT_EQ(in.op == VMOP_POPZ_8, in.type1 == 0 || in.type1 == 3);
      EXPECT_EQ(in.op == VMOP_POPZ_V, in.type1 == 5);
    } else if (in.op >= VMOP_B && in.op <= VMOP_BF) {
      EXPECT_EQ(dispatch, 22u + (in.op - VMOP_B));
      const int64_t target = int64_t(in.offset) + 4 * int64_t(int32_t(word << 9) >> 9);
      ASSERT_GE(in.arg, 0);
      ASSERT_LE(in.arg, b->m_instrCount);
      EXPECT_EQ(int64_t(b->m_instrs[in.arg].offset), target) << "the branch lands elsewhere";
    } else if ((in.op >= VMOP_DUP_BYTES && in.op <= VMOP_DUP_V0) || in.op == VMOP_DUP_4 || in.op == VMOP_DUP_8) {
      EXPECT_EQ(dispatch, 6u);
      // A copy of 4 or 8 bytes takes its own width's form, any other width
      // the general one; each copies what the word says.
      if (in.op == VMOP_DUP_BYTES || in.op == VMOP_DUP_4 || in.op == VMOP_DUP_8) {
        const int32_t bytes = int32_t(VM_EntryBytes(in.type1) * ((word & 0x7FFF) + 1));
        EXPECT_EQ(in.arg, bytes);
        EXPECT_EQ(int(in.op), bytes == 4 ? VMOP_DUP_4 : bytes == 8 ? VMOP_DUP_8 : VMOP_DUP_BYTES);
      }
    } else if (rowForm(in.op)) {
      // checked against variableForm above; the row form's own handler
      EXPECT_EQ(dispatch, in.op == VMOP_PUSH_ROW ? 0u : 5u);
      if (!refused) EXPECT_NE(in.handler, nullptr);
    } else if (in.op == VMOP_PUSH_LOCAL || (in.op >= VMOP_PUSH_SELF && in.op <= VMOP_PUSH_ARGUMENT) || fused) {
      // checked against variableForm above
    } else if (in.op == VMOP_PUSH_SCOPE) {
      // checked against variableForm above; push's own handler behind it
      EXPECT_EQ(int16_t(word & 0xFFFF), -11);
      if (!refused) EXPECT_EQ(in.handler, VM_Handlers[0]);
    } else if (in.op == VMOP_POP_PROPERTY) {
      // checked against variableForm above; pop's own handler behind it
      const int32_t designator = int16_t(word & 0xFFFF);
      EXPECT_TRUE(designator == -9 || designator == -12) << designator;
      EXPECT_EQ(dispatch, 5u);
      if (!refused) EXPECT_EQ(in.handler, VM_Handlers[5]);
    } else if (in.op == VMOP_PUSH_VAR) {
      // Every push.v that no other form takes, with push's own handler.
      EXPECT_EQ(word >> 24, 0xC0u);
      EXPECT_EQ(in.type1, 5);
      EXPECT_LT(form, 0);
      EXPECT_LT(element, 0);
      if (!refused) EXPECT_EQ(in.handler, VM_Handlers[0]);
    } else if ((in.op >= VMOP_SCRIPT_ADD_VV && in.op <= VMOP_SCRIPT_SET_VV) || in.op == VMOP_SCRIPT_MOD_VV) {
      // Script mode of .v.v only: mode 1 of add, sub, mul, div, mod; the
      // script comparison kinds but `in` (11), the kind in `arg`.
      const uint32_t kDispatch[] = {12, 13, 8, 9, 21};
      EXPECT_EQ(dispatch, in.op == VMOP_SCRIPT_MOD_VV ? 11u : kDispatch[in.op - VMOP_SCRIPT_ADD_VV]);
      EXPECT_EQ(in.type1, 5);
      EXPECT_EQ(in.type2, 5);
      const uint32_t m = (word >> 8) & 0xF;
      if (in.op == VMOP_SCRIPT_SET_VV) {
        EXPECT_TRUE(m >= 7 && m != 11) << m;
        EXPECT_EQ(in.arg, int32_t(m));
      } else {
        EXPECT_EQ(m, 1u);
      }
    } else {
      const auto* f = std::find_if(std::begin(kOperatorForms), std::end(kOperatorForms),
                                   [&](const OperatorForm& o) { return o.op == in.op; });
      ASSERT_NE(f, std::end(kOperatorForms)) << "unknown form " << int(in.op);
      EXPECT_EQ(dispatch, f->dispatch);
      EXPECT_EQ(int(in.type1), f->t1);
      EXPECT_EQ(int(in.type2), f->t2);
      // The conversion forms are the classic mode's only.
      if (dispatch == 7) EXPECT_EQ((word >> 8) & 0xF, 0u);
    }
  }
  EXPECT_EQ(b->m_instrs[b->m_instrCount].op, VMOP_END) << where;
}

class AgreementFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    m_tables = std::make_unique<HandlerTablesScope>();
    Variables_InstallHandlers();
    VM_InstallCallHandlers();
    VM_InstallHandlers();
    m_savedRegistrars = g_BuiltinVariableRegistrars;
    g_BuiltinVariableRegistrars = {};
    g_BuiltinVariableRegistrars.globalRows = registerRows;
    s_rowValues.clear();
    Variable_BuiltIn_Init();
  }
  void TearDown() override {
    BuiltinVariable_Free();
    Variable_FreeNames();
    g_BuiltinVariableRegistrars = m_savedRegistrars;
    m_tables.reset();
    g_VMPushVariable = nullptr;
    g_VMCheckPreparedInstr = nullptr;
    g_VMExecuteCode = nullptr;
    g_VariableBinding = VariableBinding{};
    VM_SetStringTable(nullptr, 0, nullptr, 0);
    CodeFixture::TearDown();
  }
  // Loads the code and variable chunks of a built game (functions are not
  // needed to decode) and checks every entry.
  void CheckGame(Bytes& file, const std::string& name, std::set<int>* seen, int bytecodeVersion = 16) {
    Code_ResetGame();
    Code_SetGame(file.data(), uint32_t(file.size()), bytecodeVersion);
    const auto chunks = gamepack::ListChunks(file);
    uint8_t* image = file.data();
    const auto size = uint32_t(file.size());
    for (const auto& c : chunks) {
      if (c.tag == "CODE") {
        ASSERT_TRUE(CODE_SetTable(image + c.Payload(), c.length, image, size)) << name;
      }
      if (c.tag == "VARI") {
        ASSERT_TRUE(VARI_Load(image + c.Payload(), c.length, image, size)) << name;
      }
    }
    for (const auto& c : chunks) {
      if (c.tag == "CODE") {
        ASSERT_TRUE(CODE_Translate(image + c.Payload(), c.length, image, size)) << name;
      }
    }
    for (int32_t i = 0; i < int32_t(g_CodeGame.codeCount); ++i) {
      CCode code(i, false);
      if (code.m_code == nullptr) continue;
      VM_Prepare(code.m_code);
      checkEntry(code.m_code, name + " entry " + std::to_string(i), seen);
    }
  }
  std::unique_ptr<HandlerTablesScope> m_tables;
  BuiltinVariableRegistrars m_savedRegistrars{};
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(AgreementFixture, EveryGameOfTheSuitePreparesAsItsBytecodeSays) {
  std::vector<std::string> names;
  DIR* dir = opendir(kGamesDir.c_str());
  ASSERT_NE(dir, nullptr) << kGamesDir;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".gsrc") == 0) names.push_back(n);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  ASSERT_GT(names.size(), 50u);
  std::set<int> seen;
  for (const std::string& n : names) {
    const std::string path = kGamesDir + "/" + n;
    gamepack::GameBuilder g;
    Bytes file;
    try {
      gamepack::LoadSource(g, readFile(path), path);
      file = g.Build();
    } catch (const std::exception& e) {
      ADD_FAILURE() << n << ": " << e.what();
      continue;
    }
    CheckGame(file, n, &seen, g.Header().bytecodeVersion);
  }
  // The suite's games reach the variable forms too.
  for (int op : {int(VMOP_PUSH_SELF), int(VMOP_POP_SELF), int(VMOP_PUSH_GLOBAL), int(VMOP_POP_GLOBAL),
                 int(VMOP_PUSH_ARGUMENT), int(VMOP_PUSH_LOCAL), int(VMOP_B), int(VMOP_BF), int(VMOP_RET_V)}) {
    EXPECT_TRUE(seen.count(op)) << "no game prepared form " << op;
  }
}

// Random programs of the variable accesses, operators and branches the
// forms cover, each built, loaded and checked like a game.
TEST_F(AgreementFixture, RandomAssemblerProgramsPrepareAsTheirBytecodeSays) {
  const char* const pieces[] = {
      " push.v self.a\n pop.v.v other.b\n",
      " push.v other.b\n pop.v.v self.a\n",
      " push.v global.g\n pop.v.v global.h\n",
      " push.v builtin.argument0\n pop.v.v self.a\n",
      " push.v self.argument1\n popz.v\n",
      " push.v builtin.argument15\n pop.v.v local.t\n",
      " push.v builtin.argument_count\n popz.v\n",
      " push.v local.t\n pop.v.v global.g\n",
      " push.d 1.5\n pop.v.d self.a\n",
      " push.i 2\n push.v self.a[]\n popz.v\n",
      " push.d 4\n push.i 1\n pop.v.d global.g[]\n",
      " push.i 3\n conv.i.v\n push.v self.a\n add.v.v\n push.d 2\n mul.d.v\n popz.v\n",
      " push.v global.g\n push.i 7\n set.i.v lt\n bf %L\n push.i 1\n popz.i\n%L:\n",
      " push.i 1\n push.i 2\n add.i.i\n dup.i 0\n popz.i\n popz.i\n",
      " b %L\n push.d 9\n popz.d\n%L:\n",
      " push.v local.t\n push.d 1\n add.d.v\n pop.v.v local.t\n",
      " push.v local.t\n push.d 0.5\n sub.d.v\n pop.v.v local.t\n",
      " push.v local.t\n push.d 1\n mul.d.v\n pop.v.v local.t\n",
      " push.v local.t\n push.d 3\n set.d.v lt\n bt %L\n push.v local.t\n push.i 1\n add.i.v\n"
      " pop.v.v local.t\n%L:\n",
      " push.v local.t\n push.d 3\n set.d.v ge\n bf %L\n%L:\n",
      " push.v self.a\n conv.v.i\n popz.i\n push.v global.g\n conv.v.b\n bt %L\n%L:\n",
      " push.v self.x\n pop.v.v other.x\n",
      " push.v other.x\n push.v builtin.fps\n add.v.v\n pop.v.v builtin.x\n",
      " push.d 2.5\n conv.d.v\n pop.v.v self.x\n push.d 1\n conv.d.v mode=1\n popz.v\n",
      " push.v builtin.x\n pop.v.v self.a\n push.v self.fps\n popz.v\n",
      " push.i 0\n push.v self.x[]\n popz.v\n",
      " push.d 2\n push.i 3\n pop.v.d local.t[]\n push.i 3\n break chkindex\n push.v local.t[]\n popz.v\n",
      " push.v local.t\n push.i 1\n pop.v.v local.t[]\n push.i 1\n push.v local.t[]\n pop.v.v self.a\n",
      " push.i 7\n conv.i.d\n push.d 0.5\n mul.d.d\n conv.d.i\n dup.i 0\n popz.i\n popz.i\n",
      " push.d 1.5\n dup.d 0\n add.d.d\n popz.d\n",
      " push.i 1\n push.i 2\n push.i 3\n dup.i 2\n dup.i 1\n popz.i\n popz.i\n popz.i\n popz.i\n popz.i\n popz.i\n"
      " popz.i\n popz.i\n",
      " push.i 9\n push.i 4\n sub.i.i\n push.i 3\n mul.i.i\n popz.i\n",
      " push.d 1.5\n push.d 2\n add.d.d\n push.d 0.25\n sub.d.d\n popz.d\n",
      " push.v self.a\n push.d 2\n add.d.v\n push.d 1\n sub.d.v\n popz.v\n",
      " push.v local.t\n push.v local.t\n add.v.v\n pop.v.v local.t\n push.v local.t\n push.v local.t\n sub.v.v\n"
      " pop.v.v local.t\n push.v local.t\n push.v local.t\n mul.v.v\n pop.v.v local.t\n",
      " push.v local.t\n conv.v.i\n popz.i\n push.v local.t\n conv.v.i\n break chkindex\n popz.i\n",
      " push.i 2\n%L:\n push.i 1\n sub.i.i\n dup.i 0\n bt %L\n dup.i 0\n bf %Lz\n%Lz:\n popz.i\n",
      " push.v global.g\n push.d 2\n set.d.v le\n bf %L\n push.v self.a\n push.d 0.5\n set.d.v ne\n bt %L\n%L:\n",
      " push.v local.t\n push.d 1\n add.d.v\n pop.v.v local.t\n push.v local.t\n push.d 3\n set.d.v lt\n bt %L\n%L:\n",
      " push.v local.t\n push.d 1\n sub.d.v\n pop.v.v local.u\n push.v local.t\n push.d 3\n set.d.v gt\n bf %L\n%L:\n",
      " push.v local.u\n push.d 2\n sub.d.v\n pop.v.v local.t\n push.v local.t\n push.d 4\n set.d.v ne\n bf %L\n%L:\n",
      " push.v local.t\n push.d 2\n add.d.v\n push.v local.u\n push.d 0.5\n sub.d.v\n add.v.v\n popz.v\n",
      " push.v local.t\n conv.v.i\n break chkindex\n push.i 32000\n mul.i.i\n push.v local.u\n conv.v.i\n"
      " break chkindex\n add.i.i\n popz.i\n",
      // a global's method read for a call, and reads that only look like one
      " push.v -11.g\n push.v -11.g\n push.v -9.a\n popz.v\n popz.v\n",
      " push.v -11.g\n push.v -11.h\n push.v -9.a\n popz.v\n popz.v\n",
      " push.v -11.g\n push.v -11.g\n push.v -9.x\n popz.v\n popz.v\n push.v -11.g\n push.v -11.g\n popz.v\n"
      " popz.v\n",
      // and called at once, with and without arguments, or with another
      // instruction before the call
      " push.d 2\n conv.d.v\n push.v -11.g\n push.v -11.g\n push.v -9.a\n call.v 1\n popz.v\n",
      " push.v -11.g\n push.v -11.g\n push.v -9.a\n call.v 0\n popz.v\n",
      " push.v -11.g\n push.v -11.g\n push.v -9.a\n push.d 1\n conv.d.v\n call.v 1\n popz.v\n",
      // element accesses at an index from a local, 1D and 2D, and a
      // conversion that only looks like one (a chkindex between)
      " push.d 1\n conv.d.v\n push.v local.t\n conv.v.i\n pop.v.v local.u[]\n push.v local.t\n conv.v.i\n"
      " push.v local.u[]\n popz.v\n push.v local.t\n conv.v.i\n break chkindex\n push.v local.u[]\n popz.v\n",
      " push.d 2\n conv.d.v\n push.v local.t\n conv.v.i\n break chkindex\n push.i 32000\n mul.i.i\n"
      " push.v local.u\n conv.v.i\n break chkindex\n add.i.i\n pop.v.v local.t[]\n push.v local.t\n conv.v.i\n"
      " break chkindex\n push.i 100\n mul.i.i\n push.v local.u\n conv.v.i\n break chkindex\n add.i.i\n"
      " push.v local.t[]\n popz.v\n",
      // a local plus a local with a constant, into a local
      " push.v local.t\n push.v local.u\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.t\n push.v local.u\n"
      " push.v local.t\n push.d 2\n sub.d.v\n add.v.v\n pop.v.v local.u\n push.v local.u\n push.v local.u\n"
      " push.d 1\n add.d.v\n add.v.v\n popz.v\n",
      " push.v local.u\n push.v local.t\n push.d 1\n add.d.v\n add.v.v\n pop.v.v local.u\n",
      // self.a += K and other.b += K, and a sum stored into another variable
      " push.v self.a\n push.d 1.5\n add.d.v\n pop.v.v self.a\n push.v other.b\n push.d -2\n add.d.v\n"
      " pop.v.v other.b\n push.v self.a\n push.d 1\n add.d.v\n pop.v.v self.b\n",
      // a local plus an element into a local, 1D and 2D, and a sum that
      // goes to the stack instead
      " push.v local.t\n push.v local.t\n conv.v.i\n push.v local.u[]\n add.v.v\n pop.v.v local.t\n",
      " push.v local.u\n push.v local.t\n conv.v.i\n break chkindex\n push.i 32000\n mul.i.i\n push.v local.u\n"
      " conv.v.i\n break chkindex\n add.i.i\n push.v local.t[]\n add.v.v\n pop.v.v local.u\n push.v local.t\n"
      " push.v local.t\n conv.v.i\n push.v local.u[]\n add.v.v\n popz.v\n",
      // a closure variable plus a constant into itself, and reads and
      // stores that only look like that
      " push.v -12.t\n push.d 1\n add.d.v\n pop.v.v -12.t\n push.v -12.t\n push.d 1\n add.d.v\n pop.v.v -12.u\n",
      " push.v -12.t\n push.d 2\n sub.d.v\n pop.v.v -12.t\n push.v -12.t\n push.i 1\n add.i.v\n pop.v.v -12.t\n",
      // a local's method read for a call, and reads that only look like one
      " push.v local.t\n push.v local.t\n push.v -9.a\n popz.v\n popz.v\n",
      " push.v local.t\n push.v local.u\n push.v -9.a\n popz.v\n popz.v\n",
      // an argument tested against a constant and with constants added,
      // and pushes that only look like that (an int constant, a .v.v
      // operator, a test of a copy)
      " push.v builtin.argument0\n push.d 2\n set.d.v lt\n bf %L\n push.v builtin.argument1\n push.d 1\n sub.d.v\n"
      " popz.v\n%L:\n push.v builtin.argument0\n push.d 0.5\n add.d.v\n push.v builtin.argument2\n push.d 3\n"
      " mul.d.v\n add.v.v\n popz.v\n",
      " push.v builtin.argument0\n push.i 2\n set.i.v lt\n bt %L\n push.v builtin.argument1\n push.i 1\n add.i.v\n"
      " push.v builtin.argument0\n add.v.v\n popz.v\n%L:\n push.v builtin.argument0\n push.d 1\n set.d.v ge\n"
      " pop.v.b self.a\n",
      " push.v builtin.argument0\n push.v builtin.argument1\n add.v.v\n push.v builtin.argument2\n"
      " push.v builtin.argument0\n mul.v.v\n sub.v.v\n pop.v.v local.t\n push.v builtin.argument1\n"
      " push.v builtin.argument1\n sub.v.v\n pop.v.v local.u\n push.v builtin.argument0\n push.v local.t\n"
      " add.v.v\n push.d 2\n conv.d.v\n push.v builtin.argument0\n pop.v.v self.a\n popz.v\n popz.v\n",
      // an argument tested less than a constant with bt, and other tests
      // of an argument with a branch; an argument returned; three arguments
      // as A + (B op C), returned, stored, pushed, and sequences that only
      // look like that (another outer operator)
      " push.v builtin.argument1\n push.d 3\n set.d.v lt\n bt %L\n push.v builtin.argument0\n push.d 1\n"
      " set.d.v gt\n bf %L\n push.v builtin.argument2\n push.d 0\n set.d.v eq\n bt %L\n%L:\n",
      " push.v builtin.argument0\n ret.v\n push.v builtin.argument1\n pop.v.v local.t\n",
      " push.v builtin.argument0\n push.v builtin.argument1\n push.v builtin.argument2\n mul.v.v\n add.v.v\n ret.v\n",
      " push.v builtin.argument2\n push.v builtin.argument0\n push.v builtin.argument1\n sub.v.v\n add.v.v\n"
      " pop.v.v local.t\n push.v builtin.argument1\n push.v builtin.argument1\n push.v builtin.argument0\n add.v.v\n"
      " add.v.v\n popz.v\n",
      " push.v builtin.argument0\n push.v builtin.argument1\n push.v builtin.argument2\n mul.v.v\n sub.v.v\n popz.v\n",
      // an operator's result returned, and one that is stored instead
      " push.v self.a\n push.v self.b\n add.v.v\n ret.v\n push.v self.a\n push.v self.b\n sub.v.v\n ret.v\n"
      " push.v self.a\n push.v self.b\n mul.v.v\n ret.v\n push.v self.a\n push.v self.b\n sub.v.v\n popz.v\n",
      // text constants as values (an empty one too) and alone
      " push.s \"k\"\n conv.s.v\n pop.v.v self.a\n push.s \"\"\n conv.s.v\n popz.v\n",
      " push.s \"k\"\n pop.v.s self.a\n",
  };
  std::mt19937 random(36);
  std::set<int> seen;
  for (int program = 0; program < 120; ++program) {
    std::string text = ".locals t u\n push.d 0\n pop.v.d local.t\n push.d 1\n pop.v.d local.u\n";
    const int length = 1 + int(random() % 12);
    for (int n = 0; n < length; ++n) {
      std::string piece = pieces[random() % std::size(pieces)];
      const std::string label = "l" + std::to_string(n);
      for (size_t at; (at = piece.find("%L")) != std::string::npos;) piece.replace(at, 2, label);
      text += piece;
    }
    gamepack::GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.DeclareBuiltin("x");
    g.DeclareBuiltin("fps");
    g.AddCode("main", text);
    Bytes file;
    try {
      file = g.Build();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << text;
      continue;
    }
    SCOPED_TRACE(text);
    CheckGame(file, "program " + std::to_string(program), &seen);
  }
  for (int op = VMOP_PUSH_SELF; op <= VMOP_LOCAL_TEST; ++op) EXPECT_TRUE(seen.count(op)) << "no form " << op;
  for (int op : {VMOP_PUSH_ROW, VMOP_POP_ROW, VMOP_CONV_D_V, VMOP_CONV_I_D, VMOP_CONV_D_I, VMOP_CONV_S_V,
                 VMOP_PUSH_TEXT, VMOP_PUSH_LOCAL_ELEM, VMOP_POP_LOCAL_ELEM, VMOP_CHKINDEX, VMOP_DUP_BYTES, VMOP_DUP_4,
                 VMOP_DUP_8, VMOP_LOCAL_STEP_TEST, VMOP_LOCAL_ADD_K,
                 VMOP_LOCAL_SUB_K, VMOP_LOCAL_MUL_K}) {
    EXPECT_TRUE(seen.count(op)) << "no form " << op;
  }
  for (const FusedForm& f : kFusedForms) EXPECT_TRUE(seen.count(f.op)) << "no fused form " << int(f.op);
}

namespace {

// A value as text showing every bit that matters.
std::string describe(const RValue* v) {
  if (v == nullptr) return "<none>";
  char text[200];
  const uint32_t kind = RValue_Kind(v);
  if (kind == VALUE_STRING) {
    const char* t = v->pRefString != nullptr && v->pRefString->m_text != nullptr ? v->pRefString->m_text : "<null>";
    std::snprintf(text, sizeof text, "kind %08X flags %u string '%s' refs %d", v->kind, v->flags, t,
                  v->pRefString != nullptr ? int(v->pRefString->m_refCount) : -1);
  } else if (kind == VALUE_ARRAY || kind == VALUE_OBJECT) {
    std::snprintf(text, sizeof text, "kind %08X flags %u (a record)", v->kind, v->flags);
  } else {
    uint64_t bits;
    std::memcpy(&bits, &v->val, 8);
    std::snprintf(text, sizeof text, "kind %08X flags %u bits %016llX", v->kind, v->flags,
                  static_cast<unsigned long long>(bits));
  }
  return text;
}

// The variables the programs use, read back after a run.
std::string variablesOf(QBObjectBase* self, QBObjectBase* other) {
  std::string out;
  for (const char* name : {"a", "b"}) {
    const int32_t slot = Variable_FindByName(name, 1) - VARIABLE_ID_BASE;
    out += std::string(" self.") + name + "=" + describe(self ? Variable_FindSlotValue(self, slot) : nullptr);
    out += std::string(" other.") + name + "=" + describe(other ? Variable_FindSlotValue(other, slot) : nullptr);
  }
  const int32_t g = Variable_FindByName("g", 0) - VARIABLE_ID_BASE;
  return out + " global.g=" + describe(g_pGlobal ? Variable_FindSlotValue(g_pGlobal, g) : nullptr);
}

}  // namespace

// The nine instructions of a[i, j] with locals i and j and row span K.
#define INDEX_2D(k)                                                                                   \
  " push.v local.i\n conv.v.i\n break chkindex\n push.i " k "\n mul.i.i\n push.v local.j\n conv.v.i\n" \
  " break chkindex\n add.i.i\n"

// The return form stands for the call code's handler: with another ret
// handler (or none) behind ret.v the instruction keeps its dispatch index,
// so the loop runs that handler there, and an operator before such a ret
// is not fused with it. A script call keeps its form either way. Each
// prepared entry must still agree with its bytecode.
uint8_t* otherRet(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) { return sp; }

TEST_F(AgreementFixture, ReturnAndScriptCallFormsNeedTheCallCodesHandlers) {
  struct Case {
    const char* name;
    VMHandler ret;  // VM_Handlers[28] while preparing
    uint8_t retOp, addOp, argumentOp;
  };
  const Case cases[] = {
      {"the call code's handler", VM_RetHandler, VMOP_RET_V, VMOP_ADD_VV_RET, VMOP_ARG_RET},
      {"another ret handler", otherRet, 28, VMOP_ADD_VV, VMOP_PUSH_ARGUMENT},
      {"no ret handler", nullptr, 28, VMOP_ADD_VV, VMOP_PUSH_ARGUMENT},
  };
  const VMHandler savedRet = VM_Handlers[28];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VM_Handlers[28] = c.ret;
    gamepack::GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.AddCode("bvl_Script_s", ".args 1\n push.v builtin.argument0\n ret.v\n");
    g.AddScript("s", "bvl_Script_s");
    g.AddCode("main", " push.d 1\n conv.d.v\n call.i s 1\n push.v self.a\n add.v.v\n ret.v\n push.i 1\n ret.i\n");
    Bytes file = g.Build();
    std::set<int> seen;
    CheckGame(file, c.name, &seen);
    // Without the function chunk the call's operand is no script id yet:
    // it gets the first script's.
    {
      CCode main(1, false);
      ASSERT_NE(main.m_code, nullptr);
      VM_Prepare(main.m_code);
      ASSERT_GT(main.m_code->m_instrCount, 2);
      const uint8_t* operand = main.m_code->m_instrs[2].operand;
      ASSERT_NE(operand, nullptr);
      SetWordAt(file, uint32_t(operand - file.data()), uint32_t(FUNCTION_SCRIPT_BASE));
    }
    CheckGame(file, c.name, &seen);
    CCode main(1, false);
    ASSERT_NE(main.m_code, nullptr);
    VM_Prepare(main.m_code);
    const VMBuffer* b = main.m_code;
    ASSERT_EQ(b->m_instrCount, 8);
    EXPECT_EQ(int(b->m_instrs[2].op), int(VMOP_CALL_SCRIPT)) << "call.i";
    EXPECT_EQ(int(b->m_instrs[4].op), int(c.addOp)) << "add.v.v";
    EXPECT_EQ(int(b->m_instrs[5].op), int(c.retOp)) << "ret.v";
    EXPECT_EQ(int(b->m_instrs[7].op), 28) << "ret.i keeps its dispatch index";
    // The script's argument returned: fused with the return form only.
    CCode script(0, false);
    ASSERT_NE(script.m_code, nullptr);
    VM_Prepare(script.m_code);
    EXPECT_EQ(int(script.m_code->m_instrs[0].op), int(c.argumentOp)) << "push.v builtin.argument0";
  }
  VM_Handlers[28] = savedRet;
}

TEST_F(AgreementFixture, VariableFormsMatchTheGenericHandlers) {
  struct Case {
    const char* code;
    bool withSelf;
  };
  // The arguments (2.5, then a text) tested against constants around 2.5
  // (one within the comparison's epsilon) with each comparison and either
  // branch: a bit of local.s for each branch taken.
  std::string argumentTests = ".locals s\n push.d 0\n pop.v.d local.s\n";
  const char* const comparisons[] = {"lt", "le", "eq", "ne", "ge", "gt"};
  const char* const constants[] = {"2", "2.5", "2.5000000000001", "3", "nan", "-inf"};
  int bit = 0;
  for (const char* k : constants) {
    for (const char* comparison : comparisons) {
      const std::string label = "t" + std::to_string(bit);
      argumentTests += std::string(" push.v builtin.argument0\n push.d ") + k + "\n set.d.v " + comparison + "\n" +
                       (bit % 2 ? " bt " : " bf ") + label + "\n push.v local.s\n push.d " +
                       std::to_string(1 << (bit % 30)) + "\n add.d.v\n pop.v.v local.s\n" + label + ":\n";
      ++bit;
    }
  }
  argumentTests += " push.v builtin.argument1\n push.d 1\n set.d.v ne\n bf tx\n push.v local.s\n push.d 0.5\n"
                   " add.d.v\n pop.v.v local.s\ntx:\n push.v local.s\n";
  const Case cases[] = {
      {argumentTests.c_str(), true},
      // an argument with constants: a number (-0 and NaN among the
      // constants), a text and one past the count (the push alone), and a
      // test in a loop past the pump's period
      {" push.v builtin.argument0\n push.d -0\n add.d.v\n push.v builtin.argument0\n push.d 2.5\n sub.d.v\n"
       " pop.v.v self.a\n push.v builtin.argument0\n push.d nan\n mul.d.v\n pop.v.v other.b\n"
       " push.v builtin.argument0\n push.d 1e308\n mul.d.v\n add.v.v\n",
       true},
      // two arguments and an operator: numbers (a product stored into a
      // local), then a text and one past the count (the first push alone)
      {".locals t\n push.v builtin.argument0\n push.v builtin.argument0\n add.v.v\n push.v builtin.argument0\n"
       " push.v builtin.argument0\n mul.v.v\n pop.v.v local.t\n push.v local.t\n push.v builtin.argument0\n"
       " push.v builtin.argument0\n sub.v.v\n add.v.v\n sub.v.v\n push.d -0\n conv.d.v\n push.d nan\n conv.d.v\n"
       " pop.v.v self.a\n pop.v.v other.b\n",
       true},
      {" push.v builtin.argument1\n push.v builtin.argument1\n add.v.v\n", true},
      {" push.v builtin.argument0\n push.v builtin.argument1\n mul.v.v\n", true},
      {" push.v builtin.argument0\n push.v builtin.argument2\n sub.v.v\n", true},
      // an operator's result returned from the outermost code (the return
      // runs through its handler): numbers, then a text
      {" push.d 2\n conv.d.v\n push.d 0.5\n conv.d.v\n sub.v.v\n ret.v\n", true},
      {" push.s \"a\"\n conv.s.v\n push.s \"b\"\n conv.s.v\n add.v.v\n ret.v\n", true},
      {" push.v builtin.argument1\n push.d 1\n add.d.v\n", true},
      {" push.v builtin.argument1\n push.d 2\n mul.d.v\n", true},
      {" push.v builtin.argument2\n push.d 1\n sub.d.v\n", true},
      {" push.v builtin.argument2\n push.d 1\n set.d.v lt\n bt out\n push.d 3\n pop.v.d self.a\nout:\n push.d 4\n", true},
      {".locals n\n push.d 0\n pop.v.d local.n\nagain:\n push.v local.n\n push.d 1\n add.d.v\n pop.v.v local.n\n"
       " push.v builtin.argument0\n push.d 2\n set.d.v le\n bt out\n push.v local.n\n push.d 6000\n set.d.v lt\n"
       " bt again\nout:\n push.v local.n\n",
       true},
      {" push.d 2\n pop.v.d self.a\n push.v self.a\n push.d 1\n add.d.v\n pop.v.v self.a\n push.v self.a\n", true},
      {" push.s \"x\"\n pop.v.s self.a\n push.v self.a\n push.v self.a\n add.v.v\n pop.v.v other.b\n push.v other.b\n"
       " pop.v.v self.a\n push.v self.a\n",
       true},
      {" push.d 3\n pop.v.d other.b\n push.v other.b\n pop.v.v self.a\n push.s \"y\"\n conv.s.v\n pop.v.v other.b\n"
       " push.v self.a\n",
       true},
      // never written: the handler's error
      {" push.v self.b\n", true},
      {" push.v global.g\n", true},
      // no self at all
      {" push.v self.a\n", false},
      {" push.d 1\n conv.d.v\n pop.v.v self.a\n push.d 0\n", false},
      // the first store of a global sets its attributes, the next keep them
      {" push.d 1\n conv.d.v\n pop.v.v global.g\n push.d 2\n conv.d.v\n pop.v.v global.g\n push.v global.g\n", true},
      {" push.s \"a\"\n conv.s.v\n pop.v.v global.g\n push.d 4\n conv.d.v\n pop.v.v global.g\n push.v global.g\n"
       " pop.v.v self.a\n push.s \"b\"\n conv.s.v\n pop.v.v global.g\n push.v global.g\n",
       true},
      // arguments: a number, a text, one past the count, through builtin and self
      {" push.v builtin.argument0\n push.d 1\n add.d.v\n pop.v.v self.a\n push.v builtin.argument1\n"
       " push.v builtin.argument1\n add.v.v\n",
       true},
      {" push.v builtin.argument2\n", true},
      {" push.v builtin.argument1\n pop.v.v global.g\n push.v global.g\n", true},
      // arrays and other kinds take the handler
      {" push.d 1\n push.i 0\n pop.v.d self.a[]\n push.v self.a\n pop.v.v other.b\n push.i 0\n push.v other.b[]\n", true},
      {" push.l 7\n conv.l.v\n pop.v.v self.a\n push.v self.a\n pop.v.v global.g\n push.v global.g\n", true},
      // loop steps over locals: numbers, a bool, a text, a local never set
      {".locals t u\n push.d 0\n pop.v.d local.t\nagain:\n push.v local.t\n push.d 1\n add.d.v\n pop.v.v local.t\n"
       " push.v local.t\n push.d 0.5\n sub.d.v\n pop.v.v local.u\n push.v local.t\n push.d 5\n set.d.v lt\n"
       " bt again\n push.v local.u\n",
       true},
      {".locals t\n push.b true\n conv.b.v\n pop.v.v local.t\n push.v local.t\n push.d 1\n set.d.v ge\n bf out\n"
       " push.v local.t\n push.d 2\n add.d.v\n pop.v.v local.t\nout:\n push.v local.t\n",
       true},
      {".locals t\n push.s \"a\"\n pop.v.s local.t\n push.v local.t\n push.d 1\n add.d.v\n pop.v.v local.t\n", true},
      {".locals u\n push.v local.u\n push.d 1\n set.d.v eq\n bt out\nout:\n push.d 2\n", true},
      // conversions of a value to an int and a bool: numbers, bools, texts, arrays
      {" push.d 2.7\n pop.v.d self.a\n push.v self.a\n conv.v.i\n conv.i.v\n push.v self.a\n conv.v.b\n conv.b.v\n"
       " add.v.v\n",
       true},
      {" push.d -2.5\n pop.v.d global.g\n push.v global.g\n conv.v.i\n conv.i.v\n push.d 1e300\n conv.d.v\n conv.v.i\n"
       " conv.i.v\n add.v.v\n push.d nan\n conv.d.v\n conv.v.i\n conv.i.v\n add.v.v\n",
       true},
      {" push.d 0.5\n conv.d.v\n conv.v.b\n conv.b.v\n push.b true\n conv.b.v\n conv.v.i\n conv.i.v\n add.v.v\n", true},
      {" push.s \"3\"\n conv.s.v\n conv.v.i\n conv.i.v\n", true},
      {" push.d 1\n push.i 0\n pop.v.d self.a[]\n push.v self.a\n conv.v.b\n conv.b.v\n", true},
      // built-in rows through self, other and builtin: a number stored and
      // read back, a row never written (unset), no instance (the getter and
      // setter fail), a read-only row, a value the setter refuses
      {" push.d 2\n conv.d.v\n pop.v.v self.x\n push.v self.x\n push.v builtin.fps\n add.v.v\n pop.v.v other.x\n"
       " push.v other.x\n push.v builtin.x\n add.v.v\n",
       true},
      {" push.v other.x\n", true},
      {" push.v self.x\n", false},
      {" push.d 1\n conv.d.v\n pop.v.v builtin.x\n push.d 3\n", false},
      {" push.d 1\n conv.d.v\n pop.v.v self.fps\n push.v self.fps\n", true},
      {" push.s \"t\"\n conv.s.v\n pop.v.v other.x\n push.d 4\n", true},
      // local arrays: a row filled through its growth (past the end within
      // the block and beyond it), a gap left by a write past the end, every
      // element read back and summed
      {".locals t i s\n push.d 0\n pop.v.d local.i\nfill:\n push.v local.i\n push.d 3\n mul.d.v\n push.v local.i\n"
       " conv.v.i\n break chkindex\n pop.v.v local.t[]\n push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n"
       " push.v local.i\n push.d 20\n set.d.v lt\n bt fill\n push.d 7\n conv.d.v\n push.i 24\n pop.v.v local.t[]\n"
       " push.i 22\n push.v local.t[]\n pop.v.v self.a\n push.d 0\n pop.v.d local.s\n push.d 0\n pop.v.d local.i\n"
       "sum:\n push.v local.s\n push.v local.i\n conv.v.i\n break chkindex\n push.v local.t[]\n add.v.v\n"
       " pop.v.v local.s\n push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n push.v local.i\n push.d 25\n"
       " set.d.v lt\n bt sum\n push.v local.s\n",
       true},
      // texts in elements: the replaced one released, the read ones shared
      {".locals t\n push.s \"a\"\n conv.s.v\n push.i 0\n pop.v.v local.t[]\n push.s \"b\"\n conv.s.v\n push.i 0\n"
       " pop.v.v local.t[]\n push.i 0\n push.v local.t[]\n pop.v.v self.a\n push.d 1\n conv.d.v\n push.i 0\n"
       " pop.v.v local.t[]\n push.i 0\n push.v self.a\n pop.v.v other.b\n push.i 0\n push.v local.t[]\n",
       true},
      // a shared array is copied on its first write through the other local
      {".locals t u\n push.d 1\n conv.d.v\n push.i 0\n pop.v.v local.t[]\n push.v local.t\n pop.v.v local.u\n"
       " push.d 9\n conv.d.v\n push.i 0\n pop.v.v local.u[]\n push.i 0\n push.v local.t[]\n pop.v.v self.a\n"
       " push.i 0\n push.v local.u[]\n pop.v.v other.b\n push.d 5\n conv.d.v\n push.i 0\n pop.v.v local.t[]\n"
       " push.i 0\n push.v local.u[]\n",
       true},
      // a second row, and a local that is not an array read and written
      // through an index
      {".locals t\n push.d 1\n conv.d.v\n push.i 32001\n pop.v.v local.t[]\n push.d 2\n conv.d.v\n push.i 32000\n"
       " pop.v.v local.t[]\n push.i 32000\n push.v local.t[]\n push.i 32001\n push.v local.t[]\n add.v.v\n", true},
      {".locals t\n push.d 2\n pop.v.d local.t\n push.d 3\n conv.d.v\n push.i 1\n pop.v.v local.t[]\n push.i 1\n"
       " push.v local.t[]\n",
       true},
      {".locals t\n push.d 2\n pop.v.d local.t\n push.i 0\n push.v local.t[]\n", true},
      // out of range, a negative index, a failing chkindex, a never-set local
      {".locals t\n push.d 1\n conv.d.v\n push.i 0\n pop.v.v local.t[]\n push.i 5\n push.v local.t[]\n", true},
      {".locals t\n push.d 1\n conv.d.v\n push.i 0\n pop.v.v local.t[]\n push.i -1\n push.v local.t[]\n", true},
      {".locals t\n push.d 1\n conv.d.v\n push.i -3\n pop.v.v local.t[]\n push.d 2\n", true},
      {" push.i 32000\n break chkindex\n popz.i\n push.d 1\n", true},
      {" push.i -1\n break chkindex\n popz.i\n push.d 1\n", true},
      {".locals t\n push.i 0\n push.v local.t[]\n", true},
      // int and double conversions (truncation, out of range, nan) and the
      // one-entry copies
      // pairs and triples run as one: int wrapping, doubles, values of
      // every kind below a constant, results stored into locals of every
      // kind (a text and an array released), and local indexes of numbers,
      // bools, texts and values out of range
      {" push.i 2147483647\n push.i 1\n add.i.i\n push.i 65536\n mul.i.i\n push.i -3\n sub.i.i\n conv.i.v\n"
       " push.i 65536\n push.i 65536\n mul.i.i\n conv.i.v\n add.v.v\n",
       true},
      {" push.d 0.1\n push.d 0.2\n add.d.d\n push.d 1e308\n mul.d.d\n push.d inf\n sub.d.d\n conv.d.v\n"
       " push.d 0.5\n push.d nan\n mul.d.d\n conv.d.v\n pop.v.v self.a\n",
       true},
      {" push.d 2.5\n conv.d.v\n push.d 0.5\n sub.d.v\n push.d 3\n mul.d.v\n push.b true\n conv.b.v\n push.d 1\n"
       " add.d.v\n add.v.v\n push.s \"s\"\n conv.s.v\n push.d 1\n add.d.v\n",
       true},
      {" push.s \"s\"\n conv.s.v\n push.d 2\n mul.d.v\n", true},
      {" push.d 1\n push.i 0\n pop.v.d self.a[]\n push.v self.a\n push.d 1\n sub.d.v\n", true},
      {".locals t u\n push.s \"x\"\n pop.v.s local.t\n push.d 1.5\n conv.d.v\n push.d 2\n conv.d.v\n add.v.v\n"
       " pop.v.v local.t\n push.d 1\n push.i 0\n pop.v.d local.u[]\n push.v local.t\n push.v local.t\n mul.v.v\n"
       " pop.v.v local.u\n push.v local.u\n push.b true\n conv.b.v\n sub.v.v\n pop.v.v local.t\n push.v local.t\n"
       " push.v local.u\n add.v.v\n",
       true},
      {".locals t\n push.s \"a\"\n conv.s.v\n push.s \"b\"\n conv.s.v\n add.v.v\n pop.v.v local.t\n push.v local.t\n"
       " push.d 1\n conv.d.v\n sub.v.v\n pop.v.v local.t\n push.v local.t\n",
       true},
      {".locals t i\n push.d 0\n pop.v.d local.i\nfill:\n push.v local.i\n push.v local.i\n conv.v.i\n"
       " break chkindex\n pop.v.v local.t[]\n push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n push.v local.i\n"
       " push.d 4\n set.d.v lt\n bt fill\n push.d 2.9\n pop.v.d local.i\n push.v local.i\n conv.v.i\n"
       " push.v local.t[]\n push.b true\n conv.b.v\n pop.v.v local.i\n push.v local.i\n conv.v.i\n break chkindex\n"
       " push.v local.t[]\n add.v.v\n push.v local.i\n conv.v.i\n conv.i.v\n add.v.v\n",
       true},
      {".locals i\n push.d 31999.5\n pop.v.d local.i\n push.v local.i\n conv.v.i\n break chkindex\n conv.i.v\n"
       " push.d 32000\n pop.v.d local.i\n push.v local.i\n conv.v.i\n break chkindex\n conv.i.v\n",
       true},
      {".locals i\n push.d -0.5\n pop.v.d local.i\n push.v local.i\n conv.v.i\n break chkindex\n conv.i.v\n"
       " push.d -1\n pop.v.d local.i\n push.v local.i\n conv.v.i\n break chkindex\n conv.i.v\n",
       true},
      {".locals i\n push.d nan\n pop.v.d local.i\n push.v local.i\n conv.v.i\n break chkindex\n conv.i.v\n", true},
      {".locals i\n push.d 1e300\n pop.v.d local.i\n push.v local.i\n conv.v.i\n conv.i.v\n", true},
      {".locals i\n push.s \"7\"\n pop.v.s local.i\n push.v local.i\n conv.v.i\n break chkindex\n conv.i.v\n", true},
      {".locals i\n push.v local.i\n conv.v.i\n conv.i.v\n", true},
      // a[i, j] of two locals: an element written and read through the
      // index, a product that wraps, and each local out of range, negative,
      // NaN, a bool, a text or never set (the first push runs as it is)
      {".locals a i j\n push.d 3\n pop.v.d local.i\n push.d 5.7\n pop.v.d local.j\n push.d 9\n conv.d.v\n"
       INDEX_2D("32000") " pop.v.v local.a[]\n" INDEX_2D("32000") " push.v local.a[]\n" INDEX_2D("32000")
       " conv.i.v\n add.v.v\n",
       true},
      {".locals i j\n push.d 31999\n pop.v.d local.i\n push.d 2\n pop.v.d local.j\n" INDEX_2D("2147483647")
       " conv.i.v\n",
       true},
      {".locals i j\n push.d 32000\n pop.v.d local.i\n push.d 2\n pop.v.d local.j\n" INDEX_2D("32000") " conv.i.v\n",
       true},
      {".locals i j\n push.d 1\n pop.v.d local.i\n push.d -1\n pop.v.d local.j\n" INDEX_2D("32000") " conv.i.v\n",
       true},
      {".locals i j\n push.d 1\n pop.v.d local.i\n push.d nan\n pop.v.d local.j\n" INDEX_2D("32000") " conv.i.v\n",
       true},
      {".locals i j\n push.b true\n conv.b.v\n pop.v.v local.i\n push.d 4\n pop.v.d local.j\n" INDEX_2D("100")
       " conv.i.v\n",
       true},
      {".locals i j\n push.d 2\n pop.v.d local.i\n push.s \"7\"\n pop.v.s local.j\n" INDEX_2D("100") " conv.i.v\n",
       true},
      {".locals i j\n push.d 2\n pop.v.d local.i\n" INDEX_2D("100") " conv.i.v\n", true},
      // an element at an index from a local (a[i]) and from two (a[i, j]),
      // written and read in one step: rows made by the handler then
      // lengthened inline, a second row, texts replaced and shared, and
      // the cases that must run the index form alone: an index local
      // holding NaN, 1e300, -1, a bool, a text or never set; a local that
      // holds no array, an array shared with another local, an element or
      // a value that is an array; a row span other than 32000 with a
      // product past the int range; each 2D index out of range
#define ELEM_AT_I " push.v local.i\n conv.v.i\n"
      {".locals a i s\n push.d 0\n pop.v.d local.i\nfill:\n push.v local.i\n push.d 2\n mul.d.v\n" ELEM_AT_I
       " pop.v.v local.a[]\n push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n push.v local.i\n push.d 6\n"
       " set.d.v lt\n bt fill\n push.d 0\n pop.v.d local.s\n push.d 5.9\n pop.v.d local.i\nread:\n push.v local.s\n"
       ELEM_AT_I " push.v local.a[]\n add.v.v\n pop.v.v local.s\n push.v local.i\n push.d 1\n sub.d.v\n"
       " pop.v.v local.i\n push.v local.i\n push.d 0\n set.d.v ge\n bt read\n push.v local.s\n",
       true},
      {".locals a i\n push.d 32001\n pop.v.d local.i\n push.s \"x\"\n conv.s.v\n" ELEM_AT_I " pop.v.v local.a[]\n"
       " push.s \"y\"\n conv.s.v\n" ELEM_AT_I " pop.v.v local.a[]\n" ELEM_AT_I " push.v local.a[]\n pop.v.v self.a\n"
       ELEM_AT_I " push.v local.a[]\n push.d 32000\n pop.v.d local.i\n" ELEM_AT_I " push.v local.a[]\n add.v.v\n",
       true},
      {".locals a i\n push.d 1\n conv.d.v\n push.i 1\n pop.v.v local.a[]\n push.d nan\n pop.v.d local.i\n" ELEM_AT_I
       " push.v local.a[]\n",
       true},
      {".locals a i\n push.d 1\n conv.d.v\n push.i 1\n pop.v.v local.a[]\n push.d 1e300\n pop.v.d local.i\n"
       " push.d 2\n conv.d.v\n" ELEM_AT_I " pop.v.v local.a[]\n push.d 0\n",
       true},
      {".locals a i\n push.d 1\n conv.d.v\n push.i 1\n pop.v.v local.a[]\n push.d -1\n pop.v.d local.i\n" ELEM_AT_I
       " push.v local.a[]\n",
       true},
      {".locals a i\n push.d 4\n conv.d.v\n push.i 1\n pop.v.v local.a[]\n push.b true\n conv.b.v\n pop.v.v local.i\n"
       ELEM_AT_I " push.v local.a[]\n push.d 5\n conv.d.v\n" ELEM_AT_I " pop.v.v local.a[]\n" ELEM_AT_I
       " push.v local.a[]\n add.v.v\n push.s \"0\"\n pop.v.s local.i\n" ELEM_AT_I " push.v local.a[]\n add.v.v\n",
       true},
      {".locals a i\n push.d 1\n conv.d.v\n push.i 0\n pop.v.v local.a[]\n" ELEM_AT_I " push.v local.a[]\n", true},
      {".locals a i\n push.d 3\n pop.v.d local.a\n push.d 7\n conv.d.v\n push.d 1\n pop.v.d local.i\n" ELEM_AT_I
       " pop.v.v local.a[]\n" ELEM_AT_I " push.v local.a[]\n push.d 0\n pop.v.d local.i\n" ELEM_AT_I
       " push.v local.a[]\n add.v.v\n",
       true},
      {".locals a i\n push.d 3\n pop.v.d local.a\n push.d 0\n pop.v.d local.i\n" ELEM_AT_I " push.v local.a[]\n",
       true},
      {".locals a b i\n push.d 0\n pop.v.d local.i\n push.d 1\n conv.d.v\n" ELEM_AT_I " pop.v.v local.a[]\n"
       " push.v local.a\n pop.v.v local.b\n push.d 9\n conv.d.v\n" ELEM_AT_I " pop.v.v local.b[]\n" ELEM_AT_I
       " push.v local.a[]\n" ELEM_AT_I " push.v local.b[]\n add.v.v\n push.v local.b\n push.d 1\n pop.v.d local.i\n"
       ELEM_AT_I " pop.v.v local.a[]\n" ELEM_AT_I " push.v local.a[]\n pop.v.v self.a\n push.d 0\n pop.v.d local.i\n"
       ELEM_AT_I " push.v local.a[]\n add.v.v\n",
       true},
      {".locals a i j\n push.d 0\n pop.v.d local.i\n push.d 0\n pop.v.d local.j\nfill:\n push.v local.i\n"
       " push.v local.j\n add.v.v\n" INDEX_2D("32000") " pop.v.v local.a[]\n push.v local.j\n push.d 1\n add.d.v\n"
       " pop.v.v local.j\n push.v local.j\n push.d 4\n set.d.v lt\n bt fill\n push.d 0\n pop.v.d local.j\n"
       " push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n push.v local.i\n push.d 3\n set.d.v lt\n bt fill\n"
       " push.d 2\n pop.v.d local.i\n push.d 3\n pop.v.d local.j\n" INDEX_2D("32000") " push.v local.a[]\n"
       " push.d 1\n pop.v.d local.i\n push.d 2.5\n pop.v.d local.j\n" INDEX_2D("32000") " push.v local.a[]\n add.v.v\n"
       " push.s \"t\"\n conv.s.v\n" INDEX_2D("32000") " pop.v.v local.a[]\n" INDEX_2D("32000") " push.v local.a[]\n"
       " pop.v.v other.b\n push.d 4\n pop.v.d local.j\n" INDEX_2D("32000") " push.v local.a[]\n",
       true},
      {".locals a i j\n push.d 11\n conv.d.v\n push.i 32005\n pop.v.v local.a[]\n push.d 22\n conv.d.v\n"
       " push.i 105\n pop.v.v local.a[]\n push.d 1\n pop.v.d local.i\n push.d 5\n pop.v.d local.j\n" INDEX_2D("100")
       " push.v local.a[]\n push.d 33\n conv.d.v\n" INDEX_2D("100") " pop.v.v local.a[]\n push.i 105\n"
       " push.v local.a[]\n add.v.v\n push.i 32005\n push.v local.a[]\n add.v.v\n pop.v.v self.a\n"
       " push.d 2\n pop.v.d local.i\n push.d 3\n pop.v.d local.j\n push.d 6\n conv.d.v\n"
       INDEX_2D("100") " pop.v.v local.a[]\n" INDEX_2D("100") " push.v local.a[]\n push.d 0\n pop.v.d local.i\n"
       " push.d 203\n pop.v.d local.j\n" INDEX_2D("100") " push.v local.a[]\n add.v.v\n push.d 1\n pop.v.d local.i\n"
       " push.d 1\n pop.v.d local.j\n" INDEX_2D("2147483647") " push.v local.a[]\n",
       true},
      {".locals a i j\n push.d 1\n conv.d.v\n push.i 0\n pop.v.v local.a[]\n push.d 0\n pop.v.d local.i\n"
       " push.d 32000\n pop.v.d local.j\n" INDEX_2D("32000") " push.v local.a[]\n",
       true},
      {".locals a i j\n push.d nan\n pop.v.d local.i\n push.d 0\n pop.v.d local.j\n push.d 1\n conv.d.v\n"
       INDEX_2D("32000") " pop.v.v local.a[]\n push.d 0\n",
       true},
      {".locals a b i j\n push.d 0\n pop.v.d local.i\n push.d 0\n pop.v.d local.j\n push.d 1\n conv.d.v\n push.i 0\n"
       " pop.v.v local.b[]\n push.v local.b\n" INDEX_2D("32000") " pop.v.v local.a[]\n" INDEX_2D("32000")
       " push.v local.a[]\n pop.v.v self.a\n push.i 0\n push.v self.a[]\n",
       true},
      // local.Y = local.S + an element: S into itself, into another local,
      // into the array's own local and into the index's; then S or the
      // element a bool, a text, never set or past the end, and a 2D sum
      // whose index fails its check (each runs the push of S alone)
      {".locals a i s t\n push.d 0.5\n conv.d.v\n push.i 0\n pop.v.v local.a[]\n push.d 2\n conv.d.v\n"
       " push.i 1\n pop.v.v local.a[]\n push.d 1\n pop.v.d local.i\n push.d 10\n pop.v.d local.s\n push.v local.s\n"
       ELEM_AT_I " push.v local.a[]\n add.v.v\n pop.v.v local.s\n push.v local.s\n" ELEM_AT_I
       " push.v local.a[]\n add.v.v\n pop.v.v local.t\n push.v local.t\n" ELEM_AT_I " push.v local.a[]\n add.v.v\n"
       " pop.v.v local.i\n push.v local.s\n push.v local.t\n add.v.v\n push.v local.i\n add.v.v\n pop.v.v self.a\n"
       " push.d 0\n pop.v.d local.i\n push.v local.s\n" ELEM_AT_I " push.v local.a[]\n add.v.v\n pop.v.v local.a\n"
       " push.v local.a\n",
       true},
      {".locals a i s\n push.b true\n conv.b.v\n push.i 0\n pop.v.v local.a[]\n push.s \"x\"\n conv.s.v\n"
       " push.i 1\n pop.v.v local.a[]\n push.d 0\n pop.v.d local.i\n push.d 3\n pop.v.d local.s\n push.v local.s\n"
       ELEM_AT_I " push.v local.a[]\n add.v.v\n pop.v.v local.s\n push.b true\n conv.b.v\n pop.v.v local.s\n"
       " push.d 7\n conv.d.v\n push.i 0\n pop.v.v local.a[]\n push.v local.s\n" ELEM_AT_I " push.v local.a[]\n"
       " add.v.v\n pop.v.v local.s\n push.v local.s\n pop.v.v self.a\n push.s \"y\"\n pop.v.s local.s\n"
       " push.d 1\n pop.v.d local.i\n push.v local.s\n" ELEM_AT_I " push.v local.a[]\n add.v.v\n pop.v.v local.s\n"
       " push.v local.s\n",
       true},
      {".locals a i s\n push.d 1\n conv.d.v\n push.i 0\n pop.v.v local.a[]\n push.d 0\n pop.v.d local.i\n"
       " push.v local.s\n" ELEM_AT_I " push.v local.a[]\n add.v.v\n pop.v.v local.s\n push.v local.s\n",
       true},
      {".locals a i s\n push.d 1\n conv.d.v\n push.i 0\n pop.v.v local.a[]\n push.d 1\n pop.v.d local.i\n"
       " push.d 4\n pop.v.d local.s\n push.v local.s\n" ELEM_AT_I " push.v local.a[]\n add.v.v\n pop.v.v local.s\n"
       " push.v local.s\n",
       true},
      {".locals a i j s\n push.d 0.25\n conv.d.v\n push.i 32002\n pop.v.v local.a[]\n push.d 1\n pop.v.d local.i\n"
       " push.d 2\n pop.v.d local.j\n push.d 8\n pop.v.d local.s\n push.v local.s\n" INDEX_2D("32000")
       " push.v local.a[]\n add.v.v\n pop.v.v local.s\n push.v local.s\n" INDEX_2D("32000") " push.v local.a[]\n"
       " add.v.v\n pop.v.v local.j\n push.v local.s\n push.v local.j\n add.v.v\n pop.v.v self.a\n push.d 32000\n"
       " pop.v.d local.j\n push.v local.s\n" INDEX_2D("32000") " push.v local.a[]\n add.v.v\n pop.v.v local.s\n"
       " push.v local.s\n",
       true},
#undef ELEM_AT_I
      // local.Y = local.S + local.X op K: each operator, Y the sum's own
      // S, X or another local, NaN and -0; then S or X a bool, a text or
      // never set (the push of S runs alone)
      {".locals s x y n\n push.d 1.5\n pop.v.d local.s\n push.d 3\n pop.v.d local.x\n push.v local.s\n"
       " push.v local.x\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.s\n push.v local.s\n push.v local.x\n"
       " push.d 2\n sub.d.v\n add.v.v\n pop.v.v local.x\n push.v local.x\n push.v local.s\n push.d -0\n add.d.v\n"
       " add.v.v\n pop.v.v local.y\n push.v local.y\n push.v local.x\n push.d nan\n mul.d.v\n add.v.v\n"
       " pop.v.v local.n\n push.v local.n\n pop.v.v self.a\n push.v local.s\n push.v local.x\n add.v.v\n"
       " push.v local.y\n add.v.v\n",
       true},
      {".locals s x\n push.b true\n conv.b.v\n pop.v.v local.s\n push.d 2\n pop.v.d local.x\n push.v local.s\n"
       " push.v local.x\n push.d 1\n add.d.v\n add.v.v\n pop.v.v local.s\n push.s \"a\"\n pop.v.s local.x\n"
       " push.v local.s\n push.v local.x\n push.d 1\n mul.d.v\n add.v.v\n pop.v.v local.s\n push.v local.s\n",
       true},
      {".locals s x\n push.d 2\n pop.v.d local.x\n push.v local.s\n push.v local.x\n push.d 1\n add.d.v\n"
       " add.v.v\n pop.v.v local.s\n push.v local.s\n",
       true},
      // self.a += K and other.b += K: numbers (flags the store gave, -0,
      // infinities into NaN), a sum stored into another variable, and X a
      // text, a bool, an array, never set or on no instance (the push runs
      // alone)
      {" push.d 2\n pop.v.d self.a\n push.v self.a\n push.d 1.5\n add.d.v\n pop.v.v self.a\n push.d -0\n"
       " pop.v.d other.b\n push.v other.b\n push.d -0\n add.d.v\n pop.v.v other.b\n push.v self.a\n push.d 1\n"
       " add.d.v\n pop.v.v other.a\n push.d inf\n pop.v.d self.b\n push.v self.b\n push.d -inf\n add.d.v\n"
       " pop.v.v self.b\n push.v self.a\n push.v other.b\n add.v.v\n",
       true},
      {" push.d 2\n pop.v.d self.a\n push.v self.a\n push.d 4\n add.d.v\n pop.v.v self.b\n push.v self.a\n", true},
      {" push.s \"x\"\n pop.v.s self.a\n push.v self.a\n push.d 1\n add.d.v\n pop.v.v self.a\n push.v self.a\n", true},
      {" push.b true\n conv.b.v\n pop.v.v other.b\n push.v other.b\n push.d 1\n add.d.v\n pop.v.v other.b\n"
       " push.v other.b\n",
       true},
      {" push.d 1\n push.i 0\n pop.v.d self.a[]\n push.v self.a\n push.d 1\n add.d.v\n pop.v.v self.a\n"
       " push.v self.a\n",
       true},
      {" push.v self.b\n push.d 1\n add.d.v\n pop.v.v self.b\n push.d 2\n", true},
      {" push.v other.a\n push.d 1\n add.d.v\n pop.v.v other.a\n push.d 2\n", false},
      // text constants: one entry pushed again and again (its first push
      // makes the shared record, each later one adds a reference), as a
      // value and alone, in a loop, and an empty text (no record: the
      // handler pushes none, the conversion makes a text value of that)
      {" push.s \"t\"\n conv.s.v\n pop.v.v self.a\n push.s \"t\"\n conv.s.v\n pop.v.v other.b\n push.s \"t\"\n"
       " pop.v.s self.b\n push.s \"\"\n conv.s.v\n pop.v.v other.a\n push.s \"\"\n pop.v.s self.b\n push.s \"t\"\n"
       " conv.s.v\n",
       true},
      {".locals n\n push.d 0\n pop.v.d local.n\nagain:\n push.s \"u\"\n conv.s.v\n pop.v.v self.a\n push.s \"w\"\n"
       " pop.v.s other.b\n push.v local.n\n push.d 1\n add.d.v\n pop.v.v local.n\n push.v local.n\n push.d 3\n"
       " set.d.v lt\n bt again\n push.s \"u\"\n conv.s.v\n push.v self.a\n add.v.v\n",
       true},
      // values dropped: numbers, bools and undefined inline, texts and
      // arrays released by the handler
      {" push.s \"x\"\n conv.s.v\n popz.v\n push.d 1\n conv.d.v\n popz.v\n push.b true\n conv.b.v\n popz.v\n"
       " push.d 1\n push.i 0\n pop.v.d self.a[]\n push.v self.a\n popz.v\n push.v builtin.argument5\n popz.v\n"
       " push.v self.a\n push.v self.a\n popz.v\n",
       true},
      // a value compared with a constant and the branch on the result:
      // numbers of every comparison, a bool, a text (the handler's
      // comparison) and a loop past the pump's period
      {" push.d 1.5\n conv.d.v\n push.d 1.5\n set.d.v eq\n bf no\n push.d 0.5\n conv.d.v\n push.d 1\n set.d.v lt\n"
       " bt yes\nno:\n push.d 7\n conv.d.v\n pop.v.v self.a\nyes:\n push.d nan\n conv.d.v\n push.d 0\n set.d.v ge\n"
       " bt no2\n push.b true\n conv.b.v\n push.d 1\n set.d.v gt\n bf no2\n push.d 9\n conv.d.v\n pop.v.v other.b\n"
       "no2:\n push.s \"q\"\n conv.s.v\n push.d 1\n set.d.v ne\n bt out\n push.d 3\n conv.d.v\n pop.v.v self.a\nout:\n"
       " push.d 4\n",
       true},
      {".locals n\n push.d 0\n pop.v.d local.n\nagain:\n push.v local.n\n push.d 1\n add.d.v\n pop.v.v local.n\n"
       " push.v local.n\n conv.v.i\n conv.i.v\n push.d 6000\n set.d.v le\n bt again\n push.v local.n\n",
       true},
      // a count down branching on a copy of the count, past the pump's
      // period, and its last test falling through
      {" push.i 5000\ntop:\n push.i 1\n sub.i.i\n dup.i 0\n bt top\n dup.i 0\n bf out\n push.i 9\n popz.i\nout:\n"
       " push.i -2\n dup.i 0\n bf out2\n add.i.i\n conv.i.v\nout2:\n",
       true},
      // copies of 8 bytes (two ints, a double) and of 12, each read back
      {" push.i 3\n push.i 4\n dup.i 1\n sub.i.i\n mul.i.i\n add.i.i\n push.d 0.5\n dup.d 0\n add.d.d\n conv.d.i\n"
       " add.i.i\n push.i 1\n push.i 2\n push.i 5\n dup.i 2\n add.i.i\n mul.i.i\n sub.i.i\n add.i.i\n add.i.i\n"
       " add.i.i\n conv.i.v\n",
       true},
      // a step and the test of the local it stored: a loop entered at its
      // test, one past the pump's period, a step into another local that
      // held a text, a NaN (the test of ne), and steps from a text, a bool
      // and a local never set (the push runs alone)
      {".locals i s\n push.d 0\n pop.v.d local.s\n push.d 0\n pop.v.d local.i\n b test\nbody:\n push.v local.s\n"
       " push.v local.i\n push.d 0.5\n mul.d.v\n add.v.v\n pop.v.v local.s\n push.v local.i\n push.d 1\n add.d.v\n"
       " pop.v.v local.i\ntest:\n push.v local.i\n push.d 10\n set.d.v lt\n bt body\n push.v local.s\n",
       true},
      {".locals n\n push.d 6000\n pop.v.d local.n\nagain:\n push.v local.n\n push.d 1\n sub.d.v\n pop.v.v local.n\n"
       " push.v local.n\n push.d 0\n set.d.v le\n bf again\n push.v local.n\n",
       true},
      {".locals t u\n push.s \"x\"\n pop.v.s local.u\n push.d 2\n pop.v.d local.t\n push.v local.t\n push.d 0.5\n"
       " sub.d.v\n pop.v.v local.u\n push.v local.u\n push.d 1.5\n set.d.v ge\n bf out\n push.d 9\n pop.v.d local.t\n"
       "out:\n push.v local.t\n push.v local.u\n add.v.v\n",
       true},
      {".locals n\n push.d nan\n pop.v.d local.n\n push.v local.n\n push.d 1\n add.d.v\n pop.v.v local.n\n"
       " push.v local.n\n push.d 0\n set.d.v ne\n bt out\n push.d 3\n pop.v.d local.n\nout:\n push.v local.n\n",
       true},
      {".locals t\n push.s \"a\"\n pop.v.s local.t\n push.v local.t\n push.d 1\n add.d.v\n pop.v.v local.t\n"
       " push.v local.t\n push.d 1\n set.d.v eq\n bt out\nout:\n push.v local.t\n",
       true},
      {".locals t\n push.b true\n conv.b.v\n pop.v.v local.t\n push.v local.t\n push.d 1\n add.d.v\n pop.v.v local.t\n"
       " push.v local.t\n push.d 2\n set.d.v gt\n bt out\n push.v local.t\n push.d 2\n mul.d.v\n pop.v.v local.t\n"
       "out:\n push.v local.t\n",
       true},
      {".locals t\n push.v local.t\n push.d 1\n add.d.v\n pop.v.v local.t\n push.v local.t\n push.d 1\n set.d.v lt\n"
       " bt out\nout:\n push.d 2\n",
       true},
      // a local with a constant, pushed: numbers, a bool, a text, an array
      // and a local never set
      {".locals t u\n push.d 1.5\n pop.v.d local.t\n push.v local.t\n push.d 2\n mul.d.v\n push.v local.t\n"
       " push.d 0.25\n sub.d.v\n add.v.v\n push.v local.t\n push.d 1e308\n add.d.v\n add.v.v\n push.b true\n conv.b.v\n"
       " pop.v.v local.u\n push.v local.u\n push.d 3\n mul.d.v\n add.v.v\n",
       true},
      {".locals t\n push.s \"ab\"\n pop.v.s local.t\n push.v local.t\n push.d 3\n add.d.v\n", true},
      {".locals t\n push.d 1\n push.i 0\n pop.v.d local.t[]\n push.v local.t\n push.d 3\n mul.d.v\n", true},
      {".locals t\n push.v local.t\n push.d 3\n sub.d.v\n", true},
      {" push.i -7\n conv.i.d\n push.d 2.75\n mul.d.d\n conv.d.i\n conv.i.v\n push.d 1e300\n conv.d.i\n conv.i.v\n"
       " add.v.v\n push.d nan\n conv.d.i\n conv.i.v\n add.v.v\n push.d -2.5\n conv.d.i\n conv.i.v\n add.v.v\n"
       " push.i 5\n dup.i 0\n add.i.i\n conv.i.v\n add.v.v\n push.d 0.25\n dup.d 0\n add.d.d\n conv.d.v\n add.v.v\n",
       true},
  };
  int inlined = 0, rows = 0, elements = 0, fused = 0;
  for (const Case& c : cases) {
    for (const bool slotArray : {true, false}) {
      SCOPED_TRACE(std::string(c.code) + (slotArray ? " (slot array)" : " (property map)"));
      gamepack::GameBuilder g;
      g.Header().bytecodeVersion = 16;
      g.DeclareBuiltin("x");
      g.DeclareBuiltin("fps");
      g.AddCode("main", c.code);
      Bytes file = g.Build();
      std::set<int> seen;
      CheckGame(file, "case", &seen);
      uint32_t length = 0;
      const uint32_t vari = ChunkPayload(file, "VARI", &length);
      ASSERT_NE(vari, 0u);
      VM_SetStringTable(file.data(), uint32_t(file.size()), file.data() + ChunkPayload(file, "STRG") + 4,
                        WordAt(file, ChunkPayload(file, "STRG")));
      CCode code(0, false);
      VM_Prepare(code.m_code);
      for (int32_t i = 0; i < code.m_code->m_instrCount; ++i) {
        const uint8_t op = code.m_code->m_instrs[i].op;
        inlined += (op >= VMOP_PUSH_SELF && op <= VMOP_LOCAL_TEST) || rowForm(op);
        rows += rowForm(op);
        elements += elementOp(op) || op == VMOP_CHKINDEX;
        fused += fusedOp(op);
      }
      std::string outcome[2];
      for (int generic = 0; generic < 2; ++generic) {
        std::vector<uint8_t> ops;
        std::vector<VMHandler> handlers;
        VMBuffer* b = code.m_code;
        for (int32_t i = 0; i < b->m_instrCount; ++i) {
          VMInstr& in = b->m_instrs[i];
          ops.push_back(in.op);
          handlers.push_back(in.handler);
          if (generic && rowForm(in.op)) in.handler = VM_Handlers[(in.word >> 24) & 0x1F];
          if (generic && in.op > VMOP_END) in.op = uint8_t((in.word >> 24) & 0x1F);
        }
        s_rowValues.clear();
        Globals_CreateObject(WordAt(file, vari));
        QBObjectBase* self = c.withSelf ? ObjectBase_Alloc(4, VALUE_UNSET, slotArray) : nullptr;
        QBObjectBase* other = c.withSelf ? ObjectBase_Alloc(4, VALUE_UNSET, slotArray) : nullptr;
        RValue args[2];
        RValue_SetReal(&args[0], 2.5);
        RValue_InitUnset(&args[1]);
        RValue_SetString(&args[1], "txt");
        console.text.clear();
        g_ErrorState.fatalShown = false;
        RValue result;
        RValue_InitUnset(&result);
        VM_ExecuteCode(&code, self ? Object_Instance(self) : nullptr, other ? Object_Instance(other) : nullptr, &result,
                       nullptr, 2, args, nullptr, 0);
        outcome[generic] = describe(&result) + variablesOf(self, other) + " console: " + console.text;
        for (const auto& [at, v] : s_rowValues) {
          outcome[generic] += std::string(at == self ? " self" : " other") + ".x=" + std::to_string(v);
        }
        RValue_Free(&result);
        RValue_Free(&args[0]);
        RValue_Free(&args[1]);
        if (self) ObjectBase_Free(self);
        if (other) ObjectBase_Free(other);
        Globals_FreeObject();
        for (int32_t i = 0; i < b->m_instrCount; ++i) {
          b->m_instrs[i].op = ops[size_t(i)];
          b->m_instrs[i].handler = handlers[size_t(i)];
        }
      }
      EXPECT_EQ(outcome[0], outcome[1]);
    }
  }
  EXPECT_GT(inlined, 20) << "the programs should run the variable forms";
  EXPECT_GT(rows, 10) << "the programs should run the row forms";
  EXPECT_GT(elements, 30) << "the programs should run the element forms";
  EXPECT_GT(fused, 40) << "the programs should run the fused forms";
}
