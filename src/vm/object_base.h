// The object record behind every script-visible object: game instances
// (CInstance derives from it), function objects (CScriptRef) and the plain
// objects of the script object runtime.
//
// Variables live either in a slot array indexed by slot id or in a property
// map from slot id to a 16-byte value node (pooled, or in a small map's own
// block); a node keeps its address while its record lives. Records are
// registered in one object table and recycled through a free list; function
// objects are deleted instead. Main thread only, except
// ObjectBase_ReleaseSlots, which the collector's worker runs on swept
// records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/function_table.h"
#include "vm/rvalue.h"

template <typename Keys, typename V>
class CHashMap;
struct IntMapKeys;
// Slot id -> value node (Robin Hood). A map starts with 8 entries, or with
// fewer while each entry sits in its home slot in the order of 8 entries
// (see object_base.cpp).
using ObjectPropertyMap = CHashMap<IntMapKeys, RValue*>;

constexpr uint32_t OBJECT_FLAG_EXTENSIBLE = 1;
constexpr uint32_t OBJECT_FLAG_FINALIZED = 2;  // "dispose" already called
constexpr uint32_t OBJECT_FLAG_CAPTURED = 4;   // locals held by a closure: the call that made them keeps them

constexpr int32_t OBJECT_KIND_PLAIN = 0;
constexpr int32_t OBJECT_KIND_ACCESSOR = 2;  // getter in slot 0, setter in slot 1
constexpr int32_t OBJECT_KIND_FUNCTION = 3;  // CScriptRef

class CInstanceBase {
 public:
  virtual ~CInstanceBase() = default;
  // Slot access by id; not implemented at this level.
  virtual RValue* GetSlotRef(int32_t slotId) { (void)slotId; return nullptr; }
};

// What few records need: the -vmtrace texts of where the record was made,
// and a RegExp object's compiled pattern. Made when first needed and kept
// for the record's whole life (recycling included), so the record itself
// stays within a 128-byte block.
struct QBObjectExtension {
  char* allocTrace = nullptr;     // native stack text under -vmtrace (C library block)
  char* scriptTrace = nullptr;    // script call stack text under -vmtrace
  void* patternBlock = nullptr;   // compiled regular expression (freed by the runtime's hook)
  void* patternExtra = nullptr;   // its study data
};

struct ObjectRecordLook;

struct QBObjectBase : CInstanceBase {
  QBObjectBase(int32_t slotCount, uint32_t defaultSlotKind);
  // The same, with the collection pass the caller has already read.
  QBObjectBase(int32_t slotCount, uint32_t defaultSlotKind, uint32_t pass);
  // QBObjectBase(0, VALUE_UNSET, pass) with the look and the prototype
  // written in: a plain object's record, all its fields written at once.
  QBObjectBase(const ObjectRecordLook& look, QBObjectBase* prototype, uint32_t pass);
  ~QBObjectBase() override;
  QBObjectBase(const QBObjectBase&) = delete;
  QBObjectBase& operator=(const QBObjectBase&) = delete;
  // The property-map value of a slot id, created when absent.
  RValue* GetSlotRef(int32_t slotId) override;
  // Plain records (exactly this class's size) come from a pool of their own
  // (main thread only); larger derived records (instances, function
  // objects) from the allocator, zero-filled as every new block is.
  static void* operator new(size_t sizeBytes);
  static void operator delete(void* block, size_t sizeBytes);

  // The record is a 128-byte block aligned to its size: two cache lines.
  // The second line holds every field the collector reads or writes
  // (marking, sweep, compaction: links, map, slot array, table index, flags,
  // counts, passes, generation, kind), so a visit fetches one line; the
  // first holds what only the runtime reads. The fields fill the 128 bytes
  // without padding. A readable word of a recycled record (see the
  // poisoning in object_base.cpp) starts each 8-byte granule it shares with
  // a poisoned field.
  QBObjectBase* m_recycledNext = nullptr;
  QBObjectExtension* m_extension = nullptr;
  const char* m_className = nullptr;     // owned by the script object runtime
  void* m_hooks[3] = {nullptr, nullptr, nullptr};  // property hooks of the runtime
  uint32_t m_printStamp = 0;
  int32_t m_propertyCount = 0;           // always 0: no code counts a record's properties (a free word)
  // The collector's line.
  RValue* m_slots = nullptr;             // slot array, or null (then the property map is used)
  void* m_secondLink = nullptr;          // cleared when the record is recycled
  QBObjectBase* m_prototype = nullptr;
  ObjectPropertyMap* m_properties = nullptr;
  int32_t m_tableIndex = -1;             // index in the object table, -1 when not registered
  uint32_t m_flags = OBJECT_FLAG_EXTENSIBLE;
  int32_t m_slotCount = 0;
  int32_t m_slotCapacity = 0;
  uint32_t m_markPass = 0;               // collection pass of the last mark
  uint32_t m_creationPass = 0;
  uint32_t m_defaultSlotKind;            // VALUE_UNSET or VALUE_UNDEFINED
  int8_t m_generation = 0;               // 0..3
  // The collector's bits (0 for a recycled record): bit g set while the record
  // is in generation g's remembered set, so the barrier and a freed record's
  // removal test a bit instead of probing; the top bit: see gc.cpp.
  uint8_t m_rememberedIn = 0;
  int16_t m_objectKind = OBJECT_KIND_PLAIN;
};

