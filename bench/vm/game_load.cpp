/*
 * Prepares a bare process to run a game's code. InstallWorld has to come first: it resets the
 * world settings whole, and LoadGame then writes the bytecode version into them. LoadGame checks
 * the container, walks its chunks twice and ends by building the globals, object lists and
 * scripts. SpawnInstance adds to the active list that the installed room points at.
 */
#include "game_load.h"

#include <cstring>
#include <vector>

#include "data/ds_builtins.h"
#include "gamepack/bytes.h"
#include "vm/argument_variables.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/math_builtins.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/variable_binding.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"
#include "world/event.h"
#include "world/game_world.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/misc_builtins.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/world_state.h"

namespace benchvm {
namespace {

CInstanceList s_active, s_deactivated;
WorldRoom s_room{&s_active, &s_deactivated, false};

// room_speed as the globals benchmark reads it (the real row belongs to the
// runner's room state).
bool getRoomSpeed(CInstance*, int32_t, RValue* value) {
  // Whatever the value held is released before the number is written over it.
  RValue_Free(value);
  RValue_SetReal(value, 60);
  return true;
}

// One chunk of the FORM container: its tag, payload offset and length.
struct Chunk {
  char tag[4];
  uint32_t payload;
  uint32_t length;
  // The tag has no closing NUL, so exactly four bytes are compared.
  bool Is(const char* name) const { return std::memcmp(tag, name, 4) == 0; }
};

// The container's chunks in file order; false when the file is no FORM or a
// length runs past its end.
bool listChunks(const gamepack::Bytes& file, std::vector<Chunk>* chunks) {
  if (file.size() < 8 || std::memcmp(file.data(), "FORM", 4) != 0) return false;
  // The stated length leaves out the 8-byte header, so a 108-byte file must say 100. The sum is
  // taken in 64 bits, since a length near the 32-bit limit would wrap.
  if (uint64_t(gamepack::LoadU32(file.data() + 4)) + 8 != file.size()) return false;
  for (size_t at = 8; at < file.size();) {
    if (file.size() - at < 8) return false;
    Chunk c;
    std::memcpy(c.tag, file.data() + at, 4);
    c.length = gamepack::LoadU32(file.data() + at + 4);
    // Subtracting cannot wrap, as at least 8 bytes are known to remain. In a 40-byte file a chunk
    // at 8 may hold up to 24 bytes.
    if (c.length > file.size() - at - 8) return false;
    c.payload = uint32_t(at + 8);
    chunks->push_back(c);
    at += 8 + size_t(c.length);
  }
  return true;
}

}  // namespace

void InstallWorld() {
  Event_InstallErrorNames();
  g_WorldSettings = WorldSettings{};
  g_WorldRoom = &s_room;
  Object_InitTable();
  Code_ResetGame();
  Variables_InstallHandlers();
  VM_InstallCallHandlers();
  VM_InstallHandlers();
  g_BuiltinVariableRegistrars.instanceRows = Variable_BuiltIn_InitInstance;
  g_BuiltinVariableRegistrars.globalRows = [] {
    Variable_RegisterArgumentRows();
    BuiltinVariable_Add("room_speed", getRoomSpeed, nullptr);
  };
  Variable_BuiltIn_Init();
  GameWorld_Install();
  Function_Clear();
  InitMiscFunctions();
  InitMathFunctions();
  Ds_RegisterBuiltins();
  g_FunctionScriptFind = [](const char* name) { return int(Script_FindIndex(name)); };
}

bool LoadGame(gamepack::Bytes& file) {
  std::vector<Chunk> chunks;
  if (!listChunks(file, &chunks)) return false;
  g_WorldSettings.bytecodeVersion = 16;
  // The readers get pointers into the caller's buffer; runChild keeps it alive until main has run.
  Code_SetGame(file.data(), uint32_t(file.size()), 16);
  uint8_t* image = file.data();
  const auto size = uint32_t(file.size());
  uint32_t globals = 0;
  // The code table and the variables are loaded before the second pass translates any code,
  // wherever their chunks stand in the file.
  for (const Chunk& c : chunks) {
    const uint8_t* payload = image + c.payload;
    if (c.Is("CODE") && !CODE_SetTable(payload, c.length, image, size)) return false;
    if (c.Is("VARI")) {
      if (!VARI_Load(payload, c.length, image, size)) return false;
      globals = c.length >= 4 ? gamepack::LoadU32(payload) : 0;
    }
  }
  for (const Chunk& c : chunks) {
    const uint8_t* payload = image + c.payload;
    if (c.Is("SCPT") && !SCPT_Load(payload, c.length, image, size)) return false;
    if (c.Is("CODE") && !CODE_Translate(payload, c.length, image, size)) return false;
    if (c.Is("FUNC") && !FUNC_Load(payload, c.length, image, size)) return false;
    if (c.Is("OBJT") && !Object_Load(payload, c.length, image, size)) return false;
    // The string offsets start right behind the leading count; a chunk too short for the count is
    // passed over, not refused.
    if (c.Is("STRG") && c.length >= 4) VM_SetStringTable(image, size, payload + 4, gamepack::LoadU32(payload));
  }
  Globals_CreateObject(globals);
  Globals_InitDeclared();
  ObjectLists_Build();
  return Script_Prepare(nullptr, 0, nullptr);
}

CInstance* SpawnInstance(int32_t id, int32_t objectIndex) {
  auto* i = new CInstance(0, 0, id, objectIndex, true);
  Instance_AddToIdHash(id, i);
  s_active.AddByDepth(i);
  return i;
}

}  // namespace benchvm
