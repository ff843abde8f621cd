// Services between code entries and their callers: the table of code
// entries made for rooms and instances, the one routine that runs a code
// entry, the conversion of a typed stack slot into a value, the list that
// gathers the instances of a with-statement, and the debugger's data watches.
#pragma once
#include <cstdint>

class CCode;
struct CInstance;
struct QBObjectBase;
struct RValue;

// The interpreter's entry (installed by the interpreter): runs a code entry
// for self and other with the result slot, locals object, arguments, bound
// object and the caller's pass-on word.
using VMExecuteFn = void (*)(CCode* code, CInstance* self, CInstance* other, RValue* result, QBObjectBase* locals,
                             int argc, RValue* args, QBObjectBase* bound, int passOn);
extern VMExecuteFn g_VMExecuteCode;

// Profiler entry and exit of a code entry (kind 1 with its index); installed
// by the profiler, called only while g_ProfilerActive is set.
struct CodeProfilerHooks {
  void (*push)(int kind, int id);
  void (*pop)();
};
extern CodeProfilerHooks g_CodeProfiler;
extern bool g_ProfilerActive;

// Cleared by -oldexec: Code_Execute then runs nothing.
extern bool g_CodeExecuteEnabled;

// The code entry table.
int32_t Code_AddEntry(int32_t codeIndex, int argument);
CCode* Code_Get(int32_t tableIndex);
int32_t Code_EntryCount();
void Code_FreeEntries();

// Runs a code entry; always reports success.
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int passOn);

// Operand types of interpreter stack slots.
enum VMSlotType : int {
  VM_SLOT_DOUBLE = 0,
  VM_SLOT_FLOAT = 1,
  VM_SLOT_INT32 = 2,
  VM_SLOT_INT64 = 3,
  VM_SLOT_BOOL = 4,
  VM_SLOT_VARIABLE = 5,
  VM_SLOT_STRING = 6,
  VM_SLOT_NONE = 9,
};
// Sets value from a typed slot; returns the pointer past the slot.
const uint8_t* VM_SlotToValue(RValue* value, int type, const uint8_t* slot);

// The with-gather list: one circular list with a sentinel. Every instance
// embeds a node whose owner is the instance.
struct WithListNode {
  WithListNode* next = nullptr;
  WithListNode* prev = nullptr;
  void* list = nullptr;  // the list the node is in, null when in none
  CInstance* owner = nullptr;
};
void WithList_Append(WithListNode* node);
// Moves the node to the tail; true when it was already in the list.
bool WithList_AppendIfNew(WithListNode* node);
// Writes every listed owner from head to tail into array and empties the
// list; returns the end of what was written.
CInstance** WithList_Drain(CInstance** array);
int32_t WithList_Count();
// Takes a node out of the list (an instance that is destroyed).
void WithList_Remove(WithListNode* node);

// Data watches: 256 entries of watched bytecode words.
struct DataWatchEntry {
  uint32_t savedWord;
  uintptr_t address;  // of the word; DATA_WATCH_FREE when the entry is free
  uint32_t wordA, wordB;
};
constexpr uintptr_t DATA_WATCH_FREE = ~uintptr_t(0);
constexpr int DATA_WATCH_COUNT = 256;
constexpr uint32_t DATA_WATCH_TRAP = 0xFFFF0000u;

void DataWatch_Clear();
// Addresses that are not a word of the game's bytecode are refused: the
// address comes from the debugger link and the watch writes there.
void VM_DataWatchAdd(uintptr_t address, uint32_t wordA, uint32_t wordB);
DataWatchEntry* DataWatch_Find(uintptr_t address);
void DataWatch_ArmAll();
// Entries in use (the interpreter reads live words only while there are
// any), and entry `index` (0..DATA_WATCH_COUNT-1).
int32_t DataWatch_ArmedCount();
const DataWatchEntry* DataWatch_At(int index);
// Writes the saved word of every used entry back, from the last to the first.
void DataWatch_RestoreAll();
// The entry watching address becomes free; the word itself is not touched.
void VM_DataWatchRemove(uintptr_t address);

// Position of the first NUL within the first n bytes, n when there is none.
uint32_t Text_BoundedLength(const char* bytes, uint32_t n);