// Function object. The fields are the script object runtime's; this module
// only creates, clears and releases them.
struct CScriptRef : QBObjectBase {
  CScriptRef(int32_t slotCount, uint32_t defaultSlotKind);
  ~CScriptRef() override;

  void* m_script = nullptr;                // CScript of a script function
  BuiltinFunction m_nativeHandler = nullptr;
  RValue m_scope;                          // unset at first; followed by the collector
  RValue m_boundThis;                      // unset at first; followed by the collector
  void* m_code = nullptr;
  void* m_hasInstanceHook = nullptr;
  void* m_constructHook = nullptr;
  // Set by the runtime on a native function whose result, when every
  // argument is a number, is a number computed from those numbers alone:
  // the routine returns the number the handler would make of the same
  // arguments, running no script, raising nothing and copying, storing or
  // freeing no value, so a call of it needs no argument copy, no container
  // and no result value.
  double (*m_numberRoutine)(int argc, const RValue* args) = nullptr;
  // The node of the function's "length" under slot id m_lengthNodeSlot, kept
  // by the runtime once looked up (null before): a function's map nodes are
  // never replaced or given back while it lives (a deleted property is its
  // node set unset; a map that grows or widens keeps its nodes; only an
  // instance's clone gives nodes back), so it stays that property's node.
  RValue* m_lengthNode = nullptr;
  int32_t m_lengthNodeSlot = -1;
  // Set by the runtime on a native method of numbers whose result, when
  // this is a number and every argument a number, it can make from those
  // numbers alone: the routine writes into result (a number or a text on
  // entry, which it releases) what the handler would give and returns true,
  // or false, with result untouched, where the handler itself must run. It
  // runs no script, raises nothing and copies, stores or frees no other
  // value. A bound copy of the function does not carry it.
  bool (*m_numberMethodRoutine)(double self, int argc, const RValue* args, RValue* result) = nullptr;
};

// What records need of the collector and of the script object runtime. Each
// entry may be null (the defaults below: pass 0, no barrier, no "dispose").
struct ObjectRuntimeHooks {
  uint32_t (*currentPass)();                                   // collection pass counter
  void (*widenGeneration0)(int32_t tableIndex);                // script-object mode only
  void (*writeBarrier)(QBObjectBase* owner, QBObjectBase* object);
  // Sets the collector's current container and returns the previous one.
  QBObjectBase* (*setCurrentContainer)(QBObjectBase* object);
  // The named property of the object or its prototypes into *out (preset unset).
  void (*getProperty)(QBObjectBase* object, RValue* out, const char* name);
  bool (*isCallable)(const RValue* value);
  // Calls value with object as self; result may be null.
  int (*tryCall)(QBObjectBase* object, RValue* result, const RValue* value, int argc, RValue* args);
  void (*patternFree)(void* block);
};
extern ObjectRuntimeHooks g_ObjectRuntime;

// Keeps the collector's current container on the object while it is
// written: a young value copied into it is remembered there.
class ContainerScope {
 public:
  explicit ContainerScope(QBObjectBase* object) {
    if (g_ObjectRuntime.setCurrentContainer != nullptr) m_previous = g_ObjectRuntime.setCurrentContainer(object);
  }
  ~ContainerScope() {
    if (g_ObjectRuntime.setCurrentContainer != nullptr) g_ObjectRuntime.setCurrentContainer(m_previous);
  }
  ContainerScope(const ContainerScope&) = delete;
  ContainerScope& operator=(const ContainerScope&) = delete;

 private:
  QBObjectBase* m_previous = nullptr;
};

