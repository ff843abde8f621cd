// CInstance: one live instance of an object in the current room, with the
// setters through which motion and shape change (each keeps the derived
// values consistent), copying, the saved-game record, the room lists ordered
// by depth, the id hash and the run-wide queues of deferred instance work.
//
// Ownership: the room owns its instances and deletes them; the id hash, the
// object lists and the room lists only refer to them. Main thread only.
#pragma once
#include <cstdint>
#include <typeinfo>

#include "vm/code_execute.h"
#include "vm/object_base.h"

class CObject;
class IValueStream;

constexpr int INSTANCE_ALARM_COUNT = 12;

// The mouse-over bits of an instance (enter and leave events).
enum : int32_t {
  MOUSE_OVER = 1,
  MOUSE_NOT_OVER = 2,
  MOUSE_BECAME_OVER = 4,
  MOUSE_BECAME_NOT_OVER = 8,
};

class CRoom;
class CSkeletonInstance;

// The state few instances use, kept out of the instance record so that the
// record stays small: alarms, the physics body, the object an
// instance_change left and the path's end action. An instance without
// this record reads the defaults below; the first write of any other value
// makes the record, and it goes with the instance.
struct InstanceRareState {
  int32_t alarms[INSTANCE_ALARM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // -1: not set
  void* physicsBody = nullptr;
  CObject* previousObject = nullptr;  // lists to leave at the change's flush
  int32_t pathEnd = 0;
};

// Final: World_AsInstance tells an instance by its exact dynamic type.
struct CInstance final : QBObjectBase {
  // Every default, then AssignObject(objectIndex, addToObjectLists), then
  // position, start and previous position (x, y) and the id. Takes a slot in
  // the table of live objects. Does not enter a room list or the id hash.
  CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists);
  ~CInstance() override;
  // Records come zero-filled from 448-byte blocks of a pool of their own
  // (main thread only, as instances are): a block given back waits for the
  // next instance. The sanitizer build takes each from the allocator.
  static void* operator new(size_t sizeBytes);
  static void operator delete(void* block, size_t sizeBytes);

  void AssignObject(int32_t objectIndex, bool addToObjectLists);
  // instance_change: queued on the object-change list; lists follow at the flush.
  void SetObjectIndex(int32_t objectIndex);
  void ReinsertInLists();
  void SetDeactivated(bool deactivated);

  void SetPosition(float x, float y);
  void SetHSpeed(float h);
  void SetVSpeed(float v);
  void SetSpeed(float s);
  void SetDirection(float d);
  void SetImageAngle(float a);
  void SetImageXScale(float s);
  void SetImageYScale(float s);
  void SetMaskIndex(int32_t m);
  void SetSpriteIndex(int32_t s);
  // Alarms 0..11 (others: ignored, read -1). Setting -1 on an instance that
  // has no alarm set makes no record.
  void SetAlarm(int32_t i, int32_t v);
  int32_t GetAlarm(int32_t i) const;
  // The twelve alarms to count down, or null when none was ever set.
  int32_t* AlarmsIfAny() { return i_rare != nullptr ? i_rare->alarms : nullptr; }
  void SetPathPosition(float p);
  void SetPathPositionPrevious(float p);
  int32_t GetPathEndAction() const { return Rare().pathEnd; }
  void SetPathEndAction(int32_t a);
  // The physics world's body holder (a CPhysicsObject), null without one.
  void* GetPhysicsBody() const { return Rare().physicsBody; }
  void SetPhysicsBody(void* body);
  int32_t GetImageNumber() const;

  // Direction and speed from hspeed and vspeed, and the other way round.
  void UpdateDirectionAndSpeed();
  void UpdateHVSpeed();
  // The motion phase's friction and gravity step (world_phases_motion.cpp).
  void ApplyFrictionAndGravity();
  // motion_add, starting a path and one step along it (path_following.cpp).
  // PathStep is true when an end was reached with a non-zero path speed.
  void AddMotion(float directionDeg, float speed);
  void StartPath(int32_t path, float speed, float scale, float orientationDeg, bool relative, int32_t endAction);
  bool PathStep();
  void MarkBBoxDirty();
  // The body in the room's physics world from the object's physics
  // properties; rebuilding releases the old one first (physics_instance.cpp).
  void CreatePhysicsBody(CRoom* room);
  void RecreatePhysicsBody(CRoom* room);

