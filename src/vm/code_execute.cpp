/*
 * Keeps code entries in a growable pointer table and runs one by its kind: through a native
 * handler, through the interpreter hook, or by assigning a stored constant to the result. Typed
 * stack slots are turned into values separately, with the advanced slot pointer handed back so
 * that calls can be chained. The with-gather list is intrusive: nodes are linked, moved and
 * drained without allocating. Data watches work in stages: adding one saves the bytecode word,
 * arming overwrites it with the trap, and restoring writes the saved word back.
 */
#include "vm/code_execute.h"

#include <cstring>

#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/rvalue.h"

VMExecuteFn g_VMExecuteCode = nullptr;
CodeProfilerHooks g_CodeProfiler = {};
bool g_ProfilerActive = false;
bool g_CodeExecuteEnabled = true;

namespace {

CCode** s_entries = nullptr;
int32_t s_entryCount = 0;
int32_t s_entryCapacity = 0;

// The sentinel starts linked to itself, which is what an empty list looks like, so linking and
// unlinking need no null checks.
WithListNode s_withList = {&s_withList, &s_withList, &s_withList, nullptr};

DataWatchEntry s_watches[DATA_WATCH_COUNT] = {};
int32_t s_watchesInUse = 0;
bool s_watchesCleared = false;

// The node must be in the list, since both neighbours are dereferenced. Clearing the list field is
// what marks it as out.
void unlink(WithListNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node->prev = nullptr;
  node->list = nullptr;
}

void linkAtTail(WithListNode* node) {
  node->prev = s_withList.prev;
  node->next = &s_withList;
  s_withList.prev->next = node;
  s_withList.prev = node;
  node->list = &s_withList;
}

// Static initialisation leaves every address 0, which is not DATA_WATCH_FREE, so an uncleared
// table would look full of watches on address 0.
void ensureWatchesCleared() {
  if (!s_watchesCleared) DataWatch_Clear();
}

}  // namespace

int32_t Code_AddEntry(int32_t codeIndex, int argument) {
  if (s_entryCount >= s_entryCapacity) {
    // Grows by about half, rounded up: 5 gives 16 / 2 = 8. A capacity of 0 stays 0, so the first
    // allocation takes the game's code count instead.
    int32_t grown = (s_entryCapacity * 3 + 1) / 2;
    if (grown == 0) grown = int32_t(g_CodeGame.codeCount);
    if (grown <= s_entryCount) return 0;
    s_entries = static_cast<CCode**>(QB_REALLOC(s_entries, uint32_t(grown) * uint32_t(sizeof(CCode*))));
    s_entryCapacity = grown;
  }
  CCode* code = nullptr;
  if (g_CodeGame.hasCode && codeIndex != -1) code = new CCode(codeIndex, argument == 1);
  // A null entry still takes a slot, so later indexes do not shift; Code_Get then returns null for
  // it and Code_Execute skips it.
  s_entries[s_entryCount] = code;
  return s_entryCount++;
}

CCode* Code_Get(int32_t tableIndex) {
  return tableIndex >= 0 && tableIndex < s_entryCount ? s_entries[tableIndex] : nullptr;
}

int32_t Code_EntryCount() { return s_entryCount; }

void Code_FreeEntries() {
  for (int32_t i = 0; i < s_entryCount; ++i) delete s_entries[i];
  MemFree(s_entries);
  s_entries = nullptr;
  s_entryCount = s_entryCapacity = 0;
}

bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int passOn) {
  if (!g_CodeExecuteEnabled || code == nullptr) return true;
  // Cleared only once an entry is really going to be handled; the early return above leaves the
  // flag as it was.
  g_ErrorState.runtimeError = false;
  switch (code->m_kind) {
    case CODE_KIND_BYTECODE:
    case CODE_KIND_BYTECODE_SECOND:
      if (code->m_nativeHandler != nullptr) {
        code->m_nativeHandler(self, other);
      } else if (code->m_code != nullptr && code->m_code->m_size > 0 && g_VMExecuteCode != nullptr) {
        // Decided once before the run, so a change of g_ProfilerActive during the code cannot
        // unbalance push and pop.
        const bool profiled = g_ProfilerActive && g_CodeProfiler.push != nullptr;
        if (profiled) g_CodeProfiler.push(1, code->m_index);
        g_VMExecuteCode(code, self, other, result, nullptr, 0, nullptr, nullptr, passOn);
        if (profiled && g_CodeProfiler.pop != nullptr) g_CodeProfiler.pop();
      }
      break;
    case CODE_KIND_CONSTANT:
      if (result != nullptr) RValue_Assign(result, &code->m_constant);
      break;
    default:
      break;
  }
  return true;
}

