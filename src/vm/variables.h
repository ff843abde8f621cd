// Variable access of the interpreter: the name tables that give every
// variable name an id at load, the variable instructions (push.v, pushv,
// push.l, push.g, push.b, pop, popv and the fast local store), access by
// instance designator, and the checks of variable operands when code is
// prepared.
//
// A variable reference is the operand word of a variable instruction:
// bits 0-27 the id, 28 store without the configurable attribute, 29 the
// designator is the instruction's low 16 bits (else popped), 30 add 100000
// to the designator, 31 no array index (else popped).
#pragma once
#include <cstdint>

#include "base/hash_map.h"
#include "vm/object_base.h"
#include "vm/variable_binding.h"

struct CInstance;
struct QBObjectBase;
struct RValue;
struct VMFrame;

// Instance designators.
constexpr int32_t DESIGNATOR_SELF = -1;
constexpr int32_t DESIGNATOR_OTHER = -2;
constexpr int32_t DESIGNATOR_ALL = -3;
constexpr int32_t DESIGNATOR_NOONE = -4;
constexpr int32_t DESIGNATOR_GLOBAL = -5;
constexpr int32_t DESIGNATOR_BUILTIN = -6;
constexpr int32_t DESIGNATOR_LOCAL = -7;
constexpr int32_t DESIGNATOR_LOCAL_OR_SELF = -8;
constexpr int32_t DESIGNATOR_OBJECT_PROPERTY = -9;
constexpr int32_t DESIGNATOR_CONTAINER_KEY = -10;
constexpr int32_t DESIGNATOR_SCOPE_CHAIN = -11;
constexpr int32_t DESIGNATOR_LOCAL_CHAIN = -12;
constexpr int32_t DESIGNATOR_ARGUMENT = -13;
constexpr int32_t DESIGNATOR_UNSET = -14;
constexpr int32_t DESIGNATOR_INSTANCE_BASE = 100000;  // ids of instances

// The id bound to the name "arguments" (instance name at index 10000000).
constexpr int32_t VARIABLE_ARGUMENTS_ID = VARIABLE_ARGUMENTS_INDEX + VARIABLE_ID_BASE;
// Scope chains are followed at most this many links (a cycle ends there).
constexpr int32_t VARIABLE_SCOPE_DEPTH_LIMIT = 65536;

