// What the interpreter's variable access needs of the game world: finding an
// instance by id, walking the instance sets a designator names, and a few
// fields of an instance and an object. The game world (src/world) fills
// g_GameWorld at start-up; until then every entry is null and the
// interpreter sees a world without objects or instances (designator reads
// fail with the instance-not-found flag, writes raise their "Unable to find
// any instance" errors).
//
// Layout rule the interpreter relies on: CInstance derives from QBObjectBase
// as its first and only base, so an instance and its object record share one
// address. Code of this library passes CInstance* around without knowing the
// class and reaches the variable slots through Instance_Object. The converse
// also happens: the global object runs the global initialisation code as
// self, so a CInstance* handed to the world may point at a plain object
// record; every entry below that takes an instance must check (the record is
// polymorphic, so its dynamic type tells: World_AsInstance).
#pragma once
#include <cstdint>

struct CInstance;
struct QBObjectBase;

inline QBObjectBase* Instance_Object(CInstance* instance) { return reinterpret_cast<QBObjectBase*>(instance); }
inline CInstance* Object_Instance(QBObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

// The instance sets a designator can name, each walked in its own order.
enum class WorldInstanceSet : int {
  kRoomActive = 0,         // the current room's active list, in list order
  kObjectInstances = 1,    // an object's instance list (the object and its descendants)
  kObjectChangeQueue = 2,  // instances whose object changed in this phase
  kActivationQueue = 3,    // instances queued for activation or deactivation in this phase
};

// Called once per instance of a walk; returning false stops the walk. The
// visitor may write variables of the instance but must not create, destroy
// or move instances.
using WorldInstanceVisitor = bool (*)(CInstance* instance, void* user);

struct GameWorldServices {
  // The live instance with that id (destroyed or not, active or not); null
  // for a negative id or one no instance has (Instance_Find).
  CInstance* (*instanceFind)(int32_t id);
  // Walks one set. objectIndex names the object for kObjectInstances and is
  // ignored by the others; the queues are walked whole (the interpreter
  // matches their instances against the object itself).
  void (*forEachInstance)(WorldInstanceSet set, int32_t objectIndex, WorldInstanceVisitor visit, void* user);
  // Fields of an instance: the object index, the marked-destroyed and the
  // deactivated bytes. A record that is not an instance gives -1, false, false.
  int32_t (*instanceObjectIndex)(CInstance* instance);
  bool (*instanceDestroyed)(CInstance* instance);
  bool (*instanceDeactivated)(CInstance* instance);
  // Neither of the two (a record that is not an instance: true), in one
  // call for the with-block's gathering of every instance; null: the two
  // above are asked.
  bool (*instanceLive)(CInstance* instance);
  // Object records by index: whether one exists (ObjectIndex_Find), its
  // name (Object_GetName: "<undefined>" when none) and its parent's index
  // (-1 when it has none or the index names no object).
  bool (*objectExists)(int32_t objectIndex);
  const char* (*objectName)(int32_t objectIndex);
  int32_t (*objectParent)(int32_t objectIndex);
};
extern GameWorldServices g_GameWorld;