// Settings the runner core and the collector set.
extern bool g_ScriptObjectMode;          // header flag 0x8000
extern bool g_ObjectTraceAllocations;    // -vmtrace
extern bool g_ObjectFinalizersEnabled;   // cleared by the collector while it empties the table
extern int32_t g_InstanceVariableCount;  // slot count of RValue_NewObject's objects (VARI's instance count)

QBObjectBase* ObjectBase_Alloc(int32_t slotCount, uint32_t defaultSlotKind, bool withSlotArray);
// What the script object runtime gives every record of one class as it is
// made, but its prototype: class name and property hooks.
struct ObjectRecordLook {
  const char* className;
  void* hooks[3];
};
// ObjectBase_Alloc(0, VALUE_UNSET, false) with the look and the prototype
// written in: the record of a plain object.
QBObjectBase* ObjectBase_AllocPlain(const ObjectRecordLook& look, QBObjectBase* prototype);
void RValue_NewObject(RValue* value);
void RValue_NewMethod(RValue* value);
void ObjectBase_Free(QBObjectBase* object);
// Releases slots and properties. With nodeHead the value nodes are linked
// onto that list (first word of each node is the link; *nodeTail and
// *nodeCount updated) instead of the shared recycled-node list, and the
// shared counters are left alone, so the collector's worker can run it.
void ObjectBase_ReleaseSlots(QBObjectBase* object, RValue** nodeHead = nullptr, RValue** nodeTail = nullptr,
                             int32_t* nodeCount = nullptr);
void ObjectBase_FreeRecycled();
// Puts a node list made by ObjectBase_ReleaseSlots onto the recycled-node list.
void ObjectBase_RecycleNodes(RValue* head, RValue* tail, int32_t count);
// Puts a record list linked through m_recycledNext (head to tail) at the
// front of the recycled-record list.
void ObjectBase_RecycleObjects(QBObjectBase* head, QBObjectBase* tail);
// What ObjectBase_Free does on the main thread before the release: out of
// the table, generation 0, no class. The collector's worker releases the rest.
void ObjectBase_Unregister(QBObjectBase* object);

// The record's extension, made when absent.
QBObjectExtension* ObjectBase_Extension(QBObjectBase* object);
inline void* ObjectBase_PatternBlock(const QBObjectBase* object) {
  return object->m_extension != nullptr ? object->m_extension->patternBlock : nullptr;
}
inline void* ObjectBase_PatternExtra(const QBObjectBase* object) {
  return object->m_extension != nullptr ? object->m_extension->patternExtra : nullptr;
}
inline const char* ObjectBase_AllocTrace(const QBObjectBase* object) {
  return object->m_extension != nullptr ? object->m_extension->allocTrace : nullptr;
}
inline const char* ObjectBase_ScriptTrace(const QBObjectBase* object) {
  return object->m_extension != nullptr ? object->m_extension->scriptTrace : nullptr;
}

RValue* ObjectBase_GetSlot(QBObjectBase* object, int32_t slotId);
// Gives a record without a map a small one (2 or 4 entries) that holds the
// two slot ids given, listed in the order an 8-entry map lists them; the
// first id that would change that order, or find no room, moves its entries
// to an 8-entry map. The first pair given is the only one served; nothing
// when no small capacity keeps its order.
void ObjectBase_UseSmallMap(QBObjectBase* object, int32_t first, int32_t second);
// Gives a record without a map one of a single entry, slotId's, and returns
// its value node as ObjectBase_GetSlot would; null, nothing done, when the
// record has a map. For records that mostly hold one property (a Date's
// time value): the second id moves the entry to an 8-entry map, which lists
// it as a map of 8 from the start would.
RValue* ObjectBase_UseOneEntryMap(QBObjectBase* object, int32_t slotId);
// Gives a record without a map an empty one-entry map, for a record about to
// get a single property (an object literal of one pair): that property goes
// in as ObjectBase_GetSlot would put it into an 8-entry map, and the second
// id moves it to an 8-entry map. Nothing when the record has a map.
void ObjectBase_ReserveOneEntryMap(QBObjectBase* object);
// Gives a record without a map a small one (2 or 4 entries) for an object
// literal's `count` slot ids (2 to kLiteralMapMostIds, distinct, none
// negative): each id gets a new value node of the record's default kind,
// written to nodes[i] (a 4-entry map's block holds the first two ids' nodes
// past its slots; they keep their place for the record's life), and the map
// lists them as ObjectBase_GetSlot of each id in turn would in an 8-entry
// map; the first id that would change that order moves them to an 8-entry
// map. False, nothing done, when the record has a map or no small capacity
// keeps the order (the caller then adds the ids one by one).
constexpr int32_t kLiteralMapMostIds = 3;
bool ObjectBase_UseLiteralMap(QBObjectBase* object, const int32_t* slotIds, int32_t count, RValue** nodes);
// ObjectBase_AllocPlain(look, prototype), then ObjectBase_UseLiteralMap of
// the ids on the new record, in one step. The record ObjectBase_AllocPlain
// takes (a recycled one) may have kept its map: when that is a small map
// of the capacity and block the ids need, the ids go into it as
// ObjectBase_GetSlot of each in turn would put them (same slots, same
// listing). Null, with nothing made or changed, where no small map serves
// the ids or the kept map is another (the caller then makes the record and
// adds the ids one by one).
QBObjectBase* ObjectBase_NewLiteral(const ObjectRecordLook& look, QBObjectBase* prototype, const int32_t* slotIds,
                                    int32_t count, RValue** nodes);
