// Variables: the built-in table, reads and writes through every designator
// on a fake world, arrays with copy-on-write, the unset-variable error
// tails, pop conversions, operand checks, and the globals' saved form
// checked with python3 struct.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "gamepack/source.h"
#include "base/message_box.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "vm/world_interface.h"
#include "../support/deep_array.h"
#include "../support/oracle.h"

using gamepack::Bytes;
using gamepack::GameBuilder;

namespace {

// A game instance of the fake world: an object record with the fields the
// interface reads.
struct FakeInstance : QBObjectBase {
  FakeInstance(int32_t id, int32_t object) : QBObjectBase(0, VALUE_UNSET), id(id), objectIndex(object) {}
  int32_t id;
  int32_t objectIndex;
  bool destroyed = false;
  bool deactivated = false;
  double x = 0;
};

struct FakeWorld {
  std::vector<FakeInstance*> room;          // active list
  std::vector<FakeInstance*> changeQueue;   // object-change queue
  std::vector<int32_t> parents{-1, 0, -1, -1};  // object 1's parent is 0
  std::vector<std::string> names{"obj_base", "obj_child", "obj_two", "obj_three"};
} s_world;

FakeInstance* asFake(CInstance* i) { return dynamic_cast<FakeInstance*>(Instance_Object(i)); }

void installWorld() {
  g_GameWorld.instanceFind = [](int32_t id) -> CInstance* {
    for (FakeInstance* i : s_world.room)
      if (i->id == id) return Object_Instance(i);
    return nullptr;
  };
  g_GameWorld.forEachInstance = [](WorldInstanceSet set, int32_t object, WorldInstanceVisitor visit, void* user) {
    std::vector<FakeInstance*> list;
    if (set == WorldInstanceSet::kRoomActive) list = s_world.room;
    if (set == WorldInstanceSet::kObjectChangeQueue) list = s_world.changeQueue;
    if (set == WorldInstanceSet::kObjectInstances) {
      // The object's own instances and its descendants', as the world keeps them.
      for (FakeInstance* i : s_world.room) {
        for (int32_t o = i->objectIndex; o >= 0; o = s_world.parents[size_t(o)]) {
          if (o == object) {
            list.push_back(i);
            break;
          }
        }
      }
    }
    for (FakeInstance* i : list)
      if (!visit(Object_Instance(i), user)) return;
  };
  g_GameWorld.instanceObjectIndex = [](CInstance* i) { return asFake(i) ? asFake(i)->objectIndex : -1; };
  g_GameWorld.instanceDestroyed = [](CInstance* i) { return asFake(i) && asFake(i)->destroyed; };
  g_GameWorld.instanceDeactivated = [](CInstance* i) { return asFake(i) && asFake(i)->deactivated; };
  g_GameWorld.objectExists = [](int32_t o) { return o >= 0 && size_t(o) < s_world.names.size(); };
  g_GameWorld.objectName = [](int32_t o) -> const char* {
    return o >= 0 && size_t(o) < s_world.names.size() ? s_world.names[size_t(o)].c_str() : "<undefined>";
  };
  g_GameWorld.objectParent = [](int32_t o) { return o >= 0 && size_t(o) < s_world.parents.size() ? s_world.parents[size_t(o)] : -1; };
}

int s_fpsSetterCalls = 0;
int s_registrations = 0;

// Rows of the test table: x (0), fps (1, read-only), then the boundary, then
// score (2) and its twin score_alias (3) with the same accessors.
double s_score = 0;
bool getX(CInstance* i, int32_t, RValue* v) {
  if (asFake(i) == nullptr) return false;
  RValue_SetReal(v, asFake(i)->x);
  return true;
}
bool setX(CInstance* i, int32_t, RValue* v) {
  if (asFake(i) == nullptr) return false;
  asFake(i)->x = v->val;
  return true;
}
bool getFps(CInstance*, int32_t, RValue* v) {
  RValue_SetReal(v, 60);
  return true;
}
bool getScore(CInstance*, int32_t, RValue* v) {
  RValue_SetReal(v, s_score);
  return true;
}
bool setScore(CInstance*, int32_t, RValue* v) {
  s_score = v->val;
  return true;
}

void registerTestRows() {
  g_BuiltinVariableRegistrars.instanceRows = [] {
    ++s_registrations;
    BuiltinVariable_Add("x", getX, setX);
    BuiltinVariable_Add("fps", getFps, nullptr);
  };
  g_BuiltinVariableRegistrars.globalRows = [] {
    BuiltinVariable_Add("score", getScore, setScore);
    BuiltinVariable_Add("score_alias", getScore, setScore);
  };
  g_BuiltinVariableRegistrars.platformRows = nullptr;
  Variable_BuiltIn_Init();
}

// What a captured `set` instruction (index 21) saw: the stack, top first.
std::vector<uint8_t> s_stack;
uint8_t* captureHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  s_stack.assign(sp, frame->callFrame);
  return sp;
}

class VariablesFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    std::memcpy(m_savedHandlers, VM_Handlers, sizeof m_savedHandlers);
    m_savedFast = VM_FastHandlers;
    for (auto& h : VM_Handlers) h = nullptr;
    VM_FastHandlers = {};
    VM_Handlers[21] = captureHandler;
    VM_InstallHandlers();  // installs the real binding over the fake one
    installWorld();
    registerTestRows();
    s_world = FakeWorld{};
    s_score = 0;
    s_stack.clear();
    s_fpsSetterCalls = 0;
  }
  void TearDown() override {
    for (CCode* c : m_codes) delete c;
    for (FakeInstance* i : m_instances) ObjectBase_Free(i);
    Globals_FreeObject();
    Globals_FreeDeclared();
    BuiltinVariable_Free();
    Variable_FreeNames();
    g_BuiltinVariableRegistrars = {};
    g_GameWorld = {};
    std::memcpy(VM_Handlers, m_savedHandlers, sizeof m_savedHandlers);
    VM_FastHandlers = m_savedFast;
    g_VMPushVariable = nullptr;
    g_VMCheckPreparedInstr = nullptr;
    g_VMExecuteCode = nullptr;
    VM_SetStringTable(nullptr, 0, nullptr, 0);
    CodeFixture::TearDown();
  }
  FakeInstance* Make(int32_t id, int32_t object, bool inRoom = true) {
    auto* i = new FakeInstance(id, object);
    i->m_tableIndex = ObjectSlotTable_Add(i);
    m_instances.push_back(i);
    if (inRoom) s_world.room.push_back(i);
    return i;
  }
  // Builds a game from a source text (sections included), loads its code
  // chunks and makes the global object from the VARI header.
  void Load(const std::string& source) {
    GameBuilder g;
    gamepack::LoadSource(g, source, "t.gsrc");
    g.Header().bytecodeVersion = 16;
    m_file = g.Build();
    ASSERT_TRUE(LoadCodeChunks(m_file, 16)) << console.text;
    uint32_t length = 0;
    const uint32_t vari = ChunkPayload(m_file, "VARI", &length);
    Globals_CreateObject(vari != 0 ? WordAt(m_file, vari) : 0);
    Globals_InitDeclared();
    const uint32_t strg = ChunkPayload(m_file, "STRG", &length);
    VM_SetStringTable(m_file.data(), uint32_t(m_file.size()), m_file.data() + strg + 4, WordAt(m_file, strg));
  }
  // Runs code entry `index` with self and other; the top of the stack at the
  // end goes to *result.
  void Run(int32_t index, FakeInstance* self, FakeInstance* other = nullptr, RValue* result = nullptr) {
    auto* code = new CCode(index, false);
    m_codes.push_back(code);
    RValue r;
    RValue_InitUnset(&r);
    VM_ExecuteCode(code, Object_Instance(self), Object_Instance(other), result != nullptr ? result : &r, nullptr, 0,
                   nullptr, nullptr, 0);
  }
  RValue* Slot(QBObjectBase* o, const char* name) { return Variable_FindSlotValue(o, Variable_FindInstanceVar(name)); }
  RValue* GlobalSlot(const char* name) {
    return Variable_FindSlotValue(g_pGlobal, Variable_FindByName(name, 0) - VARIABLE_ID_BASE);
  }

  Bytes m_file;
  std::vector<CCode*> m_codes;
  std::vector<FakeInstance*> m_instances;

 private:
  VMHandler m_savedHandlers[32];
  VMFastHandlerTable m_savedFast;
};

