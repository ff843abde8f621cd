// The generational collector of script-object mode: four generations with
// remembered sets kept by the write barrier, marking with an explicit stack
// from the roots, a sweep whose releases run on a worker thread, "dispose"
// once per unreachable object, the full collection of game end and the
// emptying of the object table at shutdown. Main thread only, except the
// worker's releases. Outside script-object mode every entry returns at once.
//
// Roots: every instance of every runtime room and the dummy instances, the
// objects the data structures hold, the global object and the records the
// interpreter and the script runtime keep beside it. Higher libraries hand
// them over through g_GCRootServices.
#pragma once
#include <cstdint>

struct QBObjectBase;
struct RValue;
struct RefArray;

// A growable list of objects (capacity doubles from 1).
struct GCObjectList {
  QBObjectBase** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};
void GCObjectList_Push(GCObjectList* list, QBObjectBase* object);
void GCObjectList_Free(GCObjectList* list);

struct GCRootServices {
  // Every instance of the current room and of every other runtime room
  // (active and deactivated lists) and the dummy instances of the layer and
  // camera scripts.
  void (*instances)(GCObjectList* roots);
  // Every object held by an existing data structure (under DsMutex).
  void (*dataStructures)(GCObjectList* roots);
  // The records the script object runtime keeps outside any object (its
  // prototypes, shared accessor pairs, spare wrappers).
  void (*runtimeObjects)(GCObjectList* roots);
  // Forgets the script runtime's pointers to its objects once GC_FreeAll
  // has freed them.
  void (*forgetRuntimeObjects)();
};
extern GCRootServices g_GCRootServices;

// The current-container stack: the object a value is being stored into, for
// the write barrier of the copy rule.
void GC_PushContainer(QBObjectBase* object);
void GC_PopContainer();
// The stack's top (null when it is empty), kept beside the stack by every
// change of it, so that a built-in call reads it without a call.
extern QBObjectBase* g_GCCurrentContainer;
inline QBObjectBase* GC_CurrentContainer() { return g_GCCurrentContainer; }
// Replaces the current container and returns the previous one (the object
// records' store hook).
QBObjectBase* GC_SetCurrentContainer(QBObjectBase* object);

// m_rememberedIn's top bit (see gc.cpp): the record's last scan found no
// reference among its values. Every store of a reference into the record
// clears it; stores that pass neither the container hooks nor the write
// barrier clear it themselves (GC_RecordWritten, or inline).
constexpr uint8_t GC_HOLDS_NO_REFERENCES = 0x80;

// Puts the collector into the object records' hooks (pass, generation 0,
// write barrier, current container) and the copy rule's barriers.
void GC_InstallObjectHooks();

// A store into the record's properties or slots through a slot pointer,
// passing neither the container hooks nor the write barrier (element writes,
// variables found by lookup): marking reads the record's values again.
void GC_RecordWritten(QBObjectBase* record);
// Remembers `object` when it is younger than `container` (see gc.cpp).
void GC_WriteBarrier(QBObjectBase* container, QBObjectBase* object);
// The copy rule's barrier: the current container holds `object` now.
void GC_CopyBarrier(QBObjectBase* object);
// An array stored into the current container: each object it holds (nested
// arrays included) goes through the write barrier. Element writes into an
// array already held reach GC_CopyBarrier themselves.
void GC_ArrayCopyBarrier(RefArray* array);
// Removes the object from the remembered sets it may be in (an object freed
// early by its owner, or swept).
void GC_ForgetObject(QBObjectBase* object);
void GC_RemoveFromGeneration(int32_t generation, QBObjectBase* object);
// Widens generation 0's index range to a new object's table index.
void GC_WidenGeneration0(int32_t tableIndex);
uint32_t GC_CurrentPass();

// Marking visitors of the data-structure walks: the object a value holds
// (kind object or accessor; arrays are entered) is marked with everything it
// reaches, or only itself (shallow), or appended to a list.
void GC_MarkValue(const RValue* value, uint32_t* bitmap, int32_t bitCount);
void GC_MarkValueShallow(const RValue* value, uint32_t* bitmap, int32_t bitCount);
void GC_CollectValueObject(GCObjectList* list, const RValue* value);

// The global object goes into generation 3 and its remembered set; the
// worker starts. Script-object mode only.
void GC_RegisterGlobalObject(QBObjectBase* global);
void GC_StartWorker();
// The per-frame step: one generation, then the next one to collect.
void GC_Step();
// One collection of generation `generation` (0..3).
void GC_Collect(int32_t generation, int32_t counter, bool withRoots);
// A full collection. With an object: frees nothing and returns whether the
// object is unreachable. Without: frees every unreachable object.
bool GC_CollectAll(QBObjectBase* object);
// Game end: frees every object of the table except instances, without
// "dispose".
void GC_FreeAll();
// Shutdown: the generation records and counters back to their start.
void GC_Reset();
// debug_event "MultithreadGCOn" / "MultithreadGCOff": the worker mode of the
// next collection.
void GC_SetWorkerRequested(bool on);

// What tests and the debugger read of the collector.
struct GCGenerationInfo {
  int32_t lowestIndex, highestIndex;
  int32_t lastCollection, baselineCount, lastCount, freedCount;
  int32_t rememberedCount, rememberedAge, targetGeneration;
  float freedRatioBaseline;
};
GCGenerationInfo GC_GenerationInfo(int32_t generation);
bool GC_IsRemembered(int32_t generation, const QBObjectBase* object);
// Whether the next visit of the record passes over its properties and
// slots: its last scan found no object, accessor or array there, and no
// store has reached it since.
bool GC_HoldsNoReferences(const QBObjectBase* object);
int32_t GC_ScheduledGeneration();
// Waits for the worker and takes back its recycled records.
void GC_WaitForWorker();
// Stops the worker thread (tests; the runner keeps it for the process).
void GC_StopWorker();