  // Bounding box and collision tests (collision.cpp). The box is recomputed
  // from the mask sprite; `updateTree` moves the tree entry to the new box.
  void ComputeBoundingBox(bool updateTree);
  bool Collision(CInstance* other, bool precise);
  // The skeleton state, made on first use when the sprite is a skeleton
  // sprite; null otherwise. FreeSkeleton drops it (the sprite changed, the
  // instance goes away).
  CSkeletonInstance* GetSkeleton();
  void FreeSkeleton();
  // The instance test when this instance uses a skeleton sprite.
  bool CollisionSkeleton(CInstance* other, bool precise);
  bool CollisionPoint(float x, float y, bool precise);
  // Rectangles in any corner order; the ellipse is the one inscribed in it.
  bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);

  void CopyFrom(const CInstance* source, bool addToObjectLists);
  // False when a variable's value could not be written whole (an array the
  // load would refuse); the record is complete either way.
  bool SaveState(IValueStream* stream);
  // False when the record is cut short or its counts do not fit the bytes
  // left; the fields read so far stay set.
  bool LoadState(IValueStream* stream, bool addToObjectLists);

  // The members are grouped by alignment (pointers, then 4-byte fields,
  // then bytes) so the record has no padding inside: 448 bytes with the
  // object base.
  uint64_t i_creationStamp = 0;
  CObject* i_object = nullptr;
  InstanceRareState* i_rare = nullptr;  // null: every member has its default
  void* i_skeleton = nullptr;
  CInstance* i_next = nullptr;  // room list links
  CInstance* i_prev = nullptr;
  // The collision tree's work lists (rtree.cpp): 0 moved, 1 bbox dirty;
  // i_workLinked[list] tells whether the instance is on that list.
  struct WorkLink {
    CInstance* prev = nullptr;
    CInstance* next = nullptr;
  } i_workLinks[2];
  WithListNode i_withNode;

  int32_t i_id = 0;
  int32_t i_objindex = 0;
  int32_t i_spriteindex = -1;
  float i_imageindex = 0;
  float i_imagespeed = 1;
  float i_imagescalex = 1, i_imagescaley = 1;
  float i_imageangle = 0;
  float i_imagealpha = 1;
  uint32_t i_imageblend = 0xFFFFFF;
  int32_t i_maskindex = -1;
  float i_x = 0, i_y = 0;
  float i_xstart = 0, i_ystart = 0;
  float i_xprevious = 0, i_yprevious = 0;
  float i_direction = 0;
  float i_speed = 0;
  float i_friction = 0;
  float i_gravitydir = 270;
  float i_gravity = 0;
  float i_hspeed = 0, i_vspeed = 0;
  struct {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  } i_bbox;
  int32_t i_pathindex = -1;
  float i_pathposition = 0;
  float i_pathpositionprevious = 0;
  float i_pathspeed = 0;
  float i_pathscale = 1;
  float i_pathorientation = 0;
  float i_pathxstart = 0, i_pathystart = 0;
  int32_t i_timelineindex = -1;
  float i_timelineprevious = 0;
  float i_timelineposition = 0;
  float i_timelinespeed = 1;
  int32_t i_creationCode = 0;
  int32_t i_preCreateCode = 0;
  int32_t i_mouseOver = MOUSE_NOT_OVER;
  int32_t i_layerId = -1;
  float i_depth = 0;
  float i_listDepth = 0;
  int32_t i_collisionStamp = -1;
  uint32_t i_treeGeneration = 0;  // equals the tree's generation while in it

  uint8_t i_bboxDirty = 1;
  uint8_t i_visible = 1;
  uint8_t i_solid = 0;
  uint8_t i_persistent = 0;
  uint8_t i_marked = 0;
  uint8_t i_deactivated = 0;
  uint8_t i_destroyDone = 0;
  uint8_t i_carriedOver = 0;
  uint8_t i_precise = 0;
  uint8_t i_timelinerunning = 0;
  uint8_t i_timelineloop = 0;
  uint8_t i_outsideRoom = 0;
  uint8_t i_onLayer = 0;
  uint8_t i_workLinked[2] = {0, 0};

 private:
  static const InstanceRareState kRareDefaults;
  const InstanceRareState& Rare() const { return i_rare != nullptr ? *i_rare : kRareDefaults; }
  // The record, made with the defaults on first use.
  InstanceRareState& RareForWrite();
};