double RealOf(const RValue* v) { return v != nullptr && RValue_Kind(v) == VALUE_REAL ? v->val : -12345; }

TEST_F(VariablesFixture, BuiltinTableRowsAndAccessors) {
  EXPECT_EQ(BuiltinVariable_Count(), 4);
  EXPECT_EQ(BuiltinVariable_GlobalBoundary(), 2);
  EXPECT_EQ(BuiltinVariable_Find("x"), 0);
  EXPECT_EQ(BuiltinVariable_Find("score"), 2);
  EXPECT_EQ(BuiltinVariable_Find("score_alias"), 3);
  EXPECT_EQ(BuiltinVariable_Find("nothing"), -1);
  EXPECT_STREQ(BuiltinVariable_GetName(-1), "<unknown built-in variable>");
  EXPECT_STREQ(BuiltinVariable_GetName(4), "<unknown built-in variable>");
  EXPECT_STREQ(BuiltinVariable_GetName(1), "fps");
  // Twin rows share accessors but keep their own ids.
  RValue v;
  RValue_SetReal(&v, 7);
  EXPECT_TRUE(Variable_SetValueDirect(nullptr, 3, ARRAY_INDEX_NONE, &v));
  RValue_SetReal(&v, 0);
  EXPECT_TRUE(Variable_GetValueDirect(nullptr, 2, ARRAY_INDEX_NONE, &v));
  EXPECT_EQ(v.val, 7);
  // A read-only row refuses the write; ids that name no row are refused
  // instead of reaching past the table (negative, count..9999, 10000..99999).
  EXPECT_FALSE(Variable_SetValueDirect(nullptr, 1, ARRAY_INDEX_NONE, &v));
  for (int32_t id : {-1, -100, 4, 9999, 10000, 99999}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(Variable_GetValueDirect(nullptr, id, ARRAY_INDEX_NONE, &v));
    EXPECT_FALSE(Variable_SetValueDirect(nullptr, id, ARRAY_INDEX_NONE, &v));
  }
  // A second start registers the same rows afresh.
  Variable_BuiltIn_Init();
  EXPECT_EQ(BuiltinVariable_Count(), 4);
  EXPECT_EQ(BuiltinVariable_Find("fps"), 1);
}

TEST_F(VariablesFixture, TooManyRowsAreDroppedWithTheMessage) {
  static int shown = 0;
  shown = 0;
  MessageBox_SetBackend([](const char* text, const char*) {
    if (std::strcmp(text, "INTERNAL ERROR: Adding too many variables") == 0) ++shown;
  });
  for (int i = BuiltinVariable_Count(); i < BUILTIN_VARIABLE_MAX_ROWS + 2; ++i) {
    BuiltinVariable_Add(("v" + std::to_string(i)).c_str(), getFps, nullptr);
  }
  MessageBox_SetBackend(nullptr);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(BuiltinVariable_Count(), BUILTIN_VARIABLE_MAX_ROWS);
  EXPECT_EQ(BuiltinVariable_Find("v501"), -1);
  EXPECT_EQ(BuiltinVariable_Find("v499"), 499);
}

