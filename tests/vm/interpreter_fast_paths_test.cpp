// The inline forms of the instruction loop against the generic handlers:
// every program runs once as prepared (inline forms) and once with every
// prepared instruction sent to its handler, and both must leave the same
// value (kind word, flags, payload or text) and the same errors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "code_test_support.h"
#include "vm/argument_variables.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/gc.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"
#include "vm/vm_ops.h"
#include "vm_ops_test_support.h"

namespace {

// What one run left: the top value as text that shows every bit that
// matters, and the console.
struct Outcome {
  std::string value;
  std::string console;
};

std::string describe(const RValue& v) {
  char text[160];
  const uint32_t kind = RValue_Kind(&v);
  if (kind == VALUE_STRING) {
    const char* s = v.pRefString != nullptr && v.pRefString->m_text != nullptr ? v.pRefString->m_text : "<null>";
    std::snprintf(text, sizeof text, "kind %08X flags %u string '%s'", v.kind, v.flags, s);
  } else {
    uint64_t bits;
    std::memcpy(&bits, &v.val, 8);
    std::snprintf(text, sizeof text, "kind %08X flags %u bits %016llX (%.17g)", v.kind, v.flags,
                  static_cast<unsigned long long>(bits), v.val);
  }
  return text;
}

class FastPathFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    m_tables = std::make_unique<HandlerTablesScope>();
    VM_InstallCallHandlers();
    VM_InstallHandlers();
  }
  void TearDown() override {
    for (CCode* c : m_codes) delete c;
    Variable_FreeNames();
    m_tables.reset();
    g_VMPushVariable = nullptr;
    g_VMCheckPreparedInstr = nullptr;
    g_VMExecuteCode = nullptr;
    VM_SetStringTable(nullptr, 0, nullptr, 0);
    CodeFixture::TearDown();
  }
  CCode* Load(const std::string& text) {
    EXPECT_TRUE(BuildAndLoadCode({text}, &m_file)) << console.text;
    m_codes.push_back(new CCode(0, false));
    return m_codes.back();
  }
  // Runs the code with the inline forms, or with each inline form replaced
  // by its dispatch index so that the loop hands it to the handler.
  Outcome RunOnce(CCode* code, bool generic, QBObjectBase* locals = nullptr, int argc = 0, RValue* args = nullptr) {
    VMBuffer* b = code->m_code;
    VM_Prepare(b);
    std::vector<uint8_t> ops;
    for (int32_t i = 0; i < b->m_instrCount; ++i) {
      VMInstr& in = b->m_instrs[i];
      ops.push_back(in.op);
      if (generic && in.op > VMOP_END) in.op = uint8_t((in.word >> 24) & 0x1F);
    }
    console.text.clear();
    g_ErrorState.fatalShown = false;  // each run shows its own error
    RValue result;
    RValue_InitUnset(&result);
    VM_ExecuteCode(code, nullptr, nullptr, &result, locals, argc, args, nullptr, 0);
    for (int32_t i = 0; i < b->m_instrCount; ++i) b->m_instrs[i].op = ops[size_t(i)];
    Outcome o{describe(result), console.text};
    RValue_Free(&result);
    return o;
  }
  // Runs the program both ways and expects the same outcome; returns the
  // number of instructions prepared into the forms under test.
  int Compare(const std::string& text) {
    SCOPED_TRACE(text);
    CCode* code = Load(text);
    const Outcome fast = RunOnce(code, false);
    const Outcome generic = RunOnce(code, true);
    EXPECT_EQ(fast.value, generic.value);
    EXPECT_EQ(fast.console, generic.console);
    int inlined = 0;
    const VMBuffer* b = code->m_code;
    for (int32_t i = 0; b != nullptr && i < b->m_instrCount; ++i) {
      // A fused pair's first instruction (a constant pushed for the
      // operator after it, or pushed as a value) is not one of the forms
      // under test, nor are the text constant's push and conversion.
      const uint8_t op = b->m_instrs[i].op;
      inlined += op >= VMOP_ADD_VV && op != VMOP_DUP_BYTES && op != VMOP_DUP_PICK && op != VMOP_DUP_V0 &&
                 op != VMOP_DUP_4 && op != VMOP_DUP_8 && (op < VMOP_ADD_IK || op > VMOP_MUL_VK) &&
                 op != VMOP_PUSH_TEXT && op != VMOP_CONV_S_V && op != VMOP_PUSH_TEXT_VALUE && op != VMOP_PUSH_D_V;
    }
    return inlined;
  }

  gamepack::Bytes m_file;
  std::vector<CCode*> m_codes;
  std::unique_ptr<HandlerTablesScope> m_tables;
};

