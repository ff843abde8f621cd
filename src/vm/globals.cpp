// The global object's slots, the scope chain, the declared-globals flags and
// their saved form.
#include "vm/globals.h"

#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/gc.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_serialise.h"
#include "vm/variables.h"

// Null until Globals_CreateObject runs; meanwhile reads through Global_Get fail and writes through
// Global_Set are dropped.
QBObjectBase* g_pGlobal = nullptr;
// Where the Scope_ functions begin their walk, and where a variable that no scope holds yet is
// stored.
QBObjectBase* ScopeChainHead = nullptr;

namespace {

constexpr int32_t kDeclaredFlagsAtStart = 10000;
constexpr uint32_t kAttributesOfNewSlot = 7;  // enumerable, configurable, writable
constexpr uint32_t kConfigurable = 2;

// One byte per global slot. The count is the length in use and the capacity the size of the block,
// so the count can shrink without a reallocation.
uint8_t* s_declared = nullptr;
int32_t s_declaredCount = 0;
int32_t s_declaredCapacity = 0;

// Makes the flags n bytes long, all zero; the block only grows.
void sizeDeclared(int32_t n) {
  // Going from 10000 flags to 500 keeps the block and only lowers the count; a later 8000 fits
  // without reallocating.
  if (n > s_declaredCapacity) {
    s_declared = static_cast<uint8_t*>(MemRealloc(s_declared, uint32_t(n), __FILE__, __LINE__));
    s_declaredCapacity = n;
  }
  if (n > 0) std::memset(s_declared, 0, size_t(n));
  s_declaredCount = n;
}

// Stores into a slot keeping its attribute flags; 7 for a slot that was unset.
void storeKeepingFlags(QBObjectBase* object, int32_t slotIndex, int32_t arrayIndex, const RValue* value) {
  // The object is the current container during the write, so the collector's copy barrier knows
  // which record now holds a stored object.
  ContainerScope container(object);
  RValue* slot = Variable_SlotValue(object, slotIndex);
  if (slot == nullptr) return;
  // Flags and unset state are read before the write, which may change both.
  const uint32_t flags = slot->flags;
  const bool wasUnset = RValue_Kind(slot) == VALUE_UNSET;
  RValue_WriteElement(slot, value, arrayIndex);
  slot->flags = wasUnset ? kAttributesOfNewSlot : flags;
}

// One method per built-in function, made on its first read and kept for
// the run: a game that reads global.abs in a loop gets the same record each
// time instead of a new one per read.
std::vector<CScriptRef*> s_builtinMethods;

// An unset global named like a built-in function reads as a method bound to
// that function. Scripts and extension functions are not rows of the
// function table, so their names stay unset.
bool methodForName(const char* name, RValue* result) {
  int id = -1;
  if (name == nullptr || !Function_Find(name, &id)) return false;
  // script_execute read as a value is its row, called as any method is.
  if (id == FUNCTION_SCRIPT_EXECUTE) id = Function_FindRow(name);
  if (id < 0 || id >= Function_Count()) return false;
  BuiltinFunction handler = nullptr;
  const char* rowName = nullptr;
  int argCount = 0;
  Function_GetInfo(id, &rowName, &handler, &argCount);
  // Grows on demand: a first read of id 250 makes 251 entries, the new ones null.
  if (size_t(id) >= s_builtinMethods.size()) s_builtinMethods.resize(size_t(id) + 1, nullptr);
  CScriptRef*& method = s_builtinMethods[size_t(id)];
  // A cached method is replaced when its row now has another handler; otherwise the name would go
  // on calling the old function.
  if (method == nullptr || method->m_nativeHandler != handler) {
    RValue made;
    RValue_NewMethod(&made);
    method = static_cast<CScriptRef*>(made.pObj);
    method->m_nativeHandler = handler;
  }
  result->kind = VALUE_OBJECT;
  result->flags = 0;
  result->v64 = 0;
  result->pObj = method;
  return true;
}

}  // namespace

// Any earlier global object is freed first, and the scope chain starts again at the new one.
void Globals_CreateObject(uint32_t slotCount) {
  Globals_FreeObject();
  g_pGlobal = ObjectBase_Alloc(int32_t(slotCount), VALUE_UNSET, true);
  g_pGlobal->m_className = "Global";
  ScopeChainHead = g_pGlobal;
}

// Hands the cached methods to the collector as roots. Without this a method no script holds could
// be swept while the cache still points at it.
void Globals_CollectMethods(GCObjectList* roots) {
  for (CScriptRef* method : s_builtinMethods) {
    if (method != nullptr) GCObjectList_Push(roots, method);
  }
}

// Drops the pointers without freeing the records; the next read of a built-in name makes a new
// method.
void Globals_ForgetMethods() { s_builtinMethods.clear(); }

void Globals_FreeObject() {
  // Compared before the free, so the chain never starts at the freed global object; a head that is
  // some other object stays.
  if (ScopeChainHead == g_pGlobal) ScopeChainHead = nullptr;
  ObjectBase_Free(g_pGlobal);
  g_pGlobal = nullptr;
}