TEST_F(VariablesFixture, ReadsAndWritesThroughEveryDesignator) {
  // obj_base (0) has a child object obj_child (1); instance ids from 100001.
  FakeInstance* self = Make(100001, 2);
  FakeInstance* other = Make(100002, 3);
  FakeInstance* base = Make(100003, 0);
  FakeInstance* child = Make(100004, 1);
  Load(R"([variables]
builtin x score
[code c]
    push.d 1
    pop.v.d self.a
    push.d 2
    pop.v.d other.a
    push.d 3
    pop.v.d global.g
    push.d 4
    pop.v.d 0.a
    push.d 5
    pop.v.d 100003.b
    push.d 6
    pop.v.d local.t
    push.d 33
    pop.v.d self.x
    push.v self.a
    push.v other.a
    push.v global.g
    push.v 1.a
    push.v 100003.b
    push.v local.t
    push.v all.a
    push.v builtin.score
    push.v self.x
    set.s.s eq
)");
  s_score = 9;
  Run(0, self, other);
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(RealOf(Slot(self, "a")), 1);
  EXPECT_EQ(RealOf(Slot(other, "a")), 2);
  EXPECT_EQ(RealOf(GlobalSlot("g")), 3);
  EXPECT_EQ(RealOf(Slot(base, "a")), 4);  // object 0 and its child object's instance
  EXPECT_EQ(RealOf(Slot(child, "a")), 4);
  EXPECT_EQ(RealOf(Slot(base, "b")), 5);
  EXPECT_EQ(self->x, 33);
  // Pushed values, top first: x, score, all.a (the first active: self), t, b, 1.a, g, other.a, self.a.
  const double expected[] = {33, 9, 1, 6, 5, 4, 3, 2, 1};
  ASSERT_GE(s_stack.size(), sizeof(expected) / sizeof(expected[0]) * 16);
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    RValue v;
    std::memcpy(static_cast<void*>(&v), s_stack.data() + 16 * i, 16);
    EXPECT_EQ(RealOf(&v), expected[i]) << i;
  }
}

TEST_F(VariablesFixture, DesignatorEdgeCasesFromTheQueuesAndDeactivation) {
  FakeInstance* self = Make(100001, 2);
  FakeInstance* sleeping = Make(100005, 3);
  sleeping->deactivated = true;
  FakeInstance* changed = Make(100006, 1, false);  // object changed to obj_child this phase
  s_world.changeQueue.push_back(changed);
  Load(R"([code c]
    push.d 8
    pop.v.d 100005.z
    push.v 100005.z
    push.d 9
    pop.v.d 0.q
    push.v 0.q
    set.s.s eq
[code d]
    push.v 3.z
[code e]
    push.d 1
    pop.v.d 9.z
[code f]
    push.d 1
    pop.v.d all.z
)");
  Run(0, self);
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(RealOf(Slot(sleeping, "z")), 8);  // an instance id reaches a deactivated instance
  EXPECT_EQ(RealOf(Slot(changed, "q")), 9);   // the queue matches through the parent chain
  // Its object index does not reach it.
  Run(1, self);
  EXPECT_NE(console.text.find("Unable to find any instance for object index '3' name 'obj_three'"), std::string::npos)
      << console.text;
  console.text.clear();
    Error_ClearFatalShown();
  Run(2, self);
  EXPECT_NE(console.text.find("Unable to find any instance for object index '9' name '(null)'"), std::string::npos)
      << console.text;
  console.text.clear();
    Error_ClearFatalShown();
  // A store on all instances is refused by the interpreter; a direct write
  // to all of an empty room reports no instance.
  Run(3, self);
  EXPECT_NE(console.text.find("Pop :: Execution Error - Variable references invalid object (-3)"), std::string::npos)
      << console.text;
  console.text.clear();
  Error_ClearFatalShown();
  s_world.room.clear();
  RValue one;
  RValue_SetReal(&one, 1);
  EXPECT_FALSE(Variable_SetOnTarget(DESIGNATOR_ALL, 100000, ARRAY_INDEX_NONE, &one));
  EXPECT_NE(console.text.find("Unable to find any instance for object index '-3'"), std::string::npos) << console.text;
  RValue got;
  RValue_InitUnset(&got);
  EXPECT_FALSE(Variable_GetOnTarget(DESIGNATOR_ALL, 100000, ARRAY_INDEX_NONE, &got));
  EXPECT_TRUE(g_VariableInstanceNotFound);
}