// A value entry and a typed entry of each kind the forms meet.
struct Entry {
  char type;         // 'v', 'd' or 'i'
  const char* code;  // pushes it
};
const Entry kValues[] = {
    {'v', " push.d 2.5\n conv.d.v\n"},          {'v', " push.d -0.75\n conv.d.v\n"},
    {'v', " push.d nan\n conv.d.v\n"},          {'v', " push.d inf\n conv.d.v\n"},
    {'v', " push.d 1e308\n conv.d.v\n"},        {'v', " push.b true\n conv.b.v\n"},
    {'v', " push.i 2147483647\n conv.i.v\n"},   {'v', " push.l 5\n conv.l.v\n"},
    {'v', " push.s \"ab\"\n conv.s.v\n"},       {'v', " push.d 1.0000001\n conv.d.v\n"},
};
const Entry kTyped[] = {
    {'d', " push.d 1.25\n"}, {'d', " push.d nan\n"}, {'d', " push.d 1e308\n"}, {'d', " push.d 2.5\n"},
    {'d', " push.d 1\n"},    {'i', " push.i 2147483647\n"}, {'i', " push.i -3\n"}, {'i', " push.i 1\n"},
};

TEST_F(FastPathFixture, MixedOperatorsAndComparisonsMatchTheGenericHandlers) {
  const char* arithmetic[] = {"add", "sub", "mul"};
  const char* comparisons[] = {"lt", "le", "eq", "ne", "ge", "gt"};
  int inlined = 0, programs = 0;
  for (const Entry& v : kValues) {
    for (const Entry& t : kTyped) {
      // Both orders: the value on top (.v.d) and below (.d.v).
      for (int valueOnTop = 0; valueOnTop < 2; ++valueOnTop) {
        const Entry& left = valueOnTop ? t : v;
        const Entry& right = valueOnTop ? v : t;
        const std::string types = std::string(".") + right.type + "." + left.type;
        const std::string operands = std::string(left.code) + right.code;
        for (const char* op : arithmetic) {
          inlined += Compare(operands + " " + op + types + "\n");
          ++programs;
        }
        for (const char* kind : comparisons) {
          inlined += Compare(operands + " set" + types + " " + kind + "\n conv.i.v\n");
          ++programs;
        }
      }
    }
  }
  EXPECT_EQ(inlined, programs) << "every program should run one inline form";
}

TEST_F(FastPathFixture, SameKindOperatorsMatchTheGenericHandlers) {
  // The .v.v forms write the result's flags as the generic handler does:
  // a local written with a value keeps its flags, the sum has none.
  const char* programs[] = {
      " push.d 0.5\n conv.d.v\n push.d 0.25\n conv.d.v\n sub.v.v\n",
      " push.b true\n conv.b.v\n push.d 3\n conv.d.v\n mul.v.v\n",
      " push.d nan\n conv.d.v\n push.d 1\n conv.d.v\n set.v.v ne\n conv.i.v\n",
      " push.s \"a\"\n conv.s.v\n push.d 1\n conv.d.v\n add.v.v\n",
      " push.i 2147483647\n push.i 1\n add.i.i\n conv.i.v\n",
      " push.d 1e308\n push.d 10\n mul.d.d\n conv.d.v\n",
  };
  for (const char* p : programs) Compare(p);
}

TEST_F(FastPathFixture, LocalPushesAndStoresMatchTheGenericHandlers) {
  struct Case {
    const char* code;
    bool inlined;  // some local access runs inline
  };
  const Case cases[] = {
      // numbers, bools and strings stay inline
      {".locals a b\n push.d 2\n pop.v.d local.a\n push.v local.a\n push.d 1\n add.d.v\n pop.v.v local.b\n"
       " push.v local.b\n",
       true},
      {".locals a\n push.b true\n conv.b.v\n pop.v.v local.a\n push.v local.a\n", true},
      {".locals a\n push.s \"x\"\n pop.v.s local.a\n push.v local.a\n push.v local.a\n add.v.v\n pop.v.v local.a\n"
       " push.v local.a\n",
       true},
      // a string replaced by a number and a number by a string: the old
      // content is released
      {".locals a\n push.s \"x\"\n pop.v.s local.a\n push.d 4\n conv.d.v\n pop.v.v local.a\n push.v local.a\n", true},
      {".locals a\n push.d 4\n pop.v.d local.a\n push.s \"y\"\n conv.s.v\n pop.v.v local.a\n push.v local.a\n", true},
      // other kinds go to the handler
      {".locals a\n push.i 9\n conv.i.v\n pop.v.v local.a\n push.v local.a\n", true},
      {".locals a\n push.l 9\n conv.l.v\n pop.v.v local.a\n push.v local.a\n", true},
      // reading a local never set: the handler's error
      {".locals a\n push.v local.a\n", true},
      // arrays: the element store and read take the handler; the whole
      // array value too
      {".locals a\n push.d 5\n push.i 3\n pop.v.d local.a[]\n push.i 3\n push.v local.a[]\n push.v local.a\n"
       " popz.v\n",
       true},
      {".locals a b\n push.d 5\n push.i 0\n pop.v.d local.a[]\n push.v local.a\n pop.v.v local.b\n push.d 6\n"
       " push.i 0\n pop.v.d local.b[]\n push.i 0\n push.v local.a[]\n push.i 0\n push.v local.b[]\n add.v.v\n",
       true},
  };
  for (const Case& c : cases) {
    CCode* code = Load(c.code);
    bool found = false;
    VM_Prepare(code->m_code);
    for (int32_t i = 0; i < code->m_code->m_instrCount; ++i) {
      const uint8_t op = code->m_code->m_instrs[i].op;
      found = found || op == VMOP_PUSH_LOCAL || op == VMOP_POP_LOCAL;
    }
    EXPECT_EQ(found, c.inlined) << c.code;
    Compare(c.code);
  }
}

