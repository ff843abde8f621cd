// The instance commands: creation and destruction with their events, object
// changes, collision queries against a target (through the collision tree
// where it pays, else by walking a list), place tests and movement. They work
// on the current room; the instance built-ins read their arguments and call
// these.
//
// A target is -3 (every instance), 100000 and up (one instance id) or an
// object index 0..99999 (the object and its descendants); any other value
// finds nothing. Queries skip instances marked destroyed or deactivated and
// return the first instance found, or null. Main thread only; events these
// commands run may create or destroy instances.
#pragma once
#include <cstdint>

struct CInstance;
struct RValue;

// The text followed by n in decimal, in one static buffer that the next call
// overwrites.
const char* Message_AppendNumber(const char* text, int64_t n);

// Creation: the instance with its pre-create and then create events, or null
// (an unknown object is reported, not fatal; an unknown layer id writes a
// console line; an unknown layer name is a fatal run-time error).
CInstance* Command_CreateInstance(int32_t object, float x, float y);
CInstance* Command_CreateInstanceDepth(int32_t object, float x, float y, int32_t depth);
CInstance* Command_CreateInstanceLayer(int32_t object, float x, float y, int32_t layerId);
CInstance* Command_CreateInstanceLayerName(int32_t object, float x, float y, const char* layerName);

// Destroy (1) then clean-up (12) events, then marked and counted; nothing
// when its destroy is already done. The instance is not yet marked while its
// destroy event runs.
void Command_DestroyInstance(CInstance* instance);
// Every active instance containing the point (precise) whose destroy is not done.
void Command_DestroyAtPosition(float x, float y);
// instance_destroy and layer destruction: every instance of the target
// (self and other resolved) neither marked nor deactivated; without
// `runEvents` only its clean-up event runs before it is marked and counted.
void Instances_Destroy(int32_t target, CInstance* self, CInstance* other, bool runEvents);

// instance_change: destroy and clean-up events (when run and not yet
// destroyed), the new object, then pre-create and create (when run).
void Command_ChangeInstance(CInstance* instance, int32_t object, bool runEvents);
void Command_ChangeAtPosition(float x, float y, int32_t object, bool runEvents);
// instance_sprite: reported when the sprite does not exist.
void Command_SetSprite(CInstance* instance, int32_t sprite);

// Queries. Rectangles and ellipses take their corners in any order.
CInstance* Command_FindCollision(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                                 bool notMe);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                                 bool notMe);
CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notMe);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notMe);
CInstance* Command_InstancePosition(float x, float y, int32_t target);
bool Command_PositionMeeting(float x, float y, int32_t target);
// What the instance would meet standing at (x, y); it is put back after.
CInstance* Command_InstancePlace(CInstance* instance, float x, float y, int32_t target);
bool Command_PlaceMeeting(CInstance* instance, int32_t target, float x, float y);
bool Command_PlaceEmpty(CInstance* instance, float x, float y);
bool Command_PlaceFree(CInstance* instance, float x, float y);
// instance_number for -3, an id or an object index (with instances changed
// into exactly that object this step); anything else counts 0.
int32_t Command_CountInstances(int32_t target);
// -3 or an object index; ties go to the first in list order.
CInstance* Command_InstanceNearest(float x, float y, int32_t target);
CInstance* Command_InstanceFurthest(float x, float y, int32_t target);

// Movement. `againstAll` tests every instance (place-empty), else only solid
// ones (place-free).
void Command_Bounce(CInstance* instance, bool advanced, bool againstAll);
void Command_MoveContact(CInstance* instance, float directionDeg, float maxDistance, bool againstAll);
void Command_MoveOutside(CInstance* instance, float directionDeg, float maxDistance, bool againstAll);
void Command_MoveTowardsPoint(CInstance* instance, float x, float y, float speed);
void Command_MoveSnap(CInstance* instance, float h, float v);
// move_random: up to `tries` random free places inside the room (snapped
// when a snap is positive); the first free one is taken.
void Command_MoveRandom(CInstance* instance, int32_t hsnap, int32_t vsnap, int tries);

// Whether an array value (unset: never) holds the instance's object index, its
// id, or an existing object the instance's object descends from.
bool Instance_InObjectArray(const RValue* array, const CInstance* instance);
// The value itself when it is an array (sharing it as a copy does), else unset.
void ArrayValue_Copy(RValue* out, const RValue* value);

// The instance, motion, geometry, activation and room built-in rows that
// live in the world (the room and game request rows are the runner's);
// instance_create only without the layer format.
void Instance_RegisterBuiltins(bool layerFormat);
// The activation rows (instance_activate_*, instance_deactivate_*).
void Instance_RegisterActivationBuiltins();
// The geometry rows (point_in_*, rectangle_in_*).
void Geometry_RegisterBuiltins();
// The triangle test of point_in_triangle: the edge between b and c is outside.
bool PointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy);