TEST_F(VariablesFixture, ArraysThroughVariablesCopyOnWrite) {
  FakeInstance* self = Make(100001, 2);
  Load(R"([code c]
    push.d 7
    push_i 2
    pop.v.d self.arr[]
    push.v self.arr
    pop.v.v self.b
    push.d 9
    push_i 0
    pop.v.d self.b[]
    push_i 2
    push.v self.arr[]
    push_i 0
    push.v self.arr[]
    set.s.s eq
[code d]
    push_i 5
    push.v self.arr[]
)");
  Run(0, self);
  EXPECT_EQ(console.text, "");
  RValue* arr = Slot(self, "arr");
  RValue* b = Slot(self, "b");
  ASSERT_EQ(RValue_Kind(arr), VALUE_ARRAY);
  ASSERT_EQ(RValue_Kind(b), VALUE_ARRAY);
  EXPECT_NE(arr->pRefArray, b->pRefArray);  // the write through b copied it
  EXPECT_EQ(arr->pRefArray->m_rows[0].length, 3);
  EXPECT_EQ(RealOf(&b->pRefArray->m_rows[0].elements[0]), 9);
  EXPECT_EQ(RealOf(&b->pRefArray->m_rows[0].elements[2]), 7);
  RValue top, next;
  std::memcpy(static_cast<void*>(&top), s_stack.data(), 16);
  std::memcpy(static_cast<void*>(&next), s_stack.data() + 16, 16);
  EXPECT_EQ(RealOf(&top), 0);  // arr[0] was grown as the number 0
  EXPECT_EQ(RealOf(&next), 7);
  Run(1, self);
  EXPECT_NE(console.text.find("Push :: Execution Error - Variable Index [0,5] out of range [1,3] - -1.arr("),
            std::string::npos)
      << console.text;
}

TEST_F(VariablesFixture, UnsetAndFailedAccessErrorTails) {
  FakeInstance* self = Make(100001, 2);
  struct Case {
    const char* code;
    const char* message;
  } const cases[] = {
      {" push.v self.q\n", "Variable obj_two.q(100000, -2147483648) not set before reading it."},
      {" push_g.v global.gg\n", "global variable name 'gg' index (100000) not set before reading it."},
      {".locals tmp\n push_l.v local.tmp\n", "local variable tmp(100000, -2147483648) not set before reading it."},
      {" push.v 3.q\n", "Unable to find any instance for object index '3' name 'obj_three'"},
      {" push.d 1\n pop.v.d all.q\n", "Pop :: Execution Error - Variable references invalid object (-3).<unknown variable>"},
      {" push.d 1\n pop.v.d noone.q\n", "Pop :: Execution Error - Variable references invalid object (-4).<unknown variable>"},
      {" push.d 1\n pop.v.d self.fps\n", "Pop :: Execution Error - Variable set failed fps - read only variable?"},
      {" push.d 1\n pop.f.d self.q\n", "Pop :: Execution Error - Instruction malformed"},
      {" push.d 1\n pop.v.f self.q\n", "Pop :: Execution Engine"},
      {" push.v -9.q\n", "Reading a variable with instance designator -9 needs the script object runtime"},
      // The row forms (push.v and pop.v.v of a row through self or other)
      // report as the general access does: a getter or setter that fails
      // (no instance behind other), a read-only row.
      {" push.v other.x\n", "Variable <unknown_object>.x(0, -2147483648) not set before reading it."},
      {" push.d 1\n conv.d.v\n pop.v.v other.x\n", "Pop :: Execution Error - Variable set failed x - read only variable?"},
      {" push.d 1\n conv.d.v\n pop.v.v self.fps\n", "Pop :: Execution Error - Variable set failed fps - read only variable?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    console.text.clear();
    Error_ClearFatalShown();
    Load(std::string("[variables]\nbuiltin fps x\n[code c]\n") + c.code);
    Run(0, self);
    EXPECT_NE(console.text.find(c.message), std::string::npos) << console.text;
    for (CCode* code : m_codes) delete code;
    m_codes.clear();
  }
}

TEST_F(VariablesFixture, PopConvertsBySecondType) {
  FakeInstance* self = Make(100001, 2);
  Load(R"([code c]
    push_i 3
    pop.v.i self.vi
    push.l 0x10000000001
    pop.v.l self.vl
    push_i 2
    pop.v.b self.vb
    push.d 4
    pop.v.d global.g
    push.v global.g
    pop.v.v self.nc!nc
    push.d 5
    push.v global.g
    pop.v.v self.keep
[code d]
    push.l 6
    pop.i.l self.il
)");
  Run(0, self);
  Run(1, self);
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(RealOf(Slot(self, "vi")), 3);
  ASSERT_EQ(RValue_Kind(Slot(self, "vl")), VALUE_INT64);
  EXPECT_EQ(Slot(self, "vl")->v64, 0x10000000001LL);
  ASSERT_EQ(RValue_Kind(Slot(self, "vb")), VALUE_BOOL);
  EXPECT_EQ(Slot(self, "vb")->val, 1.0);
  EXPECT_EQ(RealOf(Slot(self, "il")), 6);  // pop.i.l stores a number
  EXPECT_EQ(GlobalSlot("g")->flags, 7u);   // first write of a global
  EXPECT_EQ(Slot(self, "keep")->flags, 7u);
  EXPECT_EQ(Slot(self, "nc")->flags, 5u);  // bit 28 took the configurable attribute away
}

TEST_F(VariablesFixture, StackRotation) {
  FakeInstance* self = Make(100001, 2);
  Load("[code c]\n push_i 1\n push_i 2\n push_i 3\n pop.e.i 1 0\n set.s.s eq\n");
  Run(0, self);
  ASSERT_EQ(s_stack.size(), 12u);
  int32_t v[3];
  std::memcpy(v, s_stack.data(), 12);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 3);
  EXPECT_EQ(v[2], 1);
}