// A local that lives in the property map (no slot array) takes the handler.
TEST_F(FastPathFixture, LocalsOutsideTheSlotArrayTakeTheHandler) {
  CCode* code = Load(".locals a\n push.d 3\n pop.v.d local.a\n push.v local.a\n");
  // A locals object without a slot array: the values go to its property map.
  QBObjectBase* locals = ObjectBase_Alloc(0, VALUE_UNSET, false);
  const Outcome fast = RunOnce(code, false, locals);
  const Outcome generic = RunOnce(code, true, locals);
  EXPECT_EQ(fast.value, generic.value);
  EXPECT_NE(fast.value.find("(3)"), std::string::npos) << fast.value;
  EXPECT_EQ(fast.console, "");
  EXPECT_EQ(generic.console, "");
  ObjectBase_Free(locals);
}

// A slot array that ends exactly at the highest local the code names, and
// one slot longer: the local past the end goes to the locals' property map
// and the one inside stays inline, and both runs leave the same value (a
// bound that lets one slot too many through reads and writes past the
// array here).
TEST_F(FastPathFixture, LocalsAtTheEndOfTheSlotArrayMatchTheGenericHandlers) {
  CCode* code = Load(".locals a b\n push.d 3\n conv.d.v\n pop.v.v local.b\n push.d 0.5\n conv.d.v\n"
                     " pop.v.v local.a\n push.v local.b\n push.v local.a\n add.v.v\n");
  VM_Prepare(code->m_code);
  int32_t highest = -1;  // the largest slot the code's locals name
  for (int32_t i = 0; i < code->m_code->m_instrCount; ++i) {
    const VMInstr& in = code->m_code->m_instrs[i];
    if (in.operandSize != 4 || int16_t(in.word & 0xFFFF) != -7) continue;
    uint32_t reference;
    std::memcpy(&reference, in.operand, 4);
    highest = std::max(highest, int32_t(reference & 0x0FFFFFFFu) - VARIABLE_ID_BASE);
  }
  ASSERT_GT(highest, 0) << "the two locals share a slot";
  for (int32_t count : {highest, highest + 1}) {
    SCOPED_TRACE(count);
    QBObjectBase* fastLocals = ObjectBase_Alloc(count, VALUE_UNSET, true);
    QBObjectBase* genericLocals = ObjectBase_Alloc(count, VALUE_UNSET, true);
    const Outcome fast = RunOnce(code, false, fastLocals);
    const Outcome generic = RunOnce(code, true, genericLocals);
    EXPECT_EQ(fast.value, generic.value);
    EXPECT_NE(fast.value.find("(3.5)"), std::string::npos) << fast.value;
    EXPECT_EQ(fast.console, generic.console);
    ObjectBase_Free(fastLocals);
    ObjectBase_Free(genericLocals);
  }
}

// Script-mode (mode 1) arithmetic and the script comparisons of .v.v: two
// numbers inline, every other pair (bools, int32 and int64 values, texts;
// NaN, infinities and -0 among the numbers) through the handler, and
// without the operator services the handler's error for numbers too.
TEST_F(FastPathFixture, ScriptOperatorsMatchTheGenericHandlers) {
  const ScriptOperatorServices saved = g_ScriptOperatorServices;
  InstallStandInScriptServices(&console);
  const char* values[] = {
      " push.d 2.5\n conv.d.v\n",  " push.d -0.0\n conv.d.v\n", " push.d 0\n conv.d.v\n",
      " push.d nan\n conv.d.v\n",  " push.d inf\n conv.d.v\n",  " push.d 1e308\n conv.d.v\n",
      " push.b true\n conv.b.v\n", " push.i 7\n conv.i.v\n",    " push.l 5\n conv.l.v\n",
      " push.s \"ab\"\n conv.s.v\n", " push.s \"3\"\n conv.s.v\n",
      // Whole numbers for the remainder's integer steps: a zero result of
      // either sign, the 32-bit bounds and one past them.
      " push.d 7\n conv.d.v\n", " push.d -14\n conv.d.v\n", " push.d -2147483648\n conv.d.v\n",
      " push.d 2147483648\n conv.d.v\n",
  };
  const char* operators[] = {"add.v.v mode=1", "sub.v.v mode=1", "mul.v.v mode=1", "div.v.v mode=1",
                             "mod.v.v mode=1"};
  const int kinds[] = {7, 8, 9, 10, 12, 13, 14, 15};
  int programs = 0, inlined = 0;
  for (const char* left : values) {
    for (const char* right : values) {
      const std::string operands = std::string(left) + right;
      std::vector<std::string> texts;
      for (const char* op : operators) texts.push_back(operands + " " + op + "\n");
      for (int kind : kinds) texts.push_back(operands + " set.v.v cmp=" + std::to_string(kind) + "\n conv.b.v\n");
      for (const std::string& text : texts) {
        Compare(text);
        ++programs;
        const VMBuffer* b = m_codes.back()->m_code;  // the code Compare loaded
        for (int32_t i = 0; i < b->m_instrCount; ++i) {
          const uint8_t op = b->m_instrs[i].op;
          inlined += (op >= VMOP_SCRIPT_ADD_VV && op <= VMOP_SCRIPT_SET_VV) || op == VMOP_SCRIPT_MOD_VV;
        }
      }
    }
  }
  EXPECT_EQ(inlined, programs) << "each program's operator should take a script form";
  // Numbers without the services: the handler's error, not a result.
  g_ScriptOperatorServices = {};
  for (const char* text : {" push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n add.v.v mode=1\n",
                           " push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n set.v.v cmp=7\n conv.b.v\n"}) {
    CCode* code = Load(text);
    const Outcome fast = RunOnce(code, false);
    EXPECT_NE(fast.console.find("needs the script object runtime"), std::string::npos) << text << fast.console;
    EXPECT_EQ(fast.console, RunOnce(code, true).console);
  }
  // The classic modes keep their own forms.
  CCode* classic = Load(" push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n add.v.v\n");
  VM_Prepare(classic->m_code);
  EXPECT_EQ(classic->m_code->m_instrs[4].op, VMOP_ADD_VV);
  g_ScriptOperatorServices = saved;
}