int32_t Globals_Count() { return g_pGlobal != nullptr ? g_pGlobal->m_slotCount : 0; }

// A missing slot still returns true, with an unset result. False means there is no global object,
// or that the element read failed and no built-in function has the name.
bool Global_Get(int32_t id, int32_t arrayIndex, RValue* result) {
  RValue_InitUnset(result);
  if (g_pGlobal == nullptr) return false;
  RValue* slot = Variable_FindSlotValue(g_pGlobal, id - VARIABLE_ID_BASE);
  bool ok = true;
  if (slot != nullptr) ok = RValue_ReadElement(result, slot, arrayIndex);
  // Script-object mode keys the global object by interned name (-11's ids).
  const char* name = Variable_GetName(nullptr, g_ScriptObjectMode ? -11 : -5, id);
  if (RValue_Kind(result) == VALUE_UNSET && methodForName(name, result)) return true;
  return ok;
}

void Global_Set(int32_t id, int32_t arrayIndex, const RValue* value) {
  if (g_pGlobal == nullptr) return;
  storeKeepingFlags(g_pGlobal, id - VARIABLE_ID_BASE, arrayIndex, value);
}

void Globals_InitDeclared() { sizeDeclared(kDeclaredFlagsAtStart); }

int Globals_IsDeclared(int32_t id) {
  // Widened to 64 bits so that an extreme id cannot overflow in the subtraction; ids outside the
  // flags count as undeclared.
  const int64_t slot = int64_t(id) - VARIABLE_ID_BASE;
  if (slot < 0 || slot >= s_declaredCount) return 0;
  return s_declared[slot];
}

void Globals_FreeDeclared() {
  MemFree(s_declared);
  s_declared = nullptr;
  s_declaredCount = 0;
  // The capacity must go back to 0 with the block, or sizeDeclared would take the null pointer for
  // a block that is large enough.
  s_declaredCapacity = 0;
}

int32_t Globals_DeclaredCount() { return s_declaredCount; }

// The first scope from the head whose value is set wins, so inner scopes hide outer ones. An unset
// slot does not end the walk, and the step limit ends it even if the chain loops.
bool Scope_GetVariable(int32_t id, int32_t arrayIndex, RValue* result) {
  RValue_InitUnset(result);
  const int32_t slotIndex = id - VARIABLE_ID_BASE;
  QBObjectBase* holder = nullptr;
  int32_t steps = 0;
  for (QBObjectBase* scope = ScopeChainHead; scope != nullptr && steps < VARIABLE_SCOPE_DEPTH_LIMIT;
       scope = Variable_NextScope(scope), ++steps) {
    RValue* slot = Variable_FindSlotValue(scope, slotIndex);
    if (slot == nullptr) continue;
    RValue_ReadElement(result, slot, arrayIndex);
    if (RValue_Kind(result) != VALUE_UNSET) {
      holder = scope;
      break;
    }
  }
  // An accessor is not the value itself: its getter runs with the scope that held it. The result
  // is cleared first, so it stays unset when no getter hook is installed.
  if (holder != nullptr && RValue_Kind(result) == VALUE_OBJECT && result->pObj != nullptr &&
      result->pObj->m_objectKind == OBJECT_KIND_ACCESSOR) {
    QBObjectBase* accessor = result->pObj;
    RValue_InitUnset(result);  // the object value held no reference of its own
    if (g_ScriptVariableAccess.callGetter != nullptr) g_ScriptVariableAccess.callGetter(holder, result, accessor);
  }
  // Built-in names come last, so a variable of the same name hides the function. A getter that
  // leaves the result unset also falls through to here.
  if (RValue_Kind(result) == VALUE_UNSET && methodForName(Variable_GetName(nullptr, -11, id), result)) return true;
  return holder != nullptr;
}

// Writes to the nearest scope where the variable is already set, otherwise to the head. A name set
// only on the global object is changed there; a name set nowhere is created in the head scope.
void Scope_SetVariable(int32_t id, int32_t arrayIndex, const RValue* value) {
  const int32_t slotIndex = id - VARIABLE_ID_BASE;
  QBObjectBase* target = ScopeChainHead;
  int32_t steps = 0;
  for (QBObjectBase* scope = ScopeChainHead; scope != nullptr && steps < VARIABLE_SCOPE_DEPTH_LIMIT;
       scope = Variable_NextScope(scope), ++steps) {
    RValue* slot = Variable_FindSlotValue(scope, slotIndex);
    if (slot != nullptr && RValue_Kind(slot) != VALUE_UNSET) {
      target = scope;
      break;
    }
  }
  if (target == nullptr) return;
  RValue* slot = Variable_FindSlotValue(target, slotIndex);
  // A slot holding an accessor passes the value to its setter and is not overwritten.
  if (slot != nullptr && RValue_Kind(slot) == VALUE_OBJECT && slot->pObj != nullptr &&
      slot->pObj->m_objectKind == OBJECT_KIND_ACCESSOR) {
    if (g_ScriptVariableAccess.callSetter != nullptr) g_ScriptVariableAccess.callSetter(target, value, slot->pObj);
    return;
  }
  storeKeepingFlags(target, slotIndex, arrayIndex, value);
}