TEST_F(VariablesFixture, OperandsNotBoundAtLoadAreRefused) {
  FakeInstance* self = Make(100001, 2);
  // push.b of row 1 written by hand: no VARI record patched it.
  Load("[code c]\n .raw 0xC3050000 0x00000001\n");
  Run(0, self);
  EXPECT_NE(console.text.find("Variable reference 0x00000001 at offset 0 in c is not bound to any variable"),
            std::string::npos)
      << console.text;
  // A bound built-in read whose row is gone when the code is prepared.
  console.text.clear();
    Error_ClearFatalShown();
  Load("[code d]\n push_b.v builtin.score_alias\n");
  g_BuiltinVariableRegistrars.globalRows = nullptr;
  Variable_BuiltIn_Init();
  Run(0, self);
  EXPECT_NE(console.text.find("DoPushBuiltin :: variable index is out of range 3 max is 2"), std::string::npos)
      << console.text;
}

TEST_F(VariablesFixture, NameTables) {
  Variable_Init(2, 3, 0);
  EXPECT_EQ(Variable_Bind("gold", -5, 1), 100001);
  EXPECT_EQ(Variable_Bind("hp", -1, 2), 100002);
  EXPECT_EQ(Variable_Bind("far", -1, 40), 100040);  // beyond the array: the map only
  EXPECT_EQ(Variable_Bind("gold", -6, -6), 100001);
  EXPECT_EQ(Variable_Bind("hp", -6, -6), 100002);
  EXPECT_EQ(Variable_Bind("score", -6, -6), 2);
  EXPECT_EQ(Variable_Bind("nothing", -6, -6), -1);
  EXPECT_EQ(Variable_Bind("bad", -1, -3), -1);  // would fall among the built-in rows
  EXPECT_STREQ(Variable_GetName(nullptr, -5, 100001), "gold");
  EXPECT_STREQ(Variable_GetName(nullptr, -1, 100002), "hp");
  EXPECT_STREQ(Variable_GetName(nullptr, 100007, 100040), "far");
  EXPECT_STREQ(Variable_GetName(nullptr, -2, 100002), "<unknown variable>");
  EXPECT_STREQ(Variable_GetName(nullptr, -1, 1), "fps");
  EXPECT_EQ(Variable_FindByName("gold", 0), 100001);
  EXPECT_EQ(Variable_FindByName("gold", 1), -1);
  EXPECT_EQ(Variable_FindByName("x", 2), 0);
  // New names at run time take slots past every named one.
  EXPECT_EQ(Variable_SlotForName(nullptr, "fresh"), 41);
  EXPECT_EQ(Variable_FindSlot(nullptr, "fresh"), 41);
  EXPECT_EQ(Variable_FindSlot(nullptr, "absent"), -1);
}