// Script-object mode with the collector's hooks and no roots of its own for
// one test: every object freed and the replaced hooks given back after it.
class CollectorScope {
 public:
  CollectorScope()
      : m_runtime(g_ObjectRuntime), m_copy(g_ObjectCopyBarrier), m_arrayCopy(g_ArrayCopyBarrier),
        m_roots(g_GCRootServices) {
    g_ScriptObjectMode = true;
    g_GCRootServices = {};
    GC_InstallObjectHooks();
  }
  ~CollectorScope() {
    GC_FreeAll();
    GC_Reset();
    g_ScriptObjectMode = false;
    g_ObjectRuntime = m_runtime;
    g_ObjectCopyBarrier = m_copy;
    g_ArrayCopyBarrier = m_arrayCopy;
    g_GCRootServices = m_roots;
  }
  CollectorScope(const CollectorScope&) = delete;
  CollectorScope& operator=(const CollectorScope&) = delete;

 private:
  ObjectRuntimeHooks m_runtime;
  void (*m_copy)(QBObjectBase*);
  void (*m_arrayCopy)(RefArray*);
  GCRootServices m_roots;
};

// The object a built-in hands to the code below, so that only the store
// under test puts it into the locals.
QBObjectBase* s_givenObject = nullptr;
constexpr uint32_t kGivenFlags = 7;  // every attribute: a cleared configurable bit shows
void giveObject(RValue* result, CInstance*, CInstance*, int, RValue*) {
  result->v64 = 0;
  result->pObj = s_givenObject;
  result->flags = kGivenFlags;
  result->kind = VALUE_OBJECT;
}

