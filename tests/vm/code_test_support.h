// Shared pieces of the code-entry tests: fake variable tables and script
// names, a fixture that installs them with a small function table, and a
// loader that hands a built game file's chunks to the readers in the order
// the runner's two passes do.
#pragma once
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gamepack/bytes.h"
#include "vm/code.h"
#include "vm_test_support.h"

struct FakeVariables {
  std::vector<std::tuple<std::string, int32_t, int32_t>> binds;  // name, kind, index
  std::vector<int32_t> init;                                     // globals, instances, locals
  std::vector<std::string> shared;                               // old-form list
  std::map<std::string, int32_t> builtins{{"room", 3}, {"x", 7}};
};
extern FakeVariables g_FakeVariables;
extern std::map<std::string, int> g_FakeScripts;

// Installs the fakes, empties the function table and adds "show" (row 0)
// and "sum" (row 1), and empties the code chunk state.
class CodeFixture : public VmErrorFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  CaptureConsole startup;

 private:
  tagIConsole* m_savedStartup = nullptr;
};

// Prescan (CODE table, VARI) then load pass (CODE translation, FUNC), each
// in file order, on the file's bytes in place. False at the first reader
// that fails.
bool LoadCodeChunks(gamepack::Bytes& file, int bytecodeVersion);
// The file offset of the payload of a chunk (0 when absent) and its length.
uint32_t ChunkPayload(const gamepack::Bytes& file, const char* tag, uint32_t* length = nullptr);
uint32_t WordAt(const gamepack::Bytes& file, uint32_t offset);
void SetWordAt(gamepack::Bytes& file, uint32_t offset, uint32_t value);

// Saves the interpreter's handler tables and empties them; puts them back
// when it goes.
class HandlerTablesScope {
 public:
  HandlerTablesScope();
  ~HandlerTablesScope();
  HandlerTablesScope(const HandlerTablesScope&) = delete;
  HandlerTablesScope& operator=(const HandlerTablesScope&) = delete;

 private:
  VMHandler m_handlers[32];
  VMFastHandlerTable m_fast;
};

// Builds a game of one code entry per text (bytecode version 16) into
// *file, loads its code chunks and sets its string table; false when a
// reader refused the chunks.
bool BuildAndLoadCode(const std::vector<std::string>& texts, gamepack::Bytes* file);