TEST_F(VariablesFixture, UnsetGlobalNamedLikeABuiltinFunctionIsAMethod) {
  Load("[variables]\nglobal show 0\nglobal plain 1\n[code c]\n push.d 1\n pop.v.d global.plain\n");
  RValue v;
  EXPECT_TRUE(Global_Get(100000, ARRAY_INDEX_NONE, &v));
  ASSERT_EQ(RValue_Kind(&v), VALUE_OBJECT);
  EXPECT_EQ(static_cast<CScriptRef*>(v.pObj)->m_nativeHandler != nullptr, true);
  ObjectBase_Free(v.pObj);
  EXPECT_TRUE(Global_Get(100001, ARRAY_INDEX_NONE, &v));
  EXPECT_EQ(RValue_Kind(&v), VALUE_UNSET);
}

// A global holding arrays nested deeper than the load reads: the save says
// it failed, and what it wrote still loads (the array cut to undefined).
TEST_F(VariablesFixture, GlobalsSaveFailsOnAnArrayTheLoadWouldRefuse) {
  Load("[variables]\nglobals 2\n[code c]\n push.d 2.5\n pop.v.d global.a\n push.d 1\n pop.v.d global.b\n");
  Run(0, nullptr);
  RValue* slot = Variable_FindSlotValue(g_pGlobal, 1);
  ASSERT_NE(slot, nullptr);
  RValue_Free(slot);
  *slot = DeepArrayChain(VALUE_SERIALISE_MAX_DEPTH + 1);
  MemoryValueStream out;
  EXPECT_FALSE(Globals_Save(&out));
  EXPECT_TRUE(Globals_Load(&out));
  RValue a;
  ASSERT_TRUE(Global_Get(100000, ARRAY_INDEX_NONE, &a));
  EXPECT_EQ(a.val, 2.5);
}

// Three globals saved, read back by python3's struct module.
TEST_F(VariablesFixture, GlobalsSavedFormByteForByte) {
  Load("[variables]\nglobals 3\n[code c]\n push.d 2.5\n pop.v.d global.a\n push.s \"hi\"\n pop.v.s global.b\n"
       " push_i 7\n pop.v.i global.c\n");
  Run(0, nullptr);
  ASSERT_EQ(Globals_Count(), 3);
  MemoryValueStream out;
  ASSERT_TRUE(Globals_Save(&out));
  const std::string path = std::string(QB_BINARY_DIR) + "/globals_saved.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.bytes.data()), std::streamsize(out.bytes.size()));
  REQUIRE_PROGRAM("python3", "python3");
  {
    const std::string script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "n,=struct.unpack_from('<i',d,0);o=4;r=[n]\n"
        "for i in range(n):\n"
        "  k,=struct.unpack_from('<i',d,o);o+=4\n"
        "  if k==0:\n    v,=struct.unpack_from('<d',d,o);o+=8;r.append(v)\n"
        "  elif k==1:\n    e=d.index(0,o);r.append(d[o:e].decode());o=e+1\n"
        "f,=struct.unpack_from('<i',d,o);o+=4\n"
        "fl=struct.unpack_from('<%di'%f,d,o);o+=4*f\n"
        "print(r,f,sum(fl),o==len(d))\n";
    std::ofstream(path + ".py") << script;
    EXPECT_EQ(RunCommand("python3 " + path + ".py " + path), "[3, 2.5, 'hi', 7.0] 10000 0 True\n");
  }
  // Back in: the same values; damaged blocks change nothing.
  Globals_Load(&out);
  auto damaged = [&](size_t cut, int32_t flagCount) {
    MemoryValueStream s;
    s.bytes.assign(out.bytes.begin(), out.bytes.begin() + long(cut));
    if (flagCount != 0) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&flagCount);
      s.bytes.insert(s.bytes.end(), b, b + 4);
    }
    return s;
  };
  const size_t flagsAt = out.bytes.size() - 4 - 4 * 10000;
  RValue one;
  RValue_SetReal(&one, 1);
  Global_Set(100000, ARRAY_INDEX_NONE, &one);
  for (int32_t bad : {-1, 10001, 0x40000000}) {
    SCOPED_TRACE(bad);
    MemoryValueStream s = damaged(flagsAt, bad);
    EXPECT_FALSE(Globals_Load(&s));
    EXPECT_EQ(RealOf(GlobalSlot("a")), 1);  // unchanged
    EXPECT_EQ(Globals_DeclaredCount(), 10000);
  }
  MemoryValueStream truncated = damaged(10, 0);
  EXPECT_FALSE(Globals_Load(&truncated));
  EXPECT_EQ(RealOf(GlobalSlot("a")), 1);
  // A whole block with no flags: loads, and no id is declared.
  MemoryValueStream noFlags = damaged(flagsAt, 0);
  const int32_t zero = 0;
  noFlags.bytes.insert(noFlags.bytes.end(), reinterpret_cast<const uint8_t*>(&zero), reinterpret_cast<const uint8_t*>(&zero) + 4);
  EXPECT_TRUE(Globals_Load(&noFlags));
  EXPECT_EQ(RealOf(GlobalSlot("a")), 2.5);
  EXPECT_EQ(Globals_DeclaredCount(), 0);
  EXPECT_EQ(Globals_IsDeclared(100000), 0);
}

