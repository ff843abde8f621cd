// The CODE, FUNC and VARI chunk readers.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/code_verify.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/object_base.h"
#include "vm/variable_binding.h"

VariableBinding g_VariableBinding = {};

namespace {

struct Range {
  uint32_t start, end;  // file offsets, end exclusive
};
// Bytecode blocks of the CODE chunk, sorted and merged: every patched
// operand must lie in one.
std::vector<Range> s_blocks;

std::vector<CodeLocals> s_locals;

// File offsets of the operand words the VARI chains patched, sorted once the
// chunk is read: an operand outside them keeps what the file put there.
std::vector<uint32_t> s_boundVariableSites;
bool s_boundSitesSorted = true;

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void writeU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Offsets handed to the readers count from the image start; the payload must
// lie inside the image they name.
bool payloadInImage(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  return image != nullptr && payload >= image && uint64_t(payload - image) + length <= imageSize;
}

void freeLocals() {
  for (CodeLocals& l : s_locals) {
    MemFree(l.codeName);
    for (int32_t i = 0; i < l.count; ++i) MemFree(l.names[i]);
    MemFree(l.names);
  }
  s_locals.clear();
}

__attribute__((format(printf, 2, 3))) bool fail(const char* chunk, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_OutputConsole->Output("Game data: chunk %s: %s\n", chunk, text);
  return false;
}

// True when the 8 bytes of an instruction word and its operand at `site`
// lie in one bytecode block (or, before the CODE chunk is known, in the image).
bool siteOk(uint32_t site) {
  uint64_t end = uint64_t(site) + 8;
  if (!g_CodeGame.hasCode) return end <= g_CodeGame.imageSize;
  auto it = std::upper_bound(s_blocks.begin(), s_blocks.end(), site,
                             [](uint32_t s, const Range& r) { return s < r.start; });
  if (it == s_blocks.begin()) return false;
  --it;
  return site >= it->start && end <= it->end;
}

// The most occurrences a chain can have: one per 8 bytes of bytecode.
uint64_t chainLimit() {
  uint64_t bytes = 0;
  if (g_CodeGame.hasCode) {
    for (const Range& r : s_blocks) bytes += r.end - r.start;
  } else {
    bytes = g_CodeGame.imageSize;
  }
  return bytes / 8 + 1;
}

// Load error of an unknown name: fatal for the process unless a game
// change is pending, when the game ends and loading goes on.
void unknownName(const char* format, const char* name) {
  char text[1024];
  std::snprintf(text, sizeof text, format, name);
  Error_Show(text, true);
  if (g_ErrorSettings.gameChangePending) {
    g_ErrorServices.endGame();
  } else {
    g_ErrorServices.exitProcess(1);
  }
}

// Writes `id` into every occurrence of a chain. `distanceOf` gives the step
// to the next occurrence from the operand word before patching; `patched`
// the new operand word.
template <typename DistanceFn, typename PatchFn>
bool patchChain(const char* chunk, const char* name, uint32_t first, uint32_t count, DistanceFn distanceOf,
                PatchFn patched, std::vector<uint32_t>* sites = nullptr) {
  if (count == 0) return true;
  if (count > chainLimit()) {
    g_OutputConsole->Output("Game data: chunk %s: %s has %u occurrences, more than the code can hold\n", chunk,
                            name, count);
    return false;
  }
  uint8_t* image = const_cast<uint8_t*>(g_CodeGame.image);
  int64_t site = first;
  for (uint32_t i = 0; i < count; ++i) {
    if (site < 0 || site > 0xFFFFFFFFll || !siteOk(uint32_t(site))) {
      g_OutputConsole->Output(
          "Game data: chunk %s: occurrence %u of %s at offset %lld lies outside the bytecode\n", chunk, i + 1,
          name, static_cast<long long>(site));
      return false;
    }
    uint8_t* operand = image + site + 4;
    uint32_t old = readU32(operand);
    int64_t distance = distanceOf(old);
    writeU32(operand, patched(old));
    if (sites != nullptr) {
      sites->push_back(uint32_t(site) + 4);
      s_boundSitesSorted = false;
    }
    if (i + 1 < count) {
      if (distance == 0) {
        g_OutputConsole->Output(
            "Game data: chunk %s: the chain of %s ends after %u of its %u occurrences\n", chunk, name, i + 1,
            count);
        return false;
      }
      site += distance;
    }
  }
  return true;
}

bool readFunctionRecord(const uint8_t* r, const char* chunk) {
  uint32_t nameOffset = readU32(r);
  uint32_t occurrences = readU32(r + 4);
  uint32_t first = readU32(r + 8);
  const char* name = Code_ImageText(nameOffset);
  if (nameOffset != 0 && name == nullptr) {
    return fail(chunk, "function name offset %u lies outside the file (%u bytes)", nameOffset,
                g_CodeGame.imageSize);
  }
  if (name == nullptr) name = "";
  int id = -1;
  if (!Function_Find(name, &id)) {
    unknownName("Error on load\nUnable to find function %s\n", name);
    id = -1;
  }
  return patchChain(chunk, name, first, occurrences, [](uint32_t old) { return int64_t(old); },
                    [id](uint32_t) { return uint32_t(id); });
}

// Reads the code-locals lists that follow the function records.
bool readCodeLocals(const uint8_t* p, uint32_t left) {
  const char* chunk = "FUNC";
  if (left < 4) return fail(chunk, "the code-locals count is missing (%u bytes left)", left);
  uint32_t lists = readU32(p);
  p += 4;
  left -= 4;
  for (uint32_t i = 0; i < lists; ++i) {
    if (left < 8) return fail(chunk, "code-locals list %u of %u runs past the chunk end", i, lists);
    uint32_t count = readU32(p);
    uint32_t codeNameOffset = readU32(p + 4);
    p += 8;
    left -= 8;
    if (uint64_t(count) * 8 > left) return fail(chunk, "code-locals list %u counts %u locals past the chunk end", i, count);
    const char* codeName = Code_ImageText(codeNameOffset);
    if (codeNameOffset != 0 && codeName == nullptr) {
      return fail(chunk, "code-locals list %u names offset %u outside the file", i, codeNameOffset);
    }
    CodeLocals l{String_Duplicate(codeName), int32_t(count), nullptr};
    if (count > 0) {
      l.names = static_cast<char**>(MemAlloc(count * uint32_t(sizeof(char*)), __FILE__, __LINE__, true));
    }
    s_locals.push_back(l);
    for (uint32_t j = 0; j < count; ++j) {
      uint32_t nameOffset = readU32(p + 4);  // the local index at p is not kept: the position is the slot
      const char* name = Code_ImageText(nameOffset);
      if (nameOffset != 0 && name == nullptr) {
        return fail(chunk, "local %u of code-locals list %u names an offset outside the file", j, i);
      }
      s_locals.back().names[j] = String_Duplicate(name);
      p += 8;
      left -= 8;
    }
  }
  return true;
}

// Variable record binding shared by both forms.
bool bindVariable(const char* chunk, const char* name, int32_t id, uint32_t occurrences, uint32_t first) {
  const bool newForm = g_CodeGame.newForm;
  auto distanceOf = [newForm](uint32_t old) -> int64_t {
    if (newForm) return int64_t(int32_t(old << 4) >> 4);  // low 28 bits, signed
    return int64_t(int32_t(old << 3) >> 3);               // low 29 bits, signed
  };
  auto patched = [id](uint32_t old) { return (old & 0xF0000000u) | (uint32_t(id) & 0x0FFFFFFFu); };
  return patchChain(chunk, name, first, occurrences, distanceOf, patched, &s_boundVariableSites);
}

const char* recordName(uint32_t nameOffset, const char* chunk, bool* ok) {
  const char* name = Code_ImageText(nameOffset);
  *ok = !(nameOffset != 0 && name == nullptr);
  if (!*ok) fail(chunk, "variable name offset %u lies outside the file (%u bytes)", nameOffset, g_CodeGame.imageSize);
  return name ? name : "";
}

}  // namespace

