// The variable name tables: global and instance names by slot, the instance
// name map, the old form's shared list, and the lookups built on them; the
// slot helpers every variable access uses.
#include "vm/variables.h"

#include <cstring>
#include <vector>

#include "base/hash_map.h"
#include "base/mem_alloc.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"

ScriptVariableAccess g_ScriptVariableAccess = {};

namespace {

constexpr const char* kUnknownVariable = "<unknown variable>";
// Name arrays grow to a slot a VARI record names only up to here; a record
// naming a slot beyond keeps its id, its name is just not kept by slot.
constexpr int32_t kMaxNamedSlots = 1 << 20;
// Ids keep to the 28 bits of the operand; 0x0FFFFFFF is what a failed
// binding leaves there, so it is never handed out.
constexpr int64_t kMaxUserId = 0x0FFFFFFE;

struct NameTables {
  std::vector<char*> globals;    // by global slot
  int32_t globalsBound = 0;
  std::vector<char*> instances;  // by instance slot
  int32_t instancesBound = 0;
  // Name -> instance slot, for every instance or property name; keys are
  // copies kept in `keys`.
  NameMap<int32_t>* instanceMap = nullptr;
  NameMap<int32_t>* globalMap = nullptr;  // name -> global slot
  std::vector<char*> keys;
  // Slots handed out at run time continue from here.
  int32_t nextSlot = 0;
  // Names of the slots handed out at run time, by slot (borrowed from
  // `keys`), so that naming one needs no search of the map.
  std::vector<const char*> runtimeNames;
  std::vector<char*> shared;  // old form: id = 100000 + position
} s_names;

void freeAll(std::vector<char*>& list) {
  for (char* p : list) MemFree(p);
  list.clear();
}

const char* keyCopy(const char* name) {
  char* copy = String_Duplicate(name != nullptr ? name : "");
  s_names.keys.push_back(copy);
  return copy;
}

void ensureMaps() {
  if (s_names.instanceMap == nullptr) s_names.instanceMap = new NameMap<int32_t>(128);
  if (s_names.globalMap == nullptr) s_names.globalMap = new NameMap<int32_t>(128);
}

// Stores a copy of name at list[index], growing the list within the cap.
void storeName(std::vector<char*>& list, int32_t* bound, int32_t index, const char* name) {
  if (index < 0 || index >= kMaxNamedSlots) return;
  if (size_t(index) >= list.size()) list.resize(size_t(index) + 1, nullptr);
  MemFree(list[size_t(index)]);
  list[size_t(index)] = String_Duplicate(name != nullptr ? name : "");
  if (*bound < index + 1) *bound = index + 1;
}

void noteSlot(int32_t slot) {
  if (slot != VARIABLE_ARGUMENTS_INDEX && slot >= s_names.nextSlot && slot < kMaxUserId - VARIABLE_ID_BASE) {
    s_names.nextSlot = slot + 1;
  }
}

int32_t globalSlotOf(const char* name) {
  if (s_names.globalMap == nullptr || name == nullptr) return -1;
  const int32_t* found = s_names.globalMap->FindValue(name);
  return found != nullptr ? *found : -1;
}

int32_t addGlobal(const char* name) {
  ensureMaps();
  // A fresh slot past every slot the game named.
  const int32_t slot = int32_t(s_names.globals.size()) > s_names.globalsBound ? int32_t(s_names.globals.size())
                                                                              : s_names.globalsBound;
  storeName(s_names.globals, &s_names.globalsBound, slot, name);
  s_names.globalMap->Insert(keyCopy(name), slot);
  return slot;
}

// The instance name of a slot: the array entry, or the map key whose value
// is the slot, searched from the map's last entry backwards.
const char* instanceNameOf(int32_t slot) {
  if (slot >= 0 && size_t(slot) < s_names.instances.size() && s_names.instances[size_t(slot)] != nullptr) {
    return s_names.instances[size_t(slot)];
  }
  if (slot >= 0 && size_t(slot) < s_names.runtimeNames.size() && s_names.runtimeNames[size_t(slot)] != nullptr) {
    return s_names.runtimeNames[size_t(slot)];
  }
  if (s_names.instanceMap == nullptr) return kUnknownVariable;
  for (int i = int(s_names.instanceMap->Capacity()) - 1; i >= 0; --i) {
    const auto& entry = s_names.instanceMap->SlotAt(i);
    if (entry.hash != 0 && entry.value == slot) return entry.key;
  }
  return kUnknownVariable;
}

}  // namespace