const uint8_t* VM_SlotToValue(RValue* value, int type, const uint8_t* slot) {
  switch (type) {
    case VM_SLOT_DOUBLE: {
      double d;
      std::memcpy(&d, slot, 8);
      value->val = d;
      value->kind = VALUE_REAL;
      return slot + 8;
    }
    case VM_SLOT_FLOAT: {
      float f;
      std::memcpy(&f, slot, 4);
      value->val = double(f);
      value->kind = VALUE_REAL;
      return slot + 4;
    }
    case VM_SLOT_INT32:
    case VM_SLOT_BOOL: {
      int32_t i;
      std::memcpy(&i, slot, 4);
      value->val = double(i);
      value->kind = type == VM_SLOT_BOOL ? VALUE_BOOL : VALUE_REAL;
      return slot + 4;
    }
    case VM_SLOT_INT64: {
      int64_t l;
      std::memcpy(&l, slot, 8);
      // Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes
      // 9007199254740992.
      value->val = double(l);
      value->kind = VALUE_REAL;
      return slot + 8;
    }
    case VM_SLOT_VARIABLE:
      // A bitwise copy that adds no reference to whatever the slot's value holds.
      std::memcpy(value, slot, sizeof(RValue));
      return slot + sizeof(RValue);
    case VM_SLOT_STRING: {
      RefString* s;
      std::memcpy(&s, slot, sizeof s);
      value->v64 = 0;
      value->pRefString = s;  // no reference added: the slot's is handed over
      value->kind = VALUE_STRING;
      return slot + sizeof s;
    }
    case VM_SLOT_NONE:
      value->v64 = 0;
      value->kind = VALUE_UNDEFINED;
      return slot;
    default:
      // An unknown type leaves both the value and the slot pointer unchanged.
      return slot;
  }
}

void WithList_Append(WithListNode* node) {
  // A listed node must leave its old place first, or its former neighbours would still point at
  // it.
  if (node->list == &s_withList) unlink(node);
  linkAtTail(node);
}

bool WithList_AppendIfNew(WithListNode* node) {
  // Read before unlink, which clears the field.
  bool present = node->list == &s_withList;
  if (present) unlink(node);
  linkAtTail(node);
  return present;
}

// The array needs room for WithList_Count() pointers. Each pass takes the head again, because
// unlink clears the node's own links.
CInstance** WithList_Drain(CInstance** array) {
  while (s_withList.next != &s_withList) {
    WithListNode* node = s_withList.next;
    *array++ = node->owner;
    unlink(node);
  }
  return array;
}

int32_t WithList_Count() {
  int32_t n = 0;
  for (WithListNode* p = s_withList.next; p != &s_withList; p = p->next) ++n;
  return n;
}

void WithList_Remove(WithListNode* node) {
  if (node->list == &s_withList) unlink(node);
}

void DataWatch_Clear() {
  s_watchesCleared = true;
  s_watchesInUse = 0;
  for (DataWatchEntry& e : s_watches) e = DataWatchEntry{0, DATA_WATCH_FREE, 0, 0};
}

int32_t DataWatch_ArmedCount() { return s_watchesInUse; }

const DataWatchEntry* DataWatch_At(int index) {
  ensureWatchesCleared();
  return index >= 0 && index < DATA_WATCH_COUNT ? &s_watches[index] : nullptr;
}

void VM_DataWatchAdd(uintptr_t address, uint32_t wordA, uint32_t wordB) {
  ensureWatchesCleared();
  // Adding an address twice keeps the first entry with its words and saved word.
  if (DataWatch_Find(address) != nullptr) return;
  const void* word = reinterpret_cast<const void*>(address);
  if (!Code_IsBytecodeWord(word)) return;
  for (DataWatchEntry& e : s_watches) {
    if (e.address != DATA_WATCH_FREE) continue;
    e.address = address;
    e.wordA = wordA;
    e.wordB = wordB;
    std::memcpy(&e.savedWord, word, 4);
    ++s_watchesInUse;
    return;
  }
}

DataWatchEntry* DataWatch_Find(uintptr_t address) {
  ensureWatchesCleared();
  // Without this test the search would return the first free entry as a match.
  if (address == DATA_WATCH_FREE) return nullptr;
  for (DataWatchEntry& e : s_watches) {
    if (e.address == address) return &e;
  }
  return nullptr;
}

void DataWatch_ArmAll() {
  ensureWatchesCleared();
  for (const DataWatchEntry& e : s_watches) {
    if (e.address == DATA_WATCH_FREE) continue;
    std::memcpy(reinterpret_cast<void*>(e.address), &DATA_WATCH_TRAP, 4);
  }
}

void DataWatch_RestoreAll() {
  ensureWatchesCleared();
  for (int i = DATA_WATCH_COUNT - 1; i >= 0; --i) {
    const DataWatchEntry& e = s_watches[i];
    if (e.address == DATA_WATCH_FREE) continue;
    std::memcpy(reinterpret_cast<void*>(e.address), &e.savedWord, 4);
  }
}

// Once the entry is freed its saved word is gone, so DataWatch_RestoreAll can no longer put that
// word back.
void VM_DataWatchRemove(uintptr_t address) {
  DataWatchEntry* e = DataWatch_Find(address);
  if (e == nullptr) return;
  *e = DataWatchEntry{0, DATA_WATCH_FREE, 0, 0};
  // The loop takes its checked path while any watch is in use.
  --s_watchesInUse;
}

// Never reads past n bytes: "ab", NUL, "c" with n = 4 gives 2, and "abc" with n = 2 gives 2.
uint32_t Text_BoundedLength(const char* bytes, uint32_t n) {
  const void* nul = std::memchr(bytes, 0, n);
  return nul ? uint32_t(static_cast<const char*>(nul) - bytes) : n;
}