// What the script object runtime provides for script-object mode: the
// designators -9 to -13, delete, and the scope and accessor services the
// scope chain needs. Until the runtime installs it every entry is null;
// such accesses then raise "<what> needs the script object runtime" as a
// run-time error and the code stops.
struct ScriptVariableAccess {
  // A read with designator -9 (container: the popped object value), -10
  // (container and key popped), -11, -12 or -13 into result (unset on
  // entry). Raises its own script exceptions; returns false for the
  // interpreter's generic read error.
  bool (*read)(VMFrame* frame, int32_t designator, int32_t id, int32_t arrayIndex, RValue* container, RValue* key,
               RValue* result);
  // The matching store; false for the interpreter's generic store error.
  bool (*write)(VMFrame* frame, int32_t designator, int32_t id, int32_t arrayIndex, RValue* container, RValue* key,
                const RValue* value);
  // pop.v.~: deletes the variable; *deleted is the bool pushed.
  bool (*remove)(VMFrame* frame, int32_t designator, int32_t id, int32_t arrayIndex, RValue* container, RValue* key,
                 bool* deleted);
  // The next object of a scope chain, null at its end.
  QBObjectBase* (*nextScope)(QBObjectBase* scope);
  // Runs an accessor pair's getter into result / setter with value, on the
  // scope object that holds it.
  void (*callGetter)(QBObjectBase* scope, RValue* result, QBObjectBase* accessor);
  void (*callSetter)(QBObjectBase* scope, const RValue* value, QBObjectBase* accessor);
  // Makes text the pending ReferenceError (the loop then unwinds).
  void (*throwReferenceError)(const char* text);
  // The runtime's default get-own-property hook: an object whose hook it is
  // keeps its own properties in its slots, so the interpreter may read a
  // plain data property there without calling it.
  const void* plainGetOwnProperty;
  // A store of a number, bool or text with designator -9 (container: the
  // object value) or -12 and no index that write makes without a setter,
  // conversion, barrier or error (an own writable data property, holding no
  // object, of an object with the default property hooks; a slot set along
  // the locals chain): made as write makes it, and true. False, with
  // nothing done, for every other store (write then takes it). The value
  // stays the caller's to release.
  bool (*writePlain)(VMFrame* frame, int32_t designator, int32_t id, const RValue* container, const RValue* value);
  // The handler of the built-in that only yields the running self as an
  // object value: a prepared call of its row without arguments pushes that
  // value in place of the built-in call.
  void (*selfAsObject)(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
  // A -9 read of a number (a property slot, no index): the value read
  // finds as Number.prototype's own data property (never unset, never an
  // accessor), which the read copies with its flags cleared; null when read
  // must look further (accessors, inherited or missing names, a new hook).
  const RValue* (*numberMember)(int32_t slot);
  // -12.X += K with the designator in the word and no index (push.v, push.d
  // K, add.d.v, pop.v.v): when the first scope of the locals chain that
  // holds X, within kVMFastReadChainLimit scopes, holds a number there (the
  // whole kind word), it becomes that number + K with its attribute flags
  // kept, as read, the add and writePlain leave it, and true. False, with
  // nothing done, otherwise.
  bool (*chainedAddNumber)(VMFrame* frame, int32_t id, double k);
};
extern ScriptVariableAccess g_ScriptVariableAccess;

// Installs g_VariableBinding, the variable instruction handlers
// (g_VMPushVariable, VM_Handlers push.l/push.g/push.b/pop, the fast local
// store) and the operand check of VM_Prepare. Idempotent.
void Variables_InstallHandlers();

// Name tables (filled at load by the VARI chunk).
void Variable_Init(int32_t globalCount, int32_t instanceCount, int32_t localCount);
int32_t Variable_Bind(const char* name, int32_t kind, int32_t index);
int32_t Variable_IdForName(const char* name);
int32_t Variable_SlotForName(QBObjectBase* object, const char* name);
int32_t Variable_FindSlot(QBObjectBase* object, const char* name);
int32_t Variable_FindInstanceVar(const char* name);
// scope: 0 global, 1 instance, 2 local, 3 any.
int32_t Variable_FindByName(const char* name, int32_t scope);
// The display name of a variable for messages and the debugger; codeName
// names the code entry whose locals apply (designators -7 and -12).
const char* Variable_GetName(const char* codeName, int32_t designator, int32_t id);
// Frees the name tables (shutdown).
void Variable_FreeNames();
// Bound global names (the slots the game's globals have names for).
int32_t Variable_GlobalNameCount();
// The name tables by slot (the debugger's game structure): the slot count
// of each, and the name of a slot, null for an unnamed or missing one.
int32_t Variable_GlobalNameSlots();
const char* Variable_GlobalNameAt(int32_t slot);
int32_t Variable_InstanceNameSlots();
const char* Variable_InstanceNameAt(int32_t slot);
// The global object's own numbering: script-object mode keys it by
// interned name (the ids the game's code was bound with), other games by
// the global table's slot. The slot of the global table's entry tableSlot
// (-1 for an unnamed one), and the name of a global object slot (null when
// it has none).
int32_t Variable_GlobalObjectSlot(int32_t tableSlot);
const char* Variable_GlobalObjectSlotName(int32_t slot);

// A slot of an object for writing: its slot array entry when the slot lies
// inside it, else its property map's node (made when absent). Null for a
// negative slot or no object.
RValue* Variable_SlotValue(QBObjectBase* object, int32_t slot);
// The property-map lookup past the key's home slot (the whole probe).
RValue* Variable_ProbeMapValue(QBObjectBase* object, int32_t slot);
// The property-map part of Variable_FindSlotValue. Most lookups end at the
// key's home slot (most maps hold a few ids, most of them at home), so
// that first step of the map's probe is made here: the key found there,
// or an empty home (the map's probe stops there too); a home holding
// another key goes on through the whole probe.
inline RValue* Variable_FindMapValue(QBObjectBase* object, int32_t slot) {
  const ObjectPropertyMap* map = object->m_properties;
  if (map == nullptr) return nullptr;
  const uint32_t capacity = map->Capacity();
  if (capacity == 0) return nullptr;  // no slots yet
  const uint32_t hash = IntMapKeys::HashOf(slot);
  const ObjectPropertyMap::Slot& home = map->SlotAt(int(hash & (capacity - 1)));
  if (home.hash == hash && home.key == slot) return home.value;
  if (home.hash == 0) return nullptr;
  return Variable_ProbeMapValue(object, slot);
}
// The same for reading: null when the property map has no node for it.
// The slot-array part inline: every local and scope read makes one or more.
inline RValue* Variable_FindSlotValue(QBObjectBase* object, int32_t slot) {
  if (object == nullptr || slot < 0) return nullptr;
  if (object->m_slots != nullptr && slot < object->m_slotCount) return &object->m_slots[slot];
  return Variable_FindMapValue(object, slot);
}
// The next object of the scope chain (the runtime's link; null without it).
QBObjectBase* Variable_NextScope(QBObjectBase* scope);

// Access by designator: object indexes, instance ids and -3 (all).
// Reads take the first matching instance; writes go to every one.
bool Variable_GetOnTarget(int32_t designator, int32_t id, int32_t arrayIndex, RValue* result);
bool Variable_SetOnTarget(int32_t designator, int32_t id, int32_t arrayIndex, const RValue* value);
const char* Variable_TargetObjectName(int32_t designator);
// The object name of an instance's object ("<undefined>" when none).
const char* Variable_InstanceObjectName(CInstance* instance);
// Set by Variable_GetOnTarget when it found no instance.
extern bool g_VariableInstanceNotFound;