void Variable_Init(int32_t globalCount, int32_t instanceCount, int32_t /*localCount*/) {
  Variable_FreeNames();
  if (globalCount < 0) globalCount = 0;
  if (instanceCount < 0) instanceCount = 0;
  s_names.globals.assign(size_t(globalCount < kMaxNamedSlots ? globalCount : kMaxNamedSlots), nullptr);
  s_names.instances.assign(size_t(instanceCount < kMaxNamedSlots ? instanceCount : kMaxNamedSlots), nullptr);
  s_names.nextSlot = instanceCount;
  ensureMaps();
}

int32_t Variable_Bind(const char* name, int32_t kind, int32_t index) {
  ensureMaps();
  if (name == nullptr) name = "";
  if (kind == DESIGNATOR_BUILTIN) {
    int32_t slot = globalSlotOf(name);
    if (slot >= 0 && g_ScriptObjectMode) return Variable_SlotForName(nullptr, name) + VARIABLE_ID_BASE;
    if (slot >= 0) return slot + VARIABLE_ID_BASE;
    if (const int32_t* found = s_names.instanceMap->FindValue(name)) {
      if (*found >= 0) return *found + VARIABLE_ID_BASE;
    }
    return BuiltinVariable_Find(name);
  }
  // A negative index would give an id below 100000, which names a built-in
  // row: refused like an unknown name.
  if (index < 0 || int64_t(index) + VARIABLE_ID_BASE > kMaxUserId) return -1;
  if (kind == DESIGNATOR_GLOBAL) {
    storeName(s_names.globals, &s_names.globalsBound, index, name);
    s_names.globalMap->Insert(keyCopy(name), index);
    // Script-object mode keys the global object by interned name, as the
    // scope chain reads it: the table index could be the id of another
    // property there (global.x would overwrite "NaN" or "Object").
    if (g_ScriptObjectMode) return Variable_SlotForName(nullptr, name) + VARIABLE_ID_BASE;
  } else if (kind == DESIGNATOR_SELF) {
    if (size_t(index) < s_names.instances.size()) storeName(s_names.instances, &s_names.instancesBound, index, name);
    s_names.instanceMap->Insert(keyCopy(name), index);
    noteSlot(index);
  }
  return index + VARIABLE_ID_BASE;
}

int32_t Variable_IdForName(const char* name) {
  if (name == nullptr) name = "";
  const int32_t row = BuiltinVariable_Find(name);
  if (row >= 0) return row;
  for (size_t i = 0; i < s_names.shared.size(); ++i) {
    if (std::strcmp(s_names.shared[i], name) == 0) return VARIABLE_ID_BASE + int32_t(i);
  }
  if (int64_t(s_names.shared.size()) + VARIABLE_ID_BASE > kMaxUserId) return -1;
  s_names.shared.push_back(String_Duplicate(name));
  return VARIABLE_ID_BASE + int32_t(s_names.shared.size() - 1);
}

int32_t Variable_FindSlot(QBObjectBase* object, const char* name) {
  if (name == nullptr) return -1;
  if (object != nullptr && object == g_pGlobal && !g_ScriptObjectMode) return globalSlotOf(name);
  if (s_names.instanceMap == nullptr) return -1;
  const int32_t* found = s_names.instanceMap->FindValue(name);
  return found != nullptr && *found >= 0 ? *found : -1;
}

int32_t Variable_SlotForName(QBObjectBase* object, const char* name) {
  if (name == nullptr) name = "";
  const int32_t slot = Variable_FindSlot(object, name);
  if (slot >= 0) return slot;
  ensureMaps();
  if (object != nullptr && object == g_pGlobal && !g_ScriptObjectMode) return addGlobal(name);
  const int32_t added = s_names.nextSlot++;
  const char* key = keyCopy(name);
  s_names.instanceMap->Insert(key, added);
  if (size_t(added) >= s_names.runtimeNames.size()) s_names.runtimeNames.resize(size_t(added) + 1, nullptr);
  s_names.runtimeNames[size_t(added)] = key;
  return added;
}

int32_t Variable_FindInstanceVar(const char* name) {
  if (s_names.instanceMap == nullptr || name == nullptr) return -1;
  const int32_t* found = s_names.instanceMap->FindValue(name);
  return found != nullptr ? *found : -1;
}

