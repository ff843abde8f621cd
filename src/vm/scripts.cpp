/*
 * Loads the script table from the game data, ties each script to its code entry and runs scripts
 * for native callers. SCPT_Load builds three parallel arrays of g_ScriptCount entries (scripts,
 * name copies, code references), and Script_Prepare then compiles the scripts and runs the
 * start-up code. An index can have no script, so the table holds null there and lookups have to
 * test for it. Whenever a script's m_code changes, updateCodeRef has to bring g_ScriptCodes into
 * line, since script calls read that array instead of the script. Scripts_Free tears everything
 * down and also starts each load.
 */
#include "vm/scripts.h"

#include <cstdio>
#include <cstring>

#include "base/byte_stream.h"
#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"

bool (*g_ScriptDebuggerWaiting)() = nullptr;

CScript** g_ScriptTable = nullptr;
int32_t g_ScriptCount = 0;
ScriptCodeRef* g_ScriptCodes = nullptr;

namespace {

// Copies of the names, parallel to g_ScriptTable and freed by Scripts_Free; a script's m_name
// points into the image instead. Script_FindIndex searches these.
char** s_names = nullptr;

// Copied bytewise because offsets in the data need not be aligned for a 32-bit read.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The NUL-terminated text at an image offset, null when it does not end
// inside the image.
const char* imageText(const uint8_t* image, uint32_t size, uint32_t offset) {
  // Has to come first: with offset above size, the subtraction below would wrap to a huge length.
  if (offset >= size) return nullptr;
  if (std::memchr(image + offset, 0, size - offset) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(image + offset);
}

bool validIndex(int32_t index) { return index >= 0 && index < g_ScriptCount && g_ScriptTable[index] != nullptr; }

// The buffer g_ScriptCodes names for a script without code: its
// m_directCallBytes stays INT64_MAX, so the direct call's room test refuses
// it without a test of its own. Made once and kept for the process.
VMBuffer* noCodeBuffer() {
  static VMBuffer* const none = new VMBuffer(nullptr, 0, 0, 0, false);
  return none;
}

// g_ScriptCodes' entry for the script, when it is the table's.
void updateCodeRef(const CScript* script, CCode* code) {
  const int32_t i = script->m_tableIndex;
  // A script outside the table has index -1, and an index may by now name another script; neither
  // may overwrite an entry.
  if (i < 0 || i >= g_ScriptCount || g_ScriptTable[i] != script) return;
  VMBuffer* const buffer = code != nullptr ? code->m_code : nullptr;
  g_ScriptCodes[i] = ScriptCodeRef{code, buffer != nullptr ? buffer : noCodeBuffer()};
}

const char* lastErrorText() {
  const RefString* last = g_ErrorState.lastError;
  return last != nullptr && last->m_text != nullptr ? last->m_text : "";
}

void releaseArgs(RValue* args, int argc) {
  for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
}

}  // namespace

CScript::~CScript() {
  // Done before the delete, while the table still names this script, so that the entry never
  // points at freed code.
  updateCodeRef(this, nullptr);
  delete m_legacyText;
  delete m_code;
  MemFree(m_sourceCopy);
}

bool CScript::Compile() {
  if (!g_CodeGame.hasCode) return false;
  // The entry falls back to the shared buffer while the old code is deleted and the new one is
  // built, so compiling again leaves no stale pointer.
  updateCodeRef(this, nullptr);
  delete m_code;
  m_code = new CCode(m_codeIndex, false);
  updateCodeRef(this, m_code);
  return true;
}

const char* CScript::GetText() const {
  if (m_sourceCopy != nullptr) return m_sourceCopy;
  // A script of a CODE chunk has no text of its own; the debug-information
  // file may hold its code entry's.
  if (m_code != nullptr && m_code->m_source != nullptr) return m_code->m_source;
  return "";
}

bool SCPT_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  Scripts_Free();
  if (length < 4) return false;
  const uint32_t n = readU32(payload);
  // Computed in 64 bits: a count of 0x40000000 would wrap to 4 in 32 bits and pass for a 4-byte
  // payload.
  if (uint64_t(n) * 4 + 4 > length) return false;
  if (n == 0) return true;
  // The allocation sizes below are 32-bit. ScriptCodeRef holds two pointers, the widest entry of
  // the three arrays, so this one test covers them all.
  if (uint64_t(n) * sizeof(ScriptCodeRef) > UINT32_MAX) return false;
  g_ScriptTable = static_cast<CScript**>(MemAlloc(n * uint32_t(sizeof(CScript*)), "Files\\Script\\Script_Main.cpp", 0, true));
  s_names = static_cast<char**>(MemAlloc(n * uint32_t(sizeof(char*)), "Files\\Script\\Script_Main.cpp", 0, true));
  g_ScriptCodes = static_cast<ScriptCodeRef*>(MemAlloc(n * uint32_t(sizeof(ScriptCodeRef)), __FILE__, __LINE__, true));
  for (uint32_t i = 0; i < n; ++i) g_ScriptCodes[i] = ScriptCodeRef{nullptr, noCodeBuffer()};
  g_ScriptCount = int32_t(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Offset 0 marks an index without a script; its table entry stays null and its code reference
    // keeps the shared buffer.
    const uint32_t at = readU32(payload + 4 + 4 * i);
    if (at == 0) continue;
    // The record is two 32-bit words, which must lie wholly inside: in a 100-byte image, offset 92
    // passes and 93 fails.
    if (uint64_t(at) + 8 > imageSize) return false;
    const uint32_t nameOffset = readU32(image + at);
    const uint32_t value = readU32(image + at + 4);
    const char* name = "";
    if (nameOffset != 0 && (name = imageText(image, imageSize, nameOffset)) == nullptr) return false;
    auto* script = new CScript();
    // Entered in the table before the remaining checks, so that after a failed load Scripts_Free
    // still finds and deletes it.
    g_ScriptTable[i] = script;
    script->m_tableIndex = int32_t(i);
    script->m_name = name;
    // The record's second word has two meanings: a code index when the game has code, otherwise
    // the image offset of the source text, with 0 for no text.
    if (g_CodeGame.hasCode) {
      script->m_codeIndex = int32_t(value);
    } else {
      const char* text = value != 0 ? imageText(image, imageSize, value) : "";
      if (text == nullptr) return false;
      script->m_sourceCopy = String_Duplicate(text);
    }
    s_names[i] = String_Duplicate(name);
  }
  return true;
}