// pop.v.v of an object value into a local, inline or by the handler, must
// leave the same value in the slot and the same collector state: the
// object remembered in locals older than it (a young collection would
// otherwise free it while the locals hold it), the locals' "holds no
// references" bit cleared, and the remembered sets otherwise unchanged.
// The slot's old content, the object's and the locals' generations, a
// null object, the operand's no-configurable bit and the collector's hooks
// vary; a slot holding a text or an array, and hooks other than the
// collector's own, must hand the store over.
TEST_F(FastPathFixture, ObjectStoresIntoLocalsLeaveWhatTheHandlersStoreLeaves) {
  const CollectorScope collector;
  static std::vector<QBObjectBase*> roots;
  g_GCRootServices.instances = [](GCObjectList* list) {
    for (QBObjectBase* o : roots) GCObjectList_Push(list, o);
  };
  Function_Add("give", giveObject, 0);
  CCode* code = Load(".locals a\n call.i give 0\n pop.v.v local.a\n push.d 1\n conv.d.v\n");
  VM_Prepare(code->m_code);
  const VMInstr& store = code->m_code->m_instrs[1];
  ASSERT_EQ(store.op, VMOP_POP_LOCAL);
  uint32_t reference;
  std::memcpy(&reference, store.operand, 4);
  const int32_t slot = int32_t(reference & 0x0FFFFFFFu) - VARIABLE_ID_BASE;
  ASSERT_GE(slot, 0);

  enum class Old { Unset, Number, Undefined, Object, Text, Array };
  enum class Hooks { Collector, None, BarrierOnly };
  struct Case {
    const char* name;
    int localsGeneration, objectGeneration;
    Old old;
    bool nullObject, noConfigurable;
    Hooks hooks;
  };
  const Case cases[] = {
      {"both young, slot never written", 0, 0, Old::Unset, false, false, Hooks::Collector},
      {"both young over a number", 0, 0, Old::Number, false, false, Hooks::Collector},
      {"older locals over a number", 1, 0, Old::Number, false, false, Hooks::Collector},
      {"much older locals over undefined", 2, 0, Old::Undefined, false, false, Hooks::Collector},
      {"older locals over an object", 2, 1, Old::Object, false, false, Hooks::Collector},
      {"same generation, older than 0", 1, 1, Old::Number, false, false, Hooks::Collector},
      {"younger locals", 0, 2, Old::Number, false, false, Hooks::Collector},
      {"older locals, null object", 2, 0, Old::Number, true, false, Hooks::Collector},
      {"older locals, not configurable", 1, 0, Old::Unset, false, true, Hooks::Collector},
      {"over a text (handed over)", 1, 0, Old::Text, false, false, Hooks::Collector},
      {"over an array (handed over)", 1, 0, Old::Array, false, false, Hooks::Collector},
      {"without the collector's hooks", 1, 0, Old::Number, false, false, Hooks::None},
      {"a barrier without container switches (handed over)", 1, 0, Old::Number, false, false, Hooks::BarrierOnly},
  };
  int remembered = 0;  // cases whose store remembered the object in the locals
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.noConfigurable) {
      const uint32_t marked = reference | 0x10000000u;  // the operand's no-configurable bit
      std::memcpy(const_cast<uint8_t*>(store.operand), &marked, 4);
    }
    std::string outcomes[2];
    for (int generic = 0; generic < 2; ++generic) {
      GC_FreeAll();
      GC_Reset();
      GC_InstallObjectHooks();
      roots.clear();
      // The older of the two first, aged on its own by collections, then
      // the other, and both aged together.
      const bool localsFirst = c.localsGeneration >= c.objectGeneration;
      const int high = std::max(c.localsGeneration, c.objectGeneration);
      const int low = std::min(c.localsGeneration, c.objectGeneration);
      int32_t counter = 0;
      const auto age = [&](int steps) {
        for (int i = 0; i < steps; ++i) GC_Collect(3, counter++, true);
      };
      const auto makeLocals = [&] {
        QBObjectBase* locals = ObjectBase_Alloc(slot + 1, VALUE_UNSET, true);
        RValue* s = &locals->m_slots[slot];
        switch (c.old) {
          case Old::Number: RValue_SetReal(s, 3); break;
          case Old::Undefined: RValue_SetUndefined(s); break;
          case Old::Object:
            s->v64 = 0;
            s->pObj = ObjectBase_Alloc(0, VALUE_UNSET, false);
            s->flags = 0;
            s->kind = VALUE_OBJECT;
            break;
          case Old::Text: RValue_InitString(s, "old"); break;
          case Old::Array: {
            RValue n;
            RValue_SetReal(&n, 4);
            RValue_WriteElement(s, &n, 1);
            break;
          }
          case Old::Unset: break;
        }
        GC_RecordWritten(locals);
        roots.push_back(locals);
        return locals;
      };
      const auto makeObject = [&] {
        QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
        roots.push_back(o);
        return o;
      };
      QBObjectBase* locals = localsFirst ? makeLocals() : nullptr;
      QBObjectBase* object = localsFirst ? nullptr : makeObject();
      age(high - low);
      if (localsFirst) object = makeObject();
      else locals = makeLocals();
      age(low);
      ASSERT_EQ(locals->m_generation, c.localsGeneration);
      ASSERT_EQ(object->m_generation, c.objectGeneration);
      s_givenObject = c.nullObject ? nullptr : object;
      if (c.hooks != Hooks::Collector) g_ObjectRuntime.setCurrentContainer = nullptr;
      if (c.hooks == Hooks::None) g_ObjectCopyBarrier = nullptr;
      const std::string console = RunOnce(code, generic != 0, locals).console;
      GC_InstallObjectHooks();
      const RValue* held = &locals->m_slots[slot];
      std::string o = "kind " + std::to_string(held->kind) + " flags " + std::to_string(held->flags) +
                      (held->pObj == object ? " the object" : held->pObj == nullptr ? " null" : " another") +
                      (GC_HoldsNoReferences(locals) ? ", holds none" : ", may hold") + ", console '" + console + "'";
      for (int32_t g = 0; g < 4; ++g) {
        o += "; set " + std::to_string(g) + ": " + std::to_string(GC_GenerationInfo(g).rememberedCount) +
             (GC_IsRemembered(g, locals) ? " locals" : "") + (GC_IsRemembered(g, object) ? " object" : "");
      }
      if (!c.nullObject && locals->m_generation > object->m_generation && GC_IsRemembered(object->m_generation, object)) {
        remembered += generic;
      }
      outcomes[generic] = o;
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    std::memcpy(const_cast<uint8_t*>(store.operand), &reference, 4);
  }
  EXPECT_GT(remembered, 0) << "no case stored a young object into older locals";
  roots.clear();
  s_givenObject = nullptr;
}