int32_t Variable_FindByName(const char* name, int32_t scope) {
  if (name == nullptr) return -1;
  const int32_t row = BuiltinVariable_Find(name);
  if (row >= 0) return row;
  if (scope == 1 || scope == 3) {
    const int32_t slot = Variable_FindInstanceVar(name);
    if (slot >= 0) return slot + VARIABLE_ID_BASE;
  }
  if (scope == 0 || scope == 3) {
    // Script-object mode keys the global object by interned name, as the
    // code's own global references were bound (Variable_Bind).
    const int32_t slot = g_ScriptObjectMode ? (globalSlotOf(name) >= 0 ? Variable_FindSlot(nullptr, name) : -1)
                                            : globalSlotOf(name);
    if (slot >= 0) return slot + VARIABLE_ID_BASE;
  }
  if ((scope == 2 || scope == 3) && VM_CurrentFrame != nullptr) {
    if (const CodeLocals* locals = CodeLocals_Find(VM_FrameName(VM_CurrentFrame))) {
      for (int32_t i = 0; i < locals->count; ++i) {
        if (locals->names[i] != nullptr && std::strcmp(locals->names[i], name) == 0) return i + VARIABLE_ID_BASE;
      }
    }
  }
  return -1;
}

const char* Variable_GetName(const char* codeName, int32_t designator, int32_t id) {
  if (id < VARIABLE_ID_BASE) return BuiltinVariable_GetName(id);
  const int32_t slot = id - VARIABLE_ID_BASE;
  if (!g_CodeGame.newForm) {
    return size_t(slot) < s_names.shared.size() ? s_names.shared[size_t(slot)] : kUnknownVariable;
  }
  switch (designator) {
    case DESIGNATOR_GLOBAL:
      if (size_t(slot) < s_names.globals.size() && s_names.globals[size_t(slot)] != nullptr) {
        return s_names.globals[size_t(slot)];
      }
      return kUnknownVariable;
    case DESIGNATOR_LOCAL:
    case DESIGNATOR_LOCAL_CHAIN: {
      const CodeLocals* locals = CodeLocals_Find(codeName);
      if (locals != nullptr && slot < locals->count && locals->names[slot] != nullptr) return locals->names[slot];
      return kUnknownVariable;
    }
    case DESIGNATOR_SELF:
    case DESIGNATOR_OBJECT_PROPERTY:
    case DESIGNATOR_SCOPE_CHAIN:
      return instanceNameOf(slot);
    default:
      return designator >= DESIGNATOR_INSTANCE_BASE ? instanceNameOf(slot) : kUnknownVariable;
  }
}

void Variable_FreeNames() {
  freeAll(s_names.globals);
  freeAll(s_names.instances);
  freeAll(s_names.shared);
  delete s_names.instanceMap;
  delete s_names.globalMap;
  s_names.instanceMap = nullptr;
  s_names.globalMap = nullptr;
  freeAll(s_names.keys);
  s_names.runtimeNames.clear();
  s_names.globalsBound = 0;
  s_names.instancesBound = 0;
  s_names.nextSlot = 0;
}

int32_t Variable_GlobalNameCount() { return s_names.globalsBound; }

int32_t Variable_GlobalNameSlots() { return int32_t(s_names.globals.size()); }
const char* Variable_GlobalNameAt(int32_t slot) {
  return slot >= 0 && size_t(slot) < s_names.globals.size() ? s_names.globals[size_t(slot)] : nullptr;
}
int32_t Variable_InstanceNameSlots() { return int32_t(s_names.instances.size()); }
const char* Variable_InstanceNameAt(int32_t slot) {
  return slot >= 0 && size_t(slot) < s_names.instances.size() ? s_names.instances[size_t(slot)] : nullptr;
}

int32_t Variable_GlobalObjectSlot(int32_t tableSlot) {
  const char* name = Variable_GlobalNameAt(tableSlot);
  if (name == nullptr) return -1;
  return g_ScriptObjectMode ? Variable_FindSlot(nullptr, name) : tableSlot;
}

const char* Variable_GlobalObjectSlotName(int32_t slot) {
  if (!g_ScriptObjectMode) return Variable_GlobalNameAt(slot);
  if (slot < 0) return nullptr;
  const char* name = instanceNameOf(slot);
  return name != kUnknownVariable ? name : nullptr;
}

RValue* Variable_SlotValue(QBObjectBase* object, int32_t slot) {
  if (object == nullptr || slot < 0) return nullptr;
  if (object->m_slots != nullptr && slot < object->m_slotCount) return &object->m_slots[slot];
  return ObjectBase_GetSlot(object, slot);
}

RValue* Variable_ProbeMapValue(QBObjectBase* object, int32_t slot) {
  if (object->m_properties == nullptr) return nullptr;
  RValue** node = object->m_properties->FindValue(slot);
  return node != nullptr ? *node : nullptr;
}

QBObjectBase* Variable_NextScope(QBObjectBase* scope) {
  return g_ScriptVariableAccess.nextScope != nullptr ? g_ScriptVariableAccess.nextScope(scope) : nullptr;
}