// Returns false only when the nearest scope holding the variable has it marked non-configurable;
// deleting a name that no scope holds counts as success.
bool Scope_DeleteVariable(int32_t id, int32_t arrayIndex) {
  const int32_t slotIndex = id - VARIABLE_ID_BASE;
  int32_t steps = 0;
  for (QBObjectBase* scope = ScopeChainHead; scope != nullptr && steps < VARIABLE_SCOPE_DEPTH_LIMIT;
       scope = Variable_NextScope(scope), ++steps) {
    RValue* slot = Variable_FindSlotValue(scope, slotIndex);
    if (slot == nullptr) continue;
    RValue copy;
    RValue_InitUnset(&copy);
    // Reads the element itself, since a slot can exist while the element asked for is unset. The
    // copy is freed at once because only its kind matters.
    RValue_ReadElement(&copy, slot, arrayIndex);
    const bool held = RValue_Kind(&copy) != VALUE_UNSET;
    RValue_Free(&copy);
    if (!held) continue;
    // The flag belongs to the whole slot, so it covers every element. A new slot's 7 includes bit
    // 2 and can be deleted; a slot with 5 cannot.
    if ((slot->flags & kConfigurable) == 0) return false;
    RValue unset;
    RValue_InitUnset(&unset);
    ContainerScope container(scope);
    RValue_WriteElement(slot, &unset, arrayIndex);
    return true;
  }
  return true;
}

namespace {

void writeS32(IValueStream* stream, int32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);  // little-endian on this build
  stream->WriteBytes(b, 4);
}

bool readS32(IValueStream* stream, int32_t* v) {
  uint8_t b[4];
  if (!stream->ReadBytes(b, 4)) return false;
  std::memcpy(v, b, 4);
  return true;
}

}  // namespace

// Writes the slot count, the values, the flag count, then each flag as four bytes, so 3 flags take
// 16 bytes with their count. A value that fails makes the result false, but writing goes on to the
// end. Globals_Load reads the same order.
bool Globals_Save(IValueStream* stream) {
  const int32_t count = Globals_Count();
  writeS32(stream, count);
  bool whole = true;
  for (int32_t i = 0; i < count; ++i) {
    RValue* slot = Variable_FindSlotValue(g_pGlobal, i);
    RValue unset;
    RValue_InitUnset(&unset);
    if (!RValue_Serialise(slot != nullptr ? slot : &unset, stream)) whole = false;
  }
  writeS32(stream, s_declaredCount);
  for (int32_t i = 0; i < s_declaredCount; ++i) writeS32(stream, s_declared[i]);
  return whole;
}

bool Globals_Load(IValueStream* stream) {
  // Everything is read and checked before any global changes: the block
  // comes from a save file anyone can edit.
  int32_t count = 0;
  if (!readS32(stream, &count)) return false;
  // Values are stored by slot position without names, so a different count means they cannot be
  // matched to slots.
  if (count != Globals_Count()) {
    Error_Runtime("Save game format has changed");
    return false;
  }
  std::vector<RValue> values(static_cast<size_t>(count > 0 ? count : 0));
  auto releaseValues = [&values] {
    for (RValue& v : values) RValue_Free(&v);
  };
  // Every entry is initialised before the first read, so releaseValues can free the whole vector
  // even when reading stops halfway.
  for (RValue& v : values) RValue_InitUnset(&v);
  for (int32_t i = 0; i < count; ++i) {
    if (!RValue_Deserialise(&values[size_t(i)], stream)) {
      releaseValues();
      return false;
    }
  }
  int32_t flagCount = 0;
  // Checked before the vector is sized, so a bad count cannot cause a huge allocation. 5 flags
  // need 20 bytes left; the 64-bit product cannot wrap.
  if (!readS32(stream, &flagCount) || flagCount < 0 || uint64_t(flagCount) * 4 > stream->BytesLeft()) {
    releaseValues();
    return false;
  }
  std::vector<uint8_t> flags(static_cast<size_t>(flagCount));
  for (int32_t i = 0; i < flagCount; ++i) {
    int32_t field = 0;
    if (!readS32(stream, &field)) {
      releaseValues();
      return false;
    }
    // Reduces any stored number to a flag: 1 and 7 give 1, while 0 and -3 give 0.
    flags[size_t(i)] = double(field) > 0.5 ? 1 : 0;
  }

  {
    ContainerScope container(g_pGlobal);
    for (int32_t i = 0; i < count; ++i) {
      RValue* slot = Variable_SlotValue(g_pGlobal, i);
      // The slot's old value is released before the loaded one moves in, and the slot's attribute
      // flags are put back afterwards. The slots own the values from here on, so this path does
      // not call releaseValues.
      RValue_Free(slot);
      const uint32_t attributes = slot->flags;
      RValue_Move(slot, &values[size_t(i)]);
      slot->flags = attributes;
    }
  }
  if (flagCount == 0) {
    Globals_FreeDeclared();
  } else {
    // Sets the count to flagCount and makes the block large enough for the copy that follows.
    sizeDeclared(flagCount);
    std::memcpy(s_declared, flags.data(), flags.size());
  }
  return true;
}