// What a built-in sees of the collector's current container.
QBObjectBase* s_containerSeen = nullptr;
void seeContainer(RValue* result, CInstance*, CInstance*, int, RValue*) {
  s_containerSeen = GC_CurrentContainer();
  RValue_SetReal(result, 1);
}

// A prepared built-in call runs its handler with no current container and
// gives back the one that was current, in script-object mode; a call that
// finds none current leaves the two switches out and must leave the same.
TEST_F(FastPathFixture, BuiltinCallsRunWithoutAContainerAndRestoreTheCurrentOne) {
  const CollectorScope collector;
  Function_Add("see", seeContainer, 0);
  CCode* code = Load(" call.i see 0\n popz.v\n call.i see 0\n");
  QBObjectBase* record = ObjectBase_Alloc(0, VALUE_UNSET, false);
  for (QBObjectBase* current : {static_cast<QBObjectBase*>(nullptr), record}) {
    SCOPED_TRACE(current != nullptr ? "a record current" : "none current");
    QBObjectBase* previous = GC_SetCurrentContainer(current);
    s_containerSeen = record;
    const Outcome o = RunOnce(code, false);
    EXPECT_EQ(s_containerSeen, nullptr);
    EXPECT_EQ(GC_CurrentContainer(), current);
    EXPECT_NE(o.value.find("(1)"), std::string::npos) << o.value;
    GC_SetCurrentContainer(previous);
  }
}