void Code_ResetGame() {
  freeLocals();
  s_boundVariableSites.clear();
  s_blocks.clear();
  CodeGameState fresh;
  fresh.newForm = g_CodeGame.newForm;
  g_CodeGame = fresh;
}

bool Code_IsBoundVariableOperand(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (g_CodeGame.image == nullptr || b < g_CodeGame.image || b >= g_CodeGame.image + g_CodeGame.imageSize) return false;
  if (!s_boundSitesSorted) {
    std::sort(s_boundVariableSites.begin(), s_boundVariableSites.end());
    s_boundSitesSorted = true;
  }
  return std::binary_search(s_boundVariableSites.begin(), s_boundVariableSites.end(), uint32_t(b - g_CodeGame.image));
}

bool Code_IsBytecodeWord(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (!g_CodeGame.hasCode || b < g_CodeGame.image || b >= g_CodeGame.image + g_CodeGame.imageSize) return false;
  uint32_t at = uint32_t(b - g_CodeGame.image);
  auto it = std::upper_bound(s_blocks.begin(), s_blocks.end(), at,
                             [](uint32_t s, const Range& r) { return s < r.start; });
  if (it == s_blocks.begin()) return false;
  --it;
  return uint64_t(at) + 4 <= it->end;
}

int32_t CodeLocals_Count() { return int32_t(s_locals.size()); }
const CodeLocals* CodeLocals_At(int32_t index) {
  return index >= 0 && size_t(index) < s_locals.size() ? &s_locals[size_t(index)] : nullptr;
}
const CodeLocals* CodeLocals_Find(const char* codeName) {
  if (codeName == nullptr) return nullptr;
  for (const CodeLocals& l : s_locals) {
    if (l.codeName && std::strcmp(l.codeName, codeName) == 0) return &l;
  }
  return nullptr;
}

