/*
 * Gives the code-entry tests fake variable, script and extension lookups and takes built game
 * files through the chunk readers. The fakes answer from globals that SetUp resets before each
 * test, so bindings recorded by one test never reach the next. Loading hands the readers pointers
 * into the caller's own file buffer, and the helpers for chunk offsets and words work on that same
 * buffer.
 */
#include "code_test_support.h"

#include <cstring>

#include "gamepack/form_writer.h"
#include "gamepack/game_builder.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/variable_binding.h"

FakeVariables g_FakeVariables;
std::map<std::string, int> g_FakeScripts;

namespace {

void fakeInit(int32_t globals, int32_t instances, int32_t locals) { g_FakeVariables.init = {globals, instances, locals}; }

// Kind -6 is looked up by name and ignores the index: "x" gives 7, an unlisted name -1. Other
// kinds just offset the index, so 2 becomes VARIABLE_ID_BASE + 2.
int32_t fakeBind(const char* name, int32_t kind, int32_t index) {
  g_FakeVariables.binds.emplace_back(name, kind, index);
  if (kind == -6) {
    auto it = g_FakeVariables.builtins.find(name);
    return it == g_FakeVariables.builtins.end() ? -1 : it->second;
  }
  return index + VARIABLE_ID_BASE;
}

// Built-in names win, then "missing" always fails, so a test can provoke an unresolved name. Any
// other name gets its position in the shared list as its id; appending only at the end keeps ids
// already handed out valid.
int32_t fakeIdForName(const char* name) {
  auto it = g_FakeVariables.builtins.find(name);
  if (it != g_FakeVariables.builtins.end()) return it->second;
  if (std::string(name) == "missing") return -1;
  auto& list = g_FakeVariables.shared;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == name) return VARIABLE_ID_BASE + int32_t(i);
  }
  list.push_back(name);
  return VARIABLE_ID_BASE + int32_t(list.size() - 1);
}

int fakeScriptFind(const char* name) {
  auto it = g_FakeScripts.find(name);
  return it == g_FakeScripts.end() ? -1 : it->second;
}

void noHandler(RValue*, CInstance*, CInstance*, int, RValue*) {}

}  // namespace

void CodeFixture::SetUp() {
  VmErrorFixture::SetUp();
  m_savedStartup = g_StartupConsole;
  g_StartupConsole = &startup;
  g_FakeVariables = FakeVariables{};
  g_FakeScripts = {{"scr_move", 4}};
  g_VariableBinding = VariableBinding{fakeInit, fakeBind, fakeIdForName, nullptr, nullptr};
  g_FunctionScriptFind = fakeScriptFind;
  // Index 0 is a successful find here, so only -1 may count as "not found".
  g_FunctionExtensionFind = [](const char* name) { return std::string(name) == "ext_zero" ? 0 : -1; };
  Function_Clear();
  Function_Add("show", noHandler, 1);
  Function_Add("sum", noHandler, -1);
  Code_ResetGame();
}

void CodeFixture::TearDown() {
  Code_ResetGame();
  g_VariableBinding = VariableBinding{};
  g_FunctionScriptFind = nullptr;
  g_FunctionExtensionFind = nullptr;
  Function_Clear();
  // The global points at this fixture's own console member, so it must be put back before the
  // fixture is destroyed.
  g_StartupConsole = m_savedStartup;
  VmErrorFixture::TearDown();
}

bool LoadCodeChunks(gamepack::Bytes& file, int bytecodeVersion) {
  Code_ResetGame();
  Code_SetGame(file.data(), uint32_t(file.size()), bytecodeVersion);
  std::vector<gamepack::ChunkInfo> chunks = gamepack::ListChunks(file);
  const uint8_t* image = file.data();
  const uint32_t size = uint32_t(file.size());
  // The first pass covers the whole file before the second starts, so a CODE chunk ahead of VARI
  // is still translated after VARI has loaded. An absent chunk is no failure.
  for (const auto& c : chunks) {
    const uint8_t* payload = image + c.Payload();
    if (c.tag == "CODE" && !CODE_SetTable(payload, c.length, image, size)) return false;
    if (c.tag == "VARI" && !VARI_Load(payload, c.length, image, size)) return false;
  }
  for (const auto& c : chunks) {
    const uint8_t* payload = image + c.Payload();
    if (c.tag == "CODE" && !CODE_Translate(payload, c.length, image, size)) return false;
    if (c.tag == "FUNC" && !FUNC_Load(payload, c.length, image, size)) return false;
  }
  return true;
}

// The first chunk with the tag wins. When none matches, *length keeps its old value, so callers
// set it to 0 beforehand.
uint32_t ChunkPayload(const gamepack::Bytes& file, const char* tag, uint32_t* length) {
  for (const auto& c : gamepack::ListChunks(file)) {
    if (c.tag == tag) {
      if (length) *length = c.length;
      return c.Payload();
    }
  }
  return 0;
}

uint32_t WordAt(const gamepack::Bytes& file, uint32_t offset) { return gamepack::LoadU32(file.data() + offset); }
void SetWordAt(gamepack::Bytes& file, uint32_t offset, uint32_t value) { gamepack::StoreU32(file.data() + offset, value); }

HandlerTablesScope::HandlerTablesScope() {
  std::memcpy(m_handlers, VM_Handlers, sizeof m_handlers);
  m_fast = VM_FastHandlers;
  for (auto& h : VM_Handlers) h = nullptr;
  VM_FastHandlers = {};
}

HandlerTablesScope::~HandlerTablesScope() {
  std::memcpy(VM_Handlers, m_handlers, sizeof m_handlers);
  VM_FastHandlers = m_fast;
}

bool BuildAndLoadCode(const std::vector<std::string>& texts, gamepack::Bytes* file) {
  gamepack::GameBuilder g;
  g.Header().bytecodeVersion = 16;
  for (size_t i = 0; i < texts.size(); ++i) g.AddCode("code" + std::to_string(i), texts[i]);
  *file = g.Build();
  if (!LoadCodeChunks(*file, 16)) return false;
  uint32_t length = 0;
  const uint32_t strg = ChunkPayload(*file, "STRG", &length);
  // The payload's first word is passed as the last argument and the table starts 4 bytes in: a
  // payload at 256 gives a table at 260.
  VM_SetStringTable(file->data(), uint32_t(file->size()), file->data() + strg + 4, WordAt(*file, strg));
  return true;
}