// The current container that a built-in call reads inline is the top of the
// collector's stack after every kind of change to it: pushes (also of null,
// and none outside script-object mode), pops (also of an empty stack),
// replacements of the top (also on an empty stack) and the collector's
// reset. A change that leaves it stale makes a call skip its switch to no
// container, or hand back another container than the one that was current.
TEST_F(FastPathFixture, CurrentContainerIsTheStacksTopAfterEveryChange) {
  const CollectorScope collector;
  Function_Add("see", seeContainer, 0);
  CCode* code = Load(" call.i see 0\n popz.v\n");
  QBObjectBase* a = ObjectBase_Alloc(0, VALUE_UNSET, false);
  QBObjectBase* b = ObjectBase_Alloc(0, VALUE_UNSET, false);
  enum Step { kPush, kPushOutsideObjectMode, kPop, kSet, kFreeAll };
  struct Case {
    const char* name;
    Step step;
    QBObjectBase** object;  // &a, &b or null for a null container
  };
  const Case kSteps[] = {
      {"set null on an empty stack", kSet, nullptr}, {"set a on an empty stack", kSet, &a},
      {"push b", kPush, &b},                         {"push null", kPush, nullptr},
      {"set a over null", kSet, &a},                 {"pop to b", kPop, nullptr},
      {"set null over b", kSet, nullptr},            {"pop to a", kPop, nullptr},
      {"pushed outside object mode", kPushOutsideObjectMode, &b},
      {"pop to empty", kPop, nullptr},               {"pop an empty stack", kPop, nullptr},
      {"push a", kPush, &a},                         {"push b again", kPush, &b},
      {"collector reset", kFreeAll, nullptr},        {"push b after the reset", kPush, &b},
      {"pop after the reset", kPop, nullptr},
  };
  std::vector<QBObjectBase*> model;
  for (const Case& c : kSteps) {
    SCOPED_TRACE(c.name);
    QBObjectBase* const object = c.object != nullptr ? *c.object : nullptr;
    switch (c.step) {
      case kPush:
        GC_PushContainer(object);
        model.push_back(object);
        break;
      case kPushOutsideObjectMode:
        g_ScriptObjectMode = false;
        GC_PushContainer(object);
        g_ScriptObjectMode = true;
        break;
      case kPop:
        GC_PopContainer();
        if (!model.empty()) model.pop_back();
        break;
      case kSet: {
        QBObjectBase* const top = model.empty() ? nullptr : model.back();
        EXPECT_EQ(GC_SetCurrentContainer(object), top);
        if (!model.empty()) {
          model.back() = object;
        } else if (object != nullptr) {
          model.push_back(object);
        }
        break;
      }
      case kFreeAll:
        GC_FreeAll();
        model.clear();
        a = ObjectBase_Alloc(0, VALUE_UNSET, false);
        b = ObjectBase_Alloc(0, VALUE_UNSET, false);
        break;
    }
    QBObjectBase* const top = model.empty() ? nullptr : model.back();
    EXPECT_EQ(GC_CurrentContainer(), top);
    s_containerSeen = a;
    RunOnce(code, false);
    EXPECT_EQ(s_containerSeen, nullptr) << "the built-in ran with a container";
    EXPECT_EQ(GC_CurrentContainer(), top) << "the call handed back another container";
  }
  EXPECT_TRUE(model.empty());
}
// The script remainder takes whole operands within 32 bits in integers:
// the same bits as fmod (the sign of a zero result included) on a grid
// around zero, at the 32-bit bounds and just past them, where fmod takes
// over again, and for divisors it leaves to fmod.
TEST(ScriptRemainder, WholeOperandsGiveFmodsBits) {
  std::vector<double> dividends, divisors;
  for (int i = -300; i <= 300; ++i) dividends.push_back(i);
  for (int i = 1; i <= 40; ++i) divisors.push_back(i);
  for (double edge : {2147483647.0, 2147483648.0, 2147483649.0, 4294967296.0, 1e15 + 1, 9007199254740993.0}) {
    for (double d : {edge, edge - 1, -edge, 1 - edge}) {
      dividends.push_back(d);
      divisors.push_back(d);
    }
  }
  for (double d : {-0.0, 0.5, -7.0, -1.0, 2.5, 1e-300}) divisors.push_back(d);
  dividends.push_back(-0.0);
  int differ = 0;
  for (double x : dividends) {
    for (double y : divisors) {
      const double got = ScriptRemainder(x, y);
      const double want = y == 0 ? std::nan("") : x == 0 ? x : std::fmod(x, y);
      const bool same = std::isnan(want) ? std::isnan(got) : std::memcmp(&got, &want, sizeof got) == 0;
      if (!same && ++differ <= 10) ADD_FAILURE() << x << " % " << y << ": " << got << ", fmod " << want;
    }
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace

// The argument forms against the handlers, over arguments of each kind the
// forms meet: numbers on both sides of a "less than" and within Math_Epsilon
// of its constant, NaN, infinities and -0, a number with flags or a mark in
// its kind word (which the return's number form must hand over), a bool
// (compared as its number, handed over by the arithmetic), a text, and
// fewer arguments than the code reads (the rows' defaults). Each program
// must also prepare into the form under test.
TEST_F(FastPathFixture, ArgumentFormsMatchTheGenericHandlers) {
  // The argument rows, the only built-in variables these programs read,
  // and the variable handlers that serve what the forms hand over.
  struct ArgumentRows {
    BuiltinVariableRegistrars saved = g_BuiltinVariableRegistrars;
    ArgumentRows() {
      g_BuiltinVariableRegistrars = {};
      g_BuiltinVariableRegistrars.globalRows = Variable_RegisterArgumentRows;
      Variable_BuiltIn_Init();
      Variables_InstallHandlers();
    }
    ~ArgumentRows() {
      BuiltinVariable_Free();
      g_BuiltinVariableRegistrars = saved;
    }
  } rows;
  struct Program {
    int at;        // the instruction that reads the first argument
    uint8_t form;  // the form it must take
    const char* code;
  };
  const Program programs[] = {
      // !(A < 2) adds 1 (bt over the add), A < 1.5 adds 2 (bf over it).
      {2, VMOP_ARG_LT_K_BT,
       " push.d 0\n conv.d.v\n push.v builtin.argument0\n push.d 2\n set.d.v lt\n bt l1\n push.d 1\n add.d.v\n"
       "l1:\n push.v builtin.argument0\n push.d 1.5\n set.d.v lt\n bf l2\n push.d 2\n add.d.v\nl2:\n ret.v\n"},
      {0, VMOP_ARG_LT_K_BF, " push.v builtin.argument1\n push.d -1\n set.d.v lt\n bf l1\n push.d 1\n conv.d.v\n ret.v\n"
                         "l1:\n push.d 2\n conv.d.v\n ret.v\n"},
      // another comparison keeps the general test form
      {0, VMOP_ARG_TEST_K, " push.v builtin.argument0\n push.d 2\n set.d.v le\n bt l1\n push.d 1\n conv.d.v\n ret.v\n"
                        "l1:\n push.d 2\n conv.d.v\n ret.v\n"},
      {0, VMOP_ARG_RET, " push.v builtin.argument1\n ret.v\n"},
      // A + (B op C): returned, combined further, and with its operands
      // read in another order
      {0, VMOP_ARG_ADD_ARG_ARG_MUL,
       " push.v builtin.argument0\n push.v builtin.argument1\n push.v builtin.argument2\n mul.v.v\n add.v.v\n ret.v\n"},
      {0, VMOP_ARG_ADD_ARG_ARG_SUB, " push.v builtin.argument2\n push.v builtin.argument0\n push.v builtin.argument1\n"
                                 " sub.v.v\n add.v.v\n push.d 0.5\n mul.d.v\n ret.v\n"},
      {0, VMOP_ARG_ADD_ARG_ARG_ADD, " push.v builtin.argument1\n push.v builtin.argument1\n push.v builtin.argument0\n"
                                 " add.v.v\n add.v.v\n conv.v.i\n conv.i.v\n ret.v\n"},
  };
  const double nan = std::nan(""), inf = INFINITY;
  const double numbers[][3] = {
      {1, 0.5, 2},           {1.75, -3, 0.25},        {2, 1e308, 10},        {2 - 5e-6, -1 - 5e-6, 3},
      {2 - 2e-5, -1 - 2e-5, -0.0}, {1.5 - 5e-6, 4, -4}, {1.5 - 2e-5, 0, 0},   {nan, 1, 2},
      {-inf, inf, 0},        {inf, -inf, inf},        {-0.0, -0.0, 0.0},     {0.1, 0.2, 0.3},
  };
  struct Special {
    const char* name;
    int at;  // the argument it replaces
    void (*make)(RValue*);
  };
  const Special specials[] = {
      {"plain", -1, nullptr},
      {"a bool", 0, [](RValue* v) { v->kind = VALUE_BOOL; v->val = 1; }},
      {"a bool second", 1, [](RValue* v) { v->kind = VALUE_BOOL; v->val = 0; }},
      {"a number with flags", 1, [](RValue* v) { v->flags = 4; }},
      {"a marked number", 1, [](RValue* v) { v->kind = VALUE_REAL | 0x01000000u; }},
      {"a text", 2, [](RValue* v) { RValue_InitString(v, "ab"); }},
  };
  for (const Program& p : programs) {
    CCode* code = Load(p.code);
    VM_Prepare(code->m_code);
    ASSERT_GT(code->m_code->m_instrCount, 0) << p.code;
    EXPECT_EQ(int(code->m_code->m_instrs[p.at].op), int(p.form)) << p.code;
    for (const auto& row : numbers) {
      for (const Special& special : specials) {
        for (int argc = 0; argc <= 3; ++argc) {
          if (argc < 3 && special.at >= 0) continue;  // fewer arguments once, with plain numbers
          RValue args[3];
          for (int i = 0; i < 3; ++i) RValue_SetReal(&args[i], row[i]);
          if (special.make != nullptr) special.make(&args[special.at]);
          SCOPED_TRACE(std::string(p.code) + " " + special.name + " argc " + std::to_string(argc) + " " +
                       describe(args[0]) + ", " + describe(args[1]) + ", " + describe(args[2]));
          const Outcome fast = RunOnce(code, false, nullptr, argc, args);
          const Outcome generic = RunOnce(code, true, nullptr, argc, args);
          EXPECT_EQ(fast.value, generic.value);
          EXPECT_EQ(fast.console, generic.console);
          for (RValue& v : args) {
            v.kind &= KIND_MASK;
            RValue_Free(&v);
          }
        }
      }
    }
  }
}

// A counted loop's close (local += K, then local < N and bt) against the
// handlers: runs that cross the message pump (whose branch the handler
// takes with the comparison on the stack), ends within Math_Epsilon of N
// on either side, NaN and infinities, a step into another local that the
// test reads, and a bool or a text in the local (the step's push alone).
TEST_F(FastPathFixture, CountedLoopClosesMatchTheGenericHandlers) {
  struct Case {
    const char* start;  // local.j's first value (pushes it)
    const char* k;
    const char* n;
    bool stepIntoAnother;  // i = j + K instead of j += K, the test on i
  };
  const Case cases[] = {
      {" push.d 0\n conv.d.v\n", "1", "5000", false},
      {" push.d 0\n conv.d.v\n", "0.25", "3", false},
      {" push.d 0.999995\n conv.d.v\n", "1", "2", false},     // 1.999995 is not less than 2
      {" push.d 0.99997\n conv.d.v\n", "1", "2", false},      // 1.99997 is
      {" push.d -3\n conv.d.v\n", "0.5", "-0.999995", false},
      {" push.d nan\n conv.d.v\n", "1", "5", false},
      {" push.d inf\n conv.d.v\n", "1", "5", false},
      {" push.d 0\n conv.d.v\n", "1", "nan", false},
      {" push.d -0.0\n conv.d.v\n", "-0.0", "1e-6", false},  // stays -0, never less by more than e
      // i = j + K with j fixed: each ends on its first test
      {" push.d 1.499995\n conv.d.v\n", "1", "2.5", true},
      {" push.d 3\n conv.d.v\n", "1", "2.5", true},
      {" push.b true\n conv.b.v\n", "1", "4", false},
      {" push.s \"x\"\n conv.s.v\n", "1", "4", false},
  };
  for (const Case& c : cases) {
    const std::string target = c.stepIntoAnother ? "i" : "j";
    const std::string text = std::string(".locals i j n\n") + c.start + " pop.v.v local.j\n push.d 0\n pop.v.d local.n\n" +
                             " push.d 0\n pop.v.d local.i\ntop:\n push.v local.n\n push.d 1\n add.d.v\n pop.v.v local.n\n" +
                             " push.v local.j\n push.d " + c.k + "\n add.d.v\n pop.v.v local." + target + "\n" +
                             " push.v local." + target + "\n push.d " + c.n + "\n set.d.v lt\n bt top\n" +
                             " push.v local.n\n push.d 1024\n mul.d.v\n push.v local." + target + "\n add.v.v\n";
    CCode* code = Load(text);
    VM_Prepare(code->m_code);
    ASSERT_GT(code->m_code->m_instrCount, 12) << text;
    EXPECT_EQ(int(code->m_code->m_instrs[11].op), int(VMOP_LOCAL_ADD_TEST_LT_BT)) << text;
    Compare(text);
  }
}