namespace {
// Old form: every record's bytecode translated in place, once per block even
// when two records name the same one.
void translateOldForm() {
  std::vector<const uint8_t*> done;
  for (uint32_t i = 0; i < g_CodeGame.codeCount; ++i) {
    CodeRecordInfo info;
    if (!Code_ReadRecord(int32_t(i), &info)) continue;  // the table check refused such a file
    if (std::find(done.begin(), done.end(), info.bytecode) != done.end()) continue;
    done.push_back(info.bytecode);
    for (uint32_t pc = 0; uint64_t(pc) + 4 <= info.length;) {
      uint32_t word = readU32(info.bytecode + pc);
      uint32_t size = 4 + ((word & 0x40000000u) ? VM_OperandSize((word >> 16) & 0xF) : 0);
      writeU32(info.bytecode + pc, Code_TranslateOldWord(word));
      pc += size;
    }
  }
}

}  // namespace

bool CODE_SetTable(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  const char* chunk = "CODE";
  if (!payloadInImage(payload, length, image, imageSize)) return fail(chunk, "the payload lies outside the file");
  if (length < 4) return fail(chunk, "%u bytes, too short for the record count", length);
  uint32_t count = readU32(payload);
  if (uint64_t(count) * 4 + 4 > length) return fail(chunk, "counts %u records, only %u bytes hold offsets", count, length - 4);
  g_CodeGame.image = image;
  g_CodeGame.imageSize = imageSize;
  g_CodeGame.codeTable = payload + 4;
  g_CodeGame.codeCount = count;
  g_CodeGame.codeStart = uint32_t(payload - image);
  g_CodeGame.codeEnd = g_CodeGame.codeStart + length;
  g_CodeGame.hasCode = true;
  s_blocks.clear();
  for (uint32_t i = 0; i < count; ++i) {
    CodeRecordInfo info;
    if (!Code_ReadRecord(int32_t(i), &info)) {
      g_CodeGame.hasCode = false;
      s_blocks.clear();
      return fail(chunk, "code record %u (at offset %u) does not fit the chunk", i, readU32(payload + 4 + 4 * i));
    }
    uint32_t start = uint32_t(info.bytecode - image);
    if (info.length > 0) s_blocks.push_back(Range{start, start + info.length});
  }
  std::sort(s_blocks.begin(), s_blocks.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> merged;
  for (const Range& r : s_blocks) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  s_blocks.swap(merged);
  return true;
}

uint32_t Code_TranslateOldWord(uint32_t word) {
  static const uint8_t kNewLowBits[32] = {0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                          0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15,
                                          0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F};
  uint32_t op = word >> 24;
  uint32_t low = kNewLowBits[op & 0x1F];
  uint32_t translated = (word & 0x00FFFFFFu) | (((op & 0xE0u) | low) << 24);
  // The six old comparison opcodes 0x11-0x16 become set with kinds 1-6.
  if (low == 0x15) translated = (translated & 0xFFFF00FFu) | (((op - 16) & 0xFFu) << 8);
  return translated;
}

bool CODE_Translate(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  if (!g_CodeGame.hasCode || g_CodeGame.codeTable != payload + 4 || g_CodeGame.image != image) {
    if (!CODE_SetTable(payload, length, image, imageSize)) return false;
  }
  if (!g_CodeGame.newForm) translateOldForm();
  // Every entry's code is proved once here; the interpreter then relies on
  // what the proof shows (stack depth, entry kinds, branch targets).
  for (uint32_t i = 0; i < g_CodeGame.codeCount; ++i) {
    char text[256];
    if (!Code_VerifyRecord(int32_t(i), text, sizeof text)) return fail("CODE", "%s", text);
  }
  return true;
}

bool FUNC_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  const char* chunk = "FUNC";
  if (!payloadInImage(payload, length, image, imageSize)) return fail(chunk, "the payload lies outside the file");
  g_CodeGame.image = image;
  g_CodeGame.imageSize = imageSize;
  if (!g_CodeGame.newForm) {
    // Old form: 12-byte records until the length is used up (a shorter tail is not a record).
    for (uint32_t at = 0; uint64_t(at) + 12 <= length; at += 12) {
      if (!readFunctionRecord(payload + at, chunk)) return false;
    }
    return true;
  }
  if (length < 4) return fail(chunk, "%u bytes, too short for the function count", length);
  uint32_t count = readU32(payload);
  if (uint64_t(count) * 12 + 4 > length) return fail(chunk, "counts %u functions, only %u bytes hold records", count, length - 4);
  for (uint32_t i = 0; i < count; ++i) {
    if (!readFunctionRecord(payload + 4 + 12 * i, chunk)) return false;
  }
  freeLocals();
  uint32_t at = 4 + 12 * count;
  return readCodeLocals(payload + at, length - at);
}