// The instance behind a self or other pointer, or null: the interpreter also
// runs code with plain object records as self (the global object), so every
// built-in and accessor that needs instance fields checks with this. Every
// instance row's accessor asks, so the test is the record's exact type (the
// class is final), which costs a compare where a dynamic_cast walks the
// class hierarchy.
inline CInstance* World_AsInstance(CInstance* p) {
  QBObjectBase* object = reinterpret_cast<QBObjectBase*>(p);
  return object != nullptr && typeid(*object) == typeid(CInstance) ? static_cast<CInstance*>(object) : nullptr;
}

// A room's active or deactivated list, ordered by list depth ascending.
class CInstanceList {
 public:
  // After the last entry whose list depth is <= the instance's depth, or at
  // the head; the list depth becomes the depth.
  void AddByDepth(CInstance* instance);
  void AddLast(CInstance* instance);  // at the tail, whatever its depth
  void Remove(CInstance* instance);
  CInstance* First() const { return m_first; }
  CInstance* Last() const { return m_last; }
  int32_t Count() const { return m_count; }

 private:
  CInstance* m_first = nullptr;
  CInstance* m_last = nullptr;
  int32_t m_count = 0;
};

// The id hash (512 buckets, chains in insertion order).
void Instance_AddToIdHash(int32_t id, CInstance* instance);
void Instance_RemoveFromIdHash(int32_t id);
CInstance* Instance_Find(int32_t id);
// Deletes every instance in the hash and empties it (shutdown).
void Instance_DeleteAll();

// Instance ids: the next new one is one past the header's last id.
void Instance_SetIdBase(uint32_t lastInstanceId);
int32_t Instance_NextId();
int32_t Instance_LastId();  // the id the last new instance took

// The creation counter: a phase takes Instance_AdvanceCreationStamp() and
// skips instances whose stamp is above it.
uint64_t Instance_AdvanceCreationStamp();
uint64_t Instance_CreationStamp();
// Instances marked for removal since the last CRoom::RemoveDeletedInstances
// (each destroy counts one; the walk resets it).
extern int32_t g_PendingDestroyCount;
// Set where an instance may reach an active list marked without a count: a
// copy of a marked instance, a saved instance read back marked, a marked
// instance moved back from the deactivated list. Together with the count it
// lets RemoveDeletedInstances skip its walk when no active instance can be
// marked; the walk clears it.
extern bool g_UncountedMarks;

// Script-object mode: gives a new instance its accessor properties for the
// built-in variables (installed by the script object runtime; null: none).
extern void (*g_InstanceScriptAccessors)(CInstance* instance);

// A growable array of instance pointers (capacity doubling).
struct InstanceQueue {
  CInstance** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  void Add(CInstance* instance);
  bool AddUnique(CInstance* instance);
  void RemoveAll(CInstance* instance);
  void Clear() { count = 0; }
  void Free();
};
extern InstanceQueue g_ObjectChangeQueue;
extern InstanceQueue g_ActivationChangeQueue;
extern InstanceQueue g_DepthChangeQueue;
// Applies the object changes queued during a phase.
void Instance_FlushObjectChanges();

// Releases the instance's physics body, if any (physics_instance.cpp).
void Instance_ReleasePhysicsBody(CInstance* instance);

// Collision tree notification for a changed box; installed by the tree.
extern void (*g_RTreeMarkDirty)(CInstance* instance);

// Conversions the setters and accessors share: nearest integer with ties to
// even as int32 (NaN, infinities and out-of-range give 0).
int32_t World_RoundInt(double value);
