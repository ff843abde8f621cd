/*
 * Runs game source text through the real readers and interpreter for tests. SetUp saves the global
 * handler tables and installs real ones, LoadGame turns source into a loaded game, RunCode
 * executes one of its entries, and Number and Builtin read results back. The interpreter's state
 * is global, so TearDown must undo all of it. LoadGame has to come before RunCode.
 */
#include "game_code_fixture.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "gamepack/game_builder.h"
#include "gamepack/source.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"
#include "vm/world_interface.h"
#include "world/event.h"
#include "world/game_world.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/misc_builtins.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/world_state.h"

namespace {

struct SavedHandlers {
  // This size decides how many bytes both memcpy calls move, so it must match VM_Handlers.
  VMHandler handlers[32];
  VMFastHandlerTable fast;
};
// Owns the code objects RunCode makes; they stay alive until TearDown.
std::vector<CCode*> s_codes;

}  // namespace

void GameCodeFixture::SetUp() {
  WorldFixture::SetUp();
  auto* saved = new SavedHandlers;
  std::memcpy(saved->handlers, VM_Handlers, sizeof saved->handlers);
  saved->fast = VM_FastHandlers;
  m_savedHandlers = saved;
  // Emptied first, so that only the handlers installed below are present.
  for (auto& h : VM_Handlers) h = nullptr;
  VM_FastHandlers = {};
  Variables_InstallHandlers();
  VM_InstallCallHandlers();
  VM_InstallHandlers();
  g_BuiltinVariableRegistrars = {};
  // The one registrar set, and before the table is built, so the table holds the instance rows
  // alone.
  g_BuiltinVariableRegistrars.instanceRows = Variable_BuiltIn_InitInstance;
  Variable_BuiltIn_Init();
  GameWorld_Install();
  Function_Clear();
  InitMiscFunctions();
}

void GameCodeFixture::TearDown() {
  for (CCode* c : s_codes) delete c;
  s_codes.clear();
  Instance_DeleteAll();
  Globals_FreeObject();
  Globals_FreeDeclared();
  BuiltinVariable_Free();
  Variable_FreeNames();
  Function_Clear();
  g_BuiltinVariableRegistrars = {};
  g_GameWorld = {};
  auto* saved = static_cast<SavedHandlers*>(m_savedHandlers);
  std::memcpy(VM_Handlers, saved->handlers, sizeof saved->handlers);
  VM_FastHandlers = saved->fast;
  delete saved;
  g_VMPushVariable = nullptr;
  g_VMCheckPreparedInstr = nullptr;
  g_VMExecuteCode = nullptr;
  g_VariableBinding = VariableBinding{};
  // The string table points into the game image, so it is dropped here.
  VM_SetStringTable(nullptr, 0, nullptr, 0);
  WorldFixture::TearDown();
}

void GameCodeFixture::LoadGame(const std::string& source, int bytecodeVersion) {
  gamepack::GameBuilder g;
  gamepack::LoadSource(g, source, "test.gsrc");
  g.Header().bytecodeVersion = bytecodeVersion;
  file = g.Build();
  g_WorldSettings.bytecodeVersion = bytecodeVersion;
  Code_SetGame(file.data(), uint32_t(file.size()), bytecodeVersion);
  const auto chunks = gamepack::ListChunks(file);
  uint8_t* image = file.data();
  const auto size = uint32_t(file.size());
  uint32_t globals = 0;
  // Two passes, because translating code needs the code table and the variables, whatever order
  // the chunks have in the file.
  for (const auto& c : chunks) {
    const uint8_t* payload = image + c.Payload();
    if (c.tag == "CODE") {
      ASSERT_TRUE(CODE_SetTable(payload, c.length, image, size));
    }
    if (c.tag == "VARI") {
      ASSERT_TRUE(VARI_Load(payload, c.length, image, size)) << output.lines;
      // The first word of the variable chunk is the size the global object is created with below.
      globals = gamepack::LoadU32(payload);
    }
  }
  for (const auto& c : chunks) {
    const uint8_t* payload = image + c.Payload();
    bool ok = true;
    if (c.tag == "CODE") ok = CODE_Translate(payload, c.length, image, size);
    if (c.tag == "FUNC") ok = FUNC_Load(payload, c.length, image, size);
    if (c.tag == "OBJT") ok = Object_Load(payload, c.length, image, size);
    // A failed assertion returns from LoadGame only; the calling test continues.
    ASSERT_TRUE(ok) << c.tag << ": " << output.lines;
    // The chunk starts with the string count, and the table follows 4 bytes in.
    if (c.tag == "STRG") VM_SetStringTable(image, size, payload + 4, gamepack::LoadU32(payload));
  }
  Globals_CreateObject(globals);
  Globals_InitDeclared();
  ObjectLists_Build();
}

void GameCodeFixture::RunCode(int index, CInstance* self, CInstance* other) {
  auto* code = new CCode(index, false);
  s_codes.push_back(code);
  RValue result;
  RValue_InitUnset(&result);
  VM_ExecuteCode(code, self, other != nullptr ? other : self, &result, nullptr, 0, nullptr, nullptr, 0);
  RValue_Free(&result);
}

// NaN equals nothing, not even itself, so an EXPECT_EQ on a value without a number fails.
double GameCodeFixture::Number(const RValue& v) {
  const uint32_t k = RValue_Kind(&v);
  return k == VALUE_REAL || k == VALUE_BOOL ? v.val : std::nan("");
}

double GameCodeFixture::Builtin(CInstance* instance, const char* name, int arrayIndex) {
  RValue v;
  RValue_SetReal(&v, 0.0);
  const int32_t row = BuiltinVariable_Find(name);
  // An unknown name and a refused read both come back as NaN.
  if (row < 0 || !Variable_GetValueDirect(instance, row, arrayIndex, &v)) return std::nan("");
  const double d = Number(v);
  RValue_Free(&v);
  return d;
}