bool VARI_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  const char* chunk = "VARI";
  if (!payloadInImage(payload, length, image, imageSize)) return fail(chunk, "the payload lies outside the file");
  g_CodeGame.image = image;
  g_CodeGame.imageSize = imageSize;
  bool ok = true;
  if (!g_CodeGame.newForm) {
    for (uint32_t at = 0; uint64_t(at) + 12 <= length; at += 12) {
      const uint8_t* r = payload + at;
      const char* name = recordName(readU32(r), chunk, &ok);
      if (!ok) return false;
      int32_t id = g_VariableBinding.idForName ? g_VariableBinding.idForName(name) : -1;
      if (id < 0) unknownName("Error on load\nUnable to find variable %s\n", name);
      if (!bindVariable(chunk, name, id, readU32(r + 4), readU32(r + 8))) return false;
    }
    return true;
  }
  if (length < 12) return fail(chunk, "%u bytes, too short for the header", length);
  int32_t globals = int32_t(readU32(payload));
  int32_t instances = int32_t(readU32(payload + 4));
  int32_t locals = int32_t(readU32(payload + 8));
  if (instances == 0) instances = 2;
  if (globals < 0 || instances < 0 || locals < 0) {
    return fail(chunk, "negative variable counts (globals %u, instances %u)", uint32_t(globals), uint32_t(instances));
  }
  // Every global and every local of an entry has a record, so no count may
  // pass the records the chunk holds (the instance count also covers the two
  // a file without instance variables gets): a larger one would size slot
  // arrays from a number the file cannot back.
  const uint32_t records = (length - 12) / 20;
  if (uint32_t(globals) > records || uint32_t(locals) > records || uint32_t(instances) > records + 2) {
    return fail(chunk, "counts %d globals, %d instance and %d local variables, more than its %u records", globals,
                instances, locals, records);
  }
  if (g_VariableBinding.init) g_VariableBinding.init(globals, instances, locals);
  g_CodeGame.largestLocals = locals;
  g_InstanceVariableCount = instances;
  g_StartupConsole->Output("got %d global variables\n", globals);
  g_StartupConsole->Output("got %d instance variables\n", instances);
  g_StartupConsole->Output("got %d local variables\n", locals);
  if (g_VariableBinding.bind) g_VariableBinding.bind("arguments", -1, VARIABLE_ARGUMENTS_INDEX);
  for (uint32_t at = 12; uint64_t(at) + 20 <= length; at += 20) {
    const uint8_t* r = payload + at;
    const char* name = recordName(readU32(r), chunk, &ok);
    if (!ok) return false;
    int32_t kind = int32_t(readU32(r + 4));
    int32_t index = int32_t(readU32(r + 8));
    if (index == -6) {
      if (std::strcmp(name, "arguments") == 0) {
        kind = -1;
        index = VARIABLE_ARGUMENTS_INDEX;
      } else {
        kind = -6;
      }
    }
    int32_t id = g_VariableBinding.bind ? g_VariableBinding.bind(name, kind, index) : -1;
    if (id < 0) Error_Runtime("Error on load\nUnable to find variable %s\n", name);
    if (!bindVariable(chunk, name, id, readU32(r + 12), readU32(r + 16))) return false;
  }
  return true;
}