bool Script_Exists(int32_t index) { return validIndex(index); }

int32_t Script_FindIndex(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = g_ScriptCount - 1; i >= 0; --i) {
    if (s_names[i] != nullptr && std::strcmp(s_names[i], name) == 0) return i;
  }
  return -1;
}

// Finds only scripts that already have a code entry, so nothing matches before Compile.
CScript* Script_FindByCodeIndex(int32_t codeIndex) {
  for (int32_t i = 0; i < g_ScriptCount; ++i) {
    CScript* s = g_ScriptTable[i];
    if (s != nullptr && s->m_code != nullptr && s->m_code->m_index == codeIndex) return s;
  }
  return nullptr;
}

// Several scripts can share one bytecode block, each starting at its own offset. For a name whose
// code starts at offset 120, this returns the script starting at offset 0 of the same block; a
// script already at 0 may get itself. Null when the name is unknown or has no bytecode.
CScript* Script_FindOwner(const char* name) {
  CScript* named = Script_Get(Script_FindIndex(name));
  if (named == nullptr || named->m_code == nullptr || named->m_code->m_code == nullptr) return nullptr;
  const uint8_t* block = named->m_code->m_code->m_code;
  for (int32_t i = g_ScriptCount - 1; i >= 0; --i) {
    CScript* s = g_ScriptTable[i];
    if (s == nullptr || s->m_code == nullptr || s->m_code->m_code == nullptr) continue;
    if (s->m_code->m_startOffset == 0 && s->m_code->m_code->m_code == block) return s;
  }
  return nullptr;
}

const char* Script_GetName(int32_t index) { return validIndex(index) ? g_ScriptTable[index]->m_name : "<undefined>"; }