RValue* ObjectBase_GetSlotByName(QBObjectBase* object, const char* name);
RValue* ObjectBase_FindSlotByName(QBObjectBase* object, const char* name);
bool ObjectBase_HasOwnProperty(QBObjectBase* object, const char* name);
inline bool ObjectBase_IsExtensible(const QBObjectBase* object) { return (object->m_flags & OBJECT_FLAG_EXTENSIBLE) != 0; }

void ObjectBase_AddStringProperty(QBObjectBase* object, const char* name, const char* text, uint32_t attributes);
void ObjectBase_AddValueProperty(QBObjectBase* object, const char* name, const RValue* value, uint32_t attributes);
void ObjectBase_AddIntProperty(QBObjectBase* object, const char* name, int64_t number, uint32_t attributes);
void ObjectBase_AddRealProperty(QBObjectBase* object, const char* name, double number, uint32_t attributes);
void ObjectBase_AddProperty(QBObjectBase* object, const char* name, QBObjectBase* value, uint32_t attributes);
void ObjectBase_AddPointerProperty(QBObjectBase* object, const char* name, void* pointer, uint32_t attributes);
void ObjectBase_AddBoolProperty(QBObjectBase* object, const char* name, bool flag, uint32_t attributes);

void ObjectBase_CloneProperties(QBObjectBase* object, const QBObjectBase* source);
// Unset unless the object is a plain object without a slot array and not
// finalized; then its "dispose" property when callable.
void ObjectBase_FindDispose(QBObjectBase* object, RValue* out);
// The value node of a property-map entry index (from the map's Find), null for -1.
RValue* HashMap_ValueAt(ObjectPropertyMap* map, int entryIndex);

// The object table: every registered record at its table index, null
// where no record is. The collector's walks read it inline; only the
// functions below change it.
struct QBObjectTable {
  QBObjectBase** items = nullptr;
  int32_t capacity = 0;
  int32_t used = 0;
  int32_t hint = 0;  // where the search for a free slot starts
};
extern QBObjectTable g_ObjectTable;

int32_t ObjectSlotTable_Add(QBObjectBase* object);
// Clears the object's slot (records deleted by their owner, such as instances).
void ObjectSlotTable_Remove(QBObjectBase* object);
inline QBObjectBase* ObjectSlotTable_Get(int32_t index) {
  return index >= 0 && index < g_ObjectTable.capacity ? g_ObjectTable.items[index] : nullptr;
}
// Moves the record at `from` into the empty slot `to` (its table index follows).
inline void ObjectSlotTable_Move(int32_t from, int32_t to) {
  QBObjectTable& t = g_ObjectTable;
  if (from < 0 || to < 0 || from >= t.capacity || to >= t.capacity) return;
  QBObjectBase* object = t.items[from];
  if (object == nullptr || t.items[to] != nullptr) return;
  t.items[to] = object;
  t.items[from] = nullptr;
  object->m_tableIndex = to;
  if (from < t.hint) t.hint = from;
}
inline int32_t ObjectSlotTable_Capacity() { return g_ObjectTable.capacity; }
inline int32_t ObjectSlotTable_Count() { return g_ObjectTable.used; }

// Counters of the value-node pool.
int32_t ObjectNodes_InUse();
int32_t ObjectNodes_PoolFree();
int32_t ObjectNodes_Recycled();

// The reference-count lock: created once (a second creation is ignored).
void MemoryManagerMutex_Create();
void RefCountLock_Enter();
void ObjectLock_Leave();
