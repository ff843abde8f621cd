// The per-instance built-in variable rows (x, y ... layer, ids 0..85): each
// reads or writes a field of the instance it is given, through the
// instance's own setters where changing it has consequences. Rows owned by
// subsystems that are not part of the game world (bounding boxes from
// collision masks, layers, physics bodies, the globals of the runner core)
// reach them through the hook tables below; an entry still null answers as
// documented beside it.
//
// Every accessor takes the self the interpreter hands it, which may be the
// global object rather than an instance: rows that need an instance then
// fail (the interpreter reports the failed read or write).
#pragma once
#include <cstdint>

struct CInstance;
struct RValue;

// A physics body's state as the rows read it, in the body's own units
// (metres, radians, kilograms); previous x and y are the holder's recorded
// position of the last step.
struct PhysicsBodyState {
  float angle = 0;
  float x = 0, y = 0;
  float linearVelocityX = 0, linearVelocityY = 0;
  float angularVelocity = 0;
  float angularDamping = 0, linearDamping = 0;
  float mass = 0, inertia = 0;
  float localCentreX = 0, localCentreY = 0;
  float worldCentreX = 0, worldCentreY = 0;
  float previousX = 0, previousY = 0;
  int32_t type = 0;  // 0 static, 1 kinematic, 2 dynamic
  bool awake = false, bullet = false, fixedRotation = false, active = false;
};

// What a setter asks of the body; a and b in body units.
enum class PhysicsBodyWrite : int {
  kRotation = 0,         // a: the angle; position kept, body woken
  kPosition = 1,         // (a, b), body woken
  kAngularVelocity = 2,  // a, for bodies that are not static; body woken
  kLinearVelocity = 3,   // (a, b)
  kAngularDamping = 4,
  kLinearDamping = 5,
  kBullet = 6,           // a != 0
  kFixedRotation = 7,
  kActive = 8,
};

struct InstanceVariableHooks {
  // Brings a dirty bounding box up to date (spatial tree update on); null:
  // the stored edges are read as they stand.
  void (*computeBoundingBox)(CInstance* instance);
  // Layers of the current room. depthChanged follows a new depth; addToLayer
  // puts the instance on the room's layer of that id and reports whether
  // one exists; staticLayer tells whether the room has a layer of that id
  // that is not a dynamic layer. Null: the room has no layers.
  void (*depthChanged)(CInstance* instance);
  bool (*addToLayer)(int32_t layerId, CInstance* instance);
  bool (*staticLayer)(int32_t layerId);
  // Globals of the runner core and services: the ds_map ids of the
  // asynchronous, described and in-app purchase event being run (null: -1)
  // and the microseconds between the last two frame steps (null: 0).
  int32_t (*asyncLoad)();
  int32_t (*eventData)();
  int32_t (*iapData)();
  int64_t (*deltaTime)();
  // display_aa: the multisample counts the display offers, a bit each (null: 0).
  uint32_t (*multisampleSupport)();
  // The instance's physics body: false (and null) when it has none.
  bool (*readBody)(CInstance* instance, PhysicsBodyState* state);
  void (*writeBody)(CInstance* instance, PhysicsBodyWrite what, float a, float b);
  // Contacts of the instance in the room's physics world (null: none); a
  // point or normal that does not exist gives false.
  int32_t (*contactCount)(CInstance* instance);
  bool (*contactPoint)(CInstance* instance, int32_t index, bool normal, float* x, float* y);
};
extern InstanceVariableHooks g_InstanceVariableHooks;

// Registers the 86 rows in their order (the instance registrar of the
// built-in variable table).
void Variable_BuiltIn_InitInstance();

// The row accessors the other built-ins call directly (instance_id_get,
// the debugger's instance report).
bool InstanceVariable_GetId(CInstance* instance, int32_t arrayIndex, RValue* value);
bool InstanceVariable_GetLayer(CInstance* instance, int32_t arrayIndex, RValue* value);
