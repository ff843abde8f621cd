// Scripts: the SCPT chunk's table of named code units, their compiled code
// entries, the preparation step that runs the global initialisation code, and
// the native way other subsystems run a script.
#pragma once
#include <cstdint>

class ByteStream;
class CCode;
class VMBuffer;
struct CInstance;
struct RValue;

class CScript {
 public:
  CScript() = default;
  virtual ~CScript();
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  // Creates the code entry from the code index; false only when the game
  // data has no CODE chunk.
  bool Compile();
  // The script's source text: its own copy (games without a CODE chunk), else
  // the code entry's text from the debug-information file, else "".
  const char* GetText() const;

  ByteStream* m_legacyText = nullptr;  // legacy script formats only; never made by SCPT_Load
  CCode* m_code = nullptr;
  int32_t m_codeIndex = -1;            // games with a CODE chunk
  char* m_sourceCopy = nullptr;        // games without one (owned)
  const char* m_name = "";             // text in the game data image
  int32_t m_tableIndex = -1;           // its place in g_ScriptTable (SCPT_Load)
};

// The chunk reader: (payload, payload length, whole image, image size);
// offsets count from the image start. False for a payload whose table or
// records lie outside it. Clears any previous table first.
bool SCPT_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);

// The script table SCPT_Load fills (read inline: every script call looks
// its script up).
extern CScript** g_ScriptTable;
extern int32_t g_ScriptCount;
inline CScript* Script_Get(int32_t index) {
  return index >= 0 && index < g_ScriptCount ? g_ScriptTable[index] : nullptr;
}
// Beside the table, g_ScriptCount entries: each script's code entry and
// that entry's buffer (null and a shared buffer that takes no direct call,
// its m_directCallBytes INT64_MAX, while the script has none), so that a
// script call reaches the code it enters in one load instead of three
// dependent ones. Kept by SCPT_Load, CScript::Compile, ~CScript and
// Scripts_Free, the only writers of the table and of a script's m_code.
struct ScriptCodeRef {
  CCode* code;
  VMBuffer* buffer;
};
extern ScriptCodeRef* g_ScriptCodes;
bool Script_Exists(int32_t index);
// Searches from the highest index down (the last of duplicate names wins).
int32_t Script_FindIndex(const char* name);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
CScript* Script_FindOwner(const char* name);
// "<undefined>" for an invalid or empty index.
const char* Script_GetName(int32_t index);
int32_t Script_Count();
CCode* Script_GetCode(CScript* script);

// Runs a script natively: the n arguments become the script's arguments and
// are released afterwards (also when the script has no bytecode). True on
// success.
bool Script_Run(int32_t index, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args);

// Compiles every script, then runs the global initialisation code entries
// (globalCodes: count little-endian code indexes, from the GLOB chunk) with
// the global object as self and other; in script-object mode then runs each
// script's top-level code. False when start-up must stop.
bool Script_Prepare(const uint8_t* globalCodes, uint32_t count, CInstance* global);
// Script-object mode's start-up wait for the remote debugger: called until
// it returns false. Null: no wait.
extern bool (*g_ScriptDebuggerWaiting)();

void Scripts_Free();