// Variable_FindSlotValue answers a property map's lookups from the key's
// home slot where it can and hands the rest to the map's whole probe: over
// maps with keys displaced from home (at the ends of the slot array too),
// after deletions that shift keys back, one-entry maps full and empty and
// a record without a map, every key must come out as the map's own Find
// gives it, present or absent.
TEST(PropertyMapLookup, HomeSlotAnswersAgreeWithTheMapsProbe) {
  struct MapCase {
    const char* name;
    std::vector<int32_t> keys;     // stored in this order
    std::vector<int32_t> deleted;  // then deleted in this order
    int oneEntry;                  // 0: a usual map, 1: one-entry map holding keys[0], 2: an empty one
  };
  // Key k's home in 8 slots is (k + 1) & 7: 0, 8, 16 share slot 1; 6, 14
  // and 22 share slot 7 and wrap around to slot 0.
  const MapCase cases[] = {
      {"no map", {}, {}, 0},
      {"one key at home", {3}, {}, 0},
      {"three keys on one home", {0, 8, 16}, {}, 0},
      {"keys wrapping past the end", {6, 14, 22, 7}, {}, 0},
      {"grown past 8 with collisions", {0, 8, 16, 24, 1, 9, 17, 2, 10, 6, 14}, {}, 0},
      {"home key deleted, displaced keys shifted back", {0, 8, 16, 1}, {0}, 0},
      {"middle key deleted", {6, 14, 22, 5}, {14}, 0},
      {"every key deleted", {2, 10}, {10, 2}, 0},
      {"one-entry map", {12}, {}, 1},
      {"empty one-entry map", {}, {}, 2},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A record of its own, not a recycled one (which keeps its last map).
    auto owned = std::make_unique<QBObjectBase>(0, VALUE_UNSET);
    QBObjectBase* object = owned.get();
    if (c.oneEntry == 1) {
      ASSERT_NE(ObjectBase_UseOneEntryMap(object, c.keys[0]), nullptr);
    } else if (c.oneEntry == 2) {
      ObjectBase_ReserveOneEntryMap(object);
    }
    for (int32_t key : c.keys) RValue_SetReal(ObjectBase_GetSlot(object, key), double(key));
    for (int32_t key : c.deleted) {
      ASSERT_NE(object->m_properties, nullptr);
      object->m_properties->Delete(object->m_properties->Find(key));
    }
    for (int32_t key = 0; key < 48; ++key) {
      RValue** node = object->m_properties != nullptr ? object->m_properties->FindValue(key) : nullptr;
      const RValue* expected = node != nullptr ? *node : nullptr;
      EXPECT_EQ(Variable_FindSlotValue(object, key), expected) << "key " << key;
    }
  }
}

}  // namespace