int32_t Script_Count() { return g_ScriptCount; }

CCode* Script_GetCode(CScript* script) { return script != nullptr ? script->m_code : nullptr; }

bool Script_Run(int32_t index, CInstance* self, CInstance* other, int argc, RValue* result, RValue* args) {
  if (!validIndex(index)) return false;
  CScript* script = g_ScriptTable[index];
  CCode* code = script->m_code;
  if (code == nullptr || code->m_code == nullptr || code->m_code->m_size == 0) {
    // Nothing runs, but the arguments are the script's to release as on
    // every other path.
    releaseArgs(args, argc);
    return true;
  }
  // Restored at the end, so that a script which led to this native call finds its own arguments
  // again.
  const int32_t savedCount = VM_ArgCount;
  RValue* savedArgs = VM_Args;
  bool ok = true;
  if (g_CodeExecuteEnabled && g_VMExecuteCode != nullptr) {
    // Cleared first so that the flag read after the run does not report an earlier error.
    g_ErrorState.runtimeError = false;
    const bool profiled = g_ProfilerActive && g_CodeProfiler.push != nullptr;
    if (profiled) g_CodeProfiler.push(1, code->m_index);
    g_VMExecuteCode(code, self, other, result, nullptr, argc, args, nullptr, 0);
    if (profiled && g_CodeProfiler.pop != nullptr) g_CodeProfiler.pop();
    ok = !g_ErrorState.runtimeError;
  }
  if (!ok) {
    char text[1024];
    // Formats the old error text into a local buffer before that string is released below; text
    // beyond 1023 bytes is cut.
    std::snprintf(text, sizeof text, "In script %s:\n%s", script->m_name, lastErrorText());
    RefString* last = RefString_Create(text);
    RefString_Release(g_ErrorState.lastError);
    g_ErrorState.lastError = last;
  }
  releaseArgs(args, argc);
  VM_ArgCount = savedCount;
  VM_Args = savedArgs;
  return ok;
}

bool Script_Prepare(const uint8_t* globalCodes, uint32_t count, CInstance* global) {
  for (int32_t i = 0; i < g_ScriptCount; ++i) {
    CScript* s = g_ScriptTable[i];
    if (s == nullptr || s->Compile()) continue;
    char text[1024];
    std::snprintf(text, sizeof text, "COMPILATION ERROR in Script: %s\n%s", s->m_name, lastErrorText());
    Error_Show(text, true);
    return false;
  }
  for (uint32_t i = 0; globalCodes != nullptr && i < count; ++i) {
    // These entries belong to no script, so each gets a temporary CCode that lives just for its
    // run.
    auto* code = new CCode(int32_t(readU32(globalCodes + 4 * i)), false);
    RValue result;
    RValue_SetUndefined(&result);
    Code_Execute(global, global, code, &result, 0);
    RValue_Free(&result);
    delete code;
  }
  if (g_ScriptObjectMode) {
    while (g_ScriptDebuggerWaiting != nullptr && g_ScriptDebuggerWaiting()) {
    }
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
      CScript* s = g_ScriptTable[i];
      // A nonzero start offset means the script begins inside a block, so it is not run here as
      // top-level code.
      if (s == nullptr || s->m_code == nullptr || s->m_code->m_startOffset != 0) continue;
      RValue result;
      RValue_InitUnset(&result);
      Script_Run(i, global, global, 0, &result, nullptr);
      RValue_Free(&result);
    }
  }
  return true;
}

void Scripts_Free() {
  for (int32_t i = 0; i < g_ScriptCount; ++i) {
    // The destructor reads g_ScriptTable and writes g_ScriptCodes, so both arrays must outlive
    // this loop.
    delete g_ScriptTable[i];
    MemFree(s_names[i]);
  }
  MemFree(g_ScriptTable);
  MemFree(s_names);
  MemFree(g_ScriptCodes);
  g_ScriptTable = nullptr;
  g_ScriptCodes = nullptr;
  s_names = nullptr;
  g_ScriptCount = 0;
}
