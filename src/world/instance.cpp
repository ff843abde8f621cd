/*
 * Keeps one live instance consistent from creation to deletion, together with the lists and queues
 * that refer to it. The setters change a source value, recompute what depends on it and mark the
 * bounding box dirty for the collision tree. An object change runs in two steps: SetObjectIndex
 * switches the fields at once and queues the instance, and Instance_FlushObjectChanges later moves
 * it between the object lists and re-sorts it in the room's active list. The id hash, queues, id
 * counter and creation counter are shared by the whole run. The destructor takes the instance out
 * of its object lists, the three queues, the hash and the tree, so none of them keeps a pointer to
 * a dead record. SaveState and LoadState must read and write the same fields in the same order.
 */
#include "world/instance.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/fixed_blocks.h"
#include "base/mem_alloc.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "vm/value_serialise.h"
#include "world/layer.h"
#include "world/saved_stream.h"
#include "world/object.h"
#include "world/room.h"
#include "world/rtree.h"
#include "world/world_state.h"

int32_t g_PendingDestroyCount = 0;
bool g_UncountedMarks = false;
InstanceQueue g_ObjectChangeQueue;
InstanceQueue g_ActivationChangeQueue;
InstanceQueue g_DepthChangeQueue;
void (*g_RTreeMarkDirty)(CInstance* instance) = nullptr;

void (*g_InstanceScriptAccessors)(CInstance* instance) = nullptr;

namespace {

// Must stay a power of two, because the bucket is the id masked with kIdBuckets - 1. Ids 100001
// and 100513 both mask to 161 and share a chain.
constexpr int kIdBuckets = 512;
constexpr float kPi = 3.1415927f;
constexpr float kSnap = 0.0001f;

// An array of kIdBuckets chains, made by the first bucketOf call. It is null before that and again
// after Instance_DeleteAll.
std::vector<std::pair<int32_t, CInstance*>>* s_idHash = nullptr;
// The constructor copies this without advancing it, so instances built between two advances share
// one stamp.
uint64_t s_creationCounter = 0;
// Instance_NextId increments before it returns, so without a call to Instance_SetIdBase the first
// id handed out is 100001.
int32_t s_lastId = 100000;

// Within 0.0001 of an integer: that integer.
float snapToInteger(float v) {
  float r = std::round(v);
  return std::fabs(v - r) < kSnap ? r : v;
}

std::vector<std::pair<int32_t, CInstance*>>& bucketOf(int32_t id) {
  if (s_idHash == nullptr) s_idHash = new std::vector<std::pair<int32_t, CInstance*>>[kIdBuckets];
  return s_idHash[id & (kIdBuckets - 1)];
}

}  // namespace

int32_t World_RoundInt(double value) {
  if (!std::isfinite(value)) return 0;
  double r = std::nearbyint(value);  // the default rounding mode: ties to even
  // Tested after rounding, since the cast is undefined outside the int32 range: 2147483647.4
  // rounds to 2147483647 and passes, while 2147483647.5 rounds to 2147483648 and gives 0. Ties go
  // to even, so 2.5 gives 2 and 3.5 gives 4.
  if (r < -2147483648.0 || r > 2147483647.0) return 0;
  return int32_t(r);
}

// ---- Queues ----

void InstanceQueue::Add(CInstance* instance) {
  // The capacity runs 16, 32, 64 and so on. Clear keeps the block, so a queue refilled in each
  // phase stops allocating once it has grown enough.
  if (count == capacity) {
    capacity = capacity == 0 ? 16 : capacity * 2;
    items = static_cast<CInstance**>(QB_REALLOC(items, uint32_t(capacity) * uint32_t(sizeof(CInstance*))));
  }
  items[count++] = instance;
}

bool InstanceQueue::AddUnique(CInstance* instance) {
  for (int32_t i = 0; i < count; ++i) {
    if (items[i] == instance) return false;
  }
  Add(instance);
  return true;
}

// Compacts in place and keeps the order of the rest: removing A from A, B, A, C leaves B, C. It
// goes through the whole queue because Add lets an instance in more than once.
void InstanceQueue::RemoveAll(CInstance* instance) {
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (items[i] != instance) items[kept++] = items[i];
  }
  count = kept;
}

void InstanceQueue::Free() {
  MemFree(items);
  items = nullptr;
  count = capacity = 0;
}

// Until this runs, a changed instance is still in the lists of the object it left, so code that
// walks those lists during a phase does not have them change underneath it.
void Instance_FlushObjectChanges() {
  for (int32_t i = 0; i < g_ObjectChangeQueue.count; ++i) g_ObjectChangeQueue.items[i]->ReinsertInLists();
  g_ObjectChangeQueue.Clear();
}

// ---- Id hash, ids and stamps ----

void Instance_AddToIdHash(int32_t id, CInstance* instance) { bucketOf(id).emplace_back(id, instance); }

// Erases the first entry with this id, whichever instance it holds, and keeps the others in order.
// The caller must know that the entry is its own, as the destructor checks.
void Instance_RemoveFromIdHash(int32_t id) {
  auto& chain = bucketOf(id);
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].first == id) {
      chain.erase(chain.begin() + ptrdiff_t(i));
      return;
    }
  }
}

CInstance* Instance_Find(int32_t id) {
  // Reads the table directly instead of through bucketOf, so a lookup never allocates it. With two
  // entries for one id, the one added first is found.
  if (id < 0 || s_idHash == nullptr) return nullptr;
  for (const auto& e : s_idHash[id & (kIdBuckets - 1)]) {
    if (e.first == id) return e.second;
  }
  return nullptr;
}

void Instance_DeleteAll() {
  if (s_idHash == nullptr) return;
  // The pointers are collected and the table dropped before anything is deleted. Each destructor
  // looks itself up in the hash and would otherwise erase from a chain still being walked; with
  // the table null, Instance_Find returns null and that step is skipped.
  std::vector<CInstance*> all;
  for (int b = 0; b < kIdBuckets; ++b) {
    for (const auto& e : s_idHash[b]) all.push_back(e.second);
  }
  delete[] s_idHash;
  s_idHash = nullptr;
  for (CInstance* i : all) delete i;
  g_ObjectChangeQueue.Free();
  g_ActivationChangeQueue.Free();
  g_DepthChangeQueue.Free();
}

void Instance_SetIdBase(uint32_t lastInstanceId) { s_lastId = int32_t(lastInstanceId); }
int32_t Instance_NextId() { return ++s_lastId; }
int32_t Instance_LastId() { return s_lastId; }

uint64_t Instance_AdvanceCreationStamp() { return ++s_creationCounter; }
uint64_t Instance_CreationStamp() { return s_creationCounter; }

// ---- Room lists ----

void CInstanceList::AddByDepth(CInstance* instance) {
  // Searches from the tail, so an instance of equal depth lands after those already there: depth
  // 10 into 0, 10, 10, 20 goes just before the 20. The entries are compared by i_listDepth, a copy
  // taken at insertion, so writing i_depth later does not upset the order. The instance must not
  // be in a list already, as its links are overwritten.
  CInstance* after = m_last;
  while (after != nullptr && after->i_listDepth > instance->i_depth) after = after->i_prev;
  instance->i_listDepth = instance->i_depth;
  instance->i_prev = after;
  instance->i_next = after != nullptr ? after->i_next : m_first;
  if (instance->i_next != nullptr) instance->i_next->i_prev = instance; else m_last = instance;
  if (after != nullptr) after->i_next = instance; else m_first = instance;
  ++m_count;
}

// Leaves i_listDepth as it was, so a later AddByDepth compares against that older value.
void CInstanceList::AddLast(CInstance* instance) {
  instance->i_prev = m_last;
  instance->i_next = nullptr;
  if (m_last != nullptr) m_last->i_next = instance; else m_first = instance;
  m_last = instance;
  ++m_count;
}

void CInstanceList::Remove(CInstance* instance) {
  // An instance without a previous link that is not the head is in no position here. One with a
  // previous link is taken to be a member, so callers must not pass an instance from the middle of
  // another list.
  if (instance->i_prev == nullptr && m_first != instance) return;  // not in this list
  if (instance->i_prev) instance->i_prev->i_next = instance->i_next; else m_first = instance->i_next;
  if (instance->i_next) instance->i_next->i_prev = instance->i_prev; else m_last = instance->i_prev;
  // Cleared links make a second Remove of the same instance return at the first test, which keeps
  // m_count right.
  instance->i_next = instance->i_prev = nullptr;
  --m_count;
}

// ---- Construction ----

namespace {

// The instance records: 448-byte blocks (seven cache lines, each block
// aligned to one), which take no allocator header and no entry in its set
// of tracked blocks.
constexpr uint32_t kInstanceBlockBytes = 448;
// Blocks have a fixed size, so a record that outgrows them must stop the build instead of writing
// into the next block.
static_assert(sizeof(CInstance) <= kInstanceBlockBytes, "an instance is one 448-byte block");
FixedBlocks<kInstanceBlockBytes> s_instanceBlocks;

}  // namespace

// The sanitizer build gives each record to the C++ allocator, so that it
// sees each one's whole life (leaks included).
void* CInstance::operator new(size_t sizeBytes) {
#if defined(__SANITIZE_ADDRESS__)
  return ::operator new(sizeBytes);
#else
  (void)sizeBytes;
  void* block = s_instanceBlocks.take();
  // Zero-filled, as the allocator's blocks are.
  std::memset(block, 0, kInstanceBlockBytes);
  return block;
#endif
}

void CInstance::operator delete(void* block, size_t sizeBytes) {
#if defined(__SANITIZE_ADDRESS__)
  ::operator delete(block, sizeBytes);
#else
  (void)sizeBytes;
  s_instanceBlocks.give(block);
#endif
}

CInstance::CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists)
    : QBObjectBase(g_InstanceVariableCount, VALUE_UNSET) {
  i_creationStamp = s_creationCounter;
  i_withNode.owner = this;
  // Runs before the id and position are set, so a tree hook called from here sees id 0 and
  // position 0, 0. The image fields are set afterwards and replace whatever the object's sprite
  // led to.
  AssignObject(objectIndex, addToObjectLists);
  i_x = i_xstart = i_xprevious = x;
  i_y = i_ystart = i_yprevious = y;
  i_id = id;
  i_imageindex = 0;
  i_imagespeed = 1;
  i_imagescalex = i_imagescaley = 1;
  i_imageangle = 0;
  i_imagealpha = 1;
  i_imageblend = 0xFFFFFF;
  m_tableIndex = ObjectSlotTable_Add(this);
  m_objectKind = 1;
  if (g_ScriptObjectMode && g_InstanceScriptAccessors != nullptr) g_InstanceScriptAccessors(this);
  // Many instances hold one variable: a one-entry map is a 64-byte block,
  // where the 8-entry map the first variable would make takes 160 bytes in
  // two blocks. The second variable moves the entry to an 8-entry map,
  // which lists the variables as a map of 8 from the start would.
  ObjectBase_ReserveOneEntryMap(this);
}

CInstance::~CInstance() {
  // A body exists only once the physics code, which installs the release, made it.
  if (GetPhysicsBody() != nullptr && g_RoomInstanceHooks.physicsBodyRelease) {
    g_RoomInstanceHooks.physicsBodyRelease(this);
  }
  // Between SetObjectIndex and the flush, the instance is still listed under previousObject and
  // not yet under i_object, so both are asked to remove it. This has to come before i_rare is
  // deleted, because previousObject lives there.
  if (i_object != nullptr) i_object->RemoveInstance(this);
  if (CObject* previous = Rare().previousObject) previous->RemoveInstance(this);
  delete i_rare;
  i_rare = nullptr;
  FreeSkeleton();
  ObjectSlotTable_Remove(this);
  WithList_Remove(&i_withNode);
  g_ObjectChangeQueue.RemoveAll(this);
  g_ActivationChangeQueue.RemoveAll(this);
  g_DepthChangeQueue.RemoveAll(this);
  // CopyFrom gives a copy the id of its source, so the hash entry for this id may belong to
  // another instance. It is removed only when it points to this one.
  if (Instance_Find(i_id) == this) Instance_RemoveFromIdHash(i_id);
  RTree_RemoveInstance(this);
}

// Only records that the box is out of date; no box is computed here. The hook stays null until the
// collision tree installs it.
void CInstance::MarkBBoxDirty() {
  i_bboxDirty = 1;
  if (g_RTreeMarkDirty != nullptr) g_RTreeMarkDirty(this);
}

void CInstance::AssignObject(int32_t objectIndex, bool addToObjectLists) {
  if (i_object != nullptr) i_object->RemoveInstance(this);
  // Index -1 leaves i_objindex at 0 with a null i_object, so test i_object, not the index, to
  // learn whether there is an object. An index that finds no object is stored as given, and the
  // other fields keep their values.
  i_objindex = objectIndex == -1 ? 0 : objectIndex;
  i_object = objectIndex == -1 ? nullptr : ObjectIndex_Find(i_objindex);
  if (i_object == nullptr) return;
  if (addToObjectLists) i_object->AddInstance(this);
  i_maskindex = i_object->m_maskIndex;
  i_depth = float(i_object->m_depth);
  i_solid = (i_object->m_flags & OBJECT_SOLID) != 0;
  i_visible = (i_object->m_flags & OBJECT_VISIBLE) != 0;
  i_persistent = (i_object->m_flags & OBJECT_PERSISTENT) != 0;
  SetSpriteIndex(i_object->m_spriteIndex);
  MarkBBoxDirty();
}

void CInstance::SetObjectIndex(int32_t objectIndex) {
  g_ObjectChangeQueue.Add(this);
  // Only the first change since the last flush is recorded. Going from A to B to C keeps A here:
  // the instance is still in A's lists and never entered B's, so the flush must take it out of A
  // and add it to C.
  if (Rare().previousObject == nullptr && i_object != nullptr) RareForWrite().previousObject = i_object;
  i_objindex = objectIndex;
  i_object = ObjectIndex_Find(objectIndex);
  if (i_object == nullptr) return;
  i_maskindex = i_object->m_maskIndex;
  i_solid = (i_object->m_flags & OBJECT_SOLID) != 0;
  i_visible = (i_object->m_flags & OBJECT_VISIBLE) != 0;
  i_persistent = (i_object->m_flags & OBJECT_PERSISTENT) != 0;
  SetSpriteIndex(i_object->m_spriteIndex);
  // In the layer format the instance keeps its current depth through an object change; otherwise
  // it takes the new object's depth and is queued once for the depth change.
  if (!g_WorldSettings.layerFormat) {
    i_depth = float(i_object->m_depth);
    g_DepthChangeQueue.AddUnique(this);
  }
  if (g_RunRoom != nullptr && g_RunRoom->physicsWorld != nullptr && g_RoomInstanceHooks.physicsBodyRecreate) {
    g_RoomInstanceHooks.physicsBodyRecreate(g_RunRoom, this);
  }
  MarkBBoxDirty();
}

void CInstance::ReinsertInLists() {
  if (CObject* previous = Rare().previousObject) {
    previous->RemoveInstance(this);
    // Direct use of i_rare is valid here: the shared defaults hold a null previousObject, so a
    // non-null one proves that the instance has its own record.
    i_rare->previousObject = nullptr;
  }
  if (i_object != nullptr) i_object->AddInstance(this);
  if (!i_deactivated && g_WorldRoom != nullptr && g_WorldRoom->active != nullptr) {
    // Removing and adding again sorts the instance by its current depth, behind others of equal
    // depth. A deactivated instance is left out, as it must not enter the active list.
    g_WorldRoom->active->Remove(this);
    g_WorldRoom->active->AddByDepth(this);
  }
}

void CInstance::SetDeactivated(bool deactivated) {
  // Sets the flag and the layer element only. Moving the instance between the room's active and
  // deactivated lists is left to the caller.
  i_deactivated = deactivated ? 1 : 0;
  // The element of a deactivated instance goes to the end of its layer.
  if (g_WorldSettings.layerFormat) Layer_InstanceActivationChanged(g_RunRoom, this);
}

// ---- Setters ----

void CInstance::SetPosition(float x, float y) {
  if (x == i_x && y == i_y) return;
  i_x = x;
  i_y = y;
  MarkBBoxDirty();
}

void CInstance::SetHSpeed(float h) {
  if (h == i_hspeed) return;
  i_hspeed = h;
  UpdateDirectionAndSpeed();
}

void CInstance::SetVSpeed(float v) {
  if (v == i_vspeed) return;
  i_vspeed = v;
  UpdateDirectionAndSpeed();
}

void CInstance::SetSpeed(float s) {
  if (s == i_speed) return;
  // The direction is kept even for a negative speed, which reverses the components: speed -5 at
  // direction 0 gives hspeed -5.
  i_speed = s;
  UpdateHVSpeed();
}

void CInstance::SetDirection(float d) {
  // The wrap adds or subtracts 360 one turn at a time; far-off and
  // non-finite values would never end that loop (or never change), so they
  // are first brought near with fmod, which gives the same finite results.
  if (!std::isfinite(d)) d = 0;
  if (std::fabs(d) > 3600.0f) d = std::fmod(d, 360.0f);
  while (d < 0) d += 360.0f;
  while (d > 360.0f) d -= 360.0f;
  // The loops can leave exactly 360, which this turns into 0. Examples: -90 becomes 270, and 3700
  // is first reduced to 100.
  i_direction = std::fmod(d, 360.0f);
  UpdateHVSpeed();
}

void CInstance::UpdateHVSpeed() {
  const float r = i_direction * kPi / 180.0f;
  // Snapping removes the float error of the trigonometry: at direction 90 and speed 4, the cosine
  // term is a tiny non-zero number that becomes 0, and vspeed is exactly -4. It also means that a
  // component smaller than 0.0001 becomes 0. The sine is negated because y grows downwards.
  i_hspeed = snapToInteger(float(std::cos(double(r))) * i_speed);
  i_vspeed = snapToInteger(-(float(std::sin(double(r))) * i_speed));
  MarkBBoxDirty();
}

void CInstance::UpdateDirectionAndSpeed() {
  const float h = i_hspeed, v = i_vspeed;
  float d;
  // Vertical motion gets exact angles without atan2, and zero motion resets the direction to 0.
  // Otherwise the angle is flipped for the downward y axis: h 3 and v 4 give about 53.13 from
  // atan2, so direction 306.87 and speed 5.
  if (h == 0) {
    d = v > 0 ? 270.0f : (v < 0 ? 90.0f : 0.0f);
  } else {
    float a = float(std::atan2(double(v), double(h)));
    a = a * 180.0f / kPi;
    d = a <= 0 ? -a : 360.0f - a;
  }
  // The snap may round up to 360, for example with a tiny downward v beside a large positive h;
  // the fmod then gives 0.
  i_direction = std::fmod(snapToInteger(d), 360.0f);
  i_speed = snapToInteger(std::sqrt(h * h + v * v));
  MarkBBoxDirty();
}

void CInstance::SetImageAngle(float a) {
  if (a == i_imageangle) return;
  i_imageangle = a;
  MarkBBoxDirty();
}

void CInstance::SetImageXScale(float s) {
  if (s == i_imagescalex) return;
  i_imagescalex = s;
  MarkBBoxDirty();
}

void CInstance::SetImageYScale(float s) {
  if (s == i_imagescaley) return;
  i_imagescaley = s;
  MarkBBoxDirty();
}

void CInstance::SetMaskIndex(int32_t m) {
  if (m == i_maskindex) return;
  i_maskindex = m;
  MarkBBoxDirty();
}

void CInstance::SetSpriteIndex(int32_t s) {
  i_spriteindex = s;
  if (Sprite_Exists(s)) {
    FreeSkeleton();
    GetSkeleton();
  }
  // With 4 frames, index 3.9 is kept and 4.0 goes back to 0. Without a sprite the count is 0, so
  // an index of 0 or more is reset as well.
  const int32_t frames = GetImageNumber();
  // NaN and frames past the end both go back to the first frame.
  if (!(std::trunc(i_imageindex) < float(frames))) i_imageindex = 0;
  MarkBBoxDirty();
}

int32_t CInstance::GetImageNumber() const {
  CSprite* sprite = Sprite_Exists(i_spriteindex) ? Sprite_Data(i_spriteindex) : nullptr;
  if (sprite == nullptr) return 0;
  if (sprite->kind == kSpriteSkeleton) {
    // The skeleton state is made on first use, even from a query.
    CSkeletonInstance* skeleton = const_cast<CInstance*>(this)->GetSkeleton();
    return skeleton != nullptr ? Sprite_Kinds().SkeletonTrackFrames(*skeleton, 0) : 0;
  }
  return sprite->frameCount;
}

CSkeletonInstance* CInstance::GetSkeleton() {
  // A state once made is returned without looking at the sprite again, so a sprite change has to
  // call FreeSkeleton first, as SetSpriteIndex does. A null result is not remembered, and the next
  // call tries again.
  if (i_skeleton != nullptr) return static_cast<CSkeletonInstance*>(i_skeleton);
  CSprite* sprite = Sprite_Exists(i_spriteindex) ? Sprite_Data(i_spriteindex) : nullptr;
  if (sprite == nullptr || sprite->kind != kSpriteSkeleton || sprite->skeleton == nullptr) return nullptr;
  i_skeleton = Sprite_Kinds().NewSkeletonInstance(*sprite);
  return static_cast<CSkeletonInstance*>(i_skeleton);
}

void CInstance::FreeSkeleton() {
  if (i_skeleton != nullptr) Sprite_Kinds().FreeSkeletonInstance(static_cast<CSkeletonInstance*>(i_skeleton));
  i_skeleton = nullptr;
}

const InstanceRareState CInstance::kRareDefaults;

InstanceRareState& CInstance::RareForWrite() {
  if (i_rare == nullptr) i_rare = new InstanceRareState;
  return *i_rare;
}

void CInstance::SetAlarm(int32_t i, int32_t v) {
  // The unsigned compare rejects negative indexes too, since -1 turns into a very large number.
  if (uint32_t(i) >= uint32_t(INSTANCE_ALARM_COUNT)) return;
  // Once a record exists the value must be written even if it is the default, because it may
  // replace an alarm that is set. SetPathEndAction and SetPhysicsBody follow the same rule.
  if (i_rare != nullptr || v != kRareDefaults.alarms[i]) RareForWrite().alarms[i] = v;
}

int32_t CInstance::GetAlarm(int32_t i) const {
  return uint32_t(i) < uint32_t(INSTANCE_ALARM_COUNT) ? Rare().alarms[i] : -1;
}

void CInstance::SetPathEndAction(int32_t a) {
  if (i_rare != nullptr || a != kRareDefaults.pathEnd) RareForWrite().pathEnd = a;
}

void CInstance::SetPhysicsBody(void* body) {
  if (i_rare != nullptr || body != nullptr) RareForWrite().physicsBody = body;
}

// Clamped to 0..1, so 1.2 is stored as 1; NaN fails both comparisons and is stored as it is.
void CInstance::SetPathPosition(float p) { i_pathposition = p < 0 ? 0 : (p > 1 ? 1 : p); }
void CInstance::SetPathPositionPrevious(float p) { i_pathpositionprevious = p < 0 ? 0 : (p > 1 ? 1 : p); }

// ---- Copy, save and load ----

void CInstance::CopyFrom(const CInstance* s, bool addToObjectLists) {
  // Must come before i_object is overwritten below, or the instance would stay in the list of its
  // former object.
  if (i_object != nullptr) i_object->RemoveInstance(this);
  i_carriedOver = 0;
  i_id = s->i_id;
  // The copy gets a skeleton state of its own, made again from the source's.
  FreeSkeleton();
  if (s->i_skeleton != nullptr) {
    i_skeleton = Sprite_Kinds().CopySkeletonInstance(*static_cast<const CSkeletonInstance*>(s->i_skeleton));
  }
  // The fields are written directly: SetSpriteIndex would drop the skeleton state just copied and
  // could reset the frame, and the motion setters would recompute values that already agree.
  i_spriteindex = s->i_spriteindex;
  i_imageindex = s->i_imageindex;
  i_imagespeed = s->i_imagespeed;
  i_imagescalex = s->i_imagescalex;
  i_imagescaley = s->i_imagescaley;
  i_imageangle = s->i_imageangle;
  i_imagealpha = s->i_imagealpha;
  i_imageblend = s->i_imageblend;
  i_maskindex = s->i_maskindex;
  i_depth = s->i_depth;
  i_precise = s->i_precise;
  i_x = s->i_x;
  i_y = s->i_y;
  i_xstart = s->i_xstart;
  i_ystart = s->i_ystart;
  i_xprevious = s->i_xprevious;
  i_yprevious = s->i_yprevious;
  i_direction = s->i_direction;
  i_speed = s->i_speed;
  i_friction = s->i_friction;
  i_gravitydir = s->i_gravitydir;
  i_gravity = s->i_gravity;
  i_hspeed = s->i_hspeed;
  i_vspeed = s->i_vspeed;
  // The flag and the box are copied together, so a box copied as up to date belongs to the copied
  // position and shape. A dirty one is reported to the tree, as MarkBBoxDirty would do.
  i_bboxDirty = s->i_bboxDirty;
  if (i_bboxDirty && g_RTreeMarkDirty != nullptr) g_RTreeMarkDirty(this);
  i_bbox = s->i_bbox;
  i_visible = s->i_visible;
  i_solid = s->i_solid;
  i_persistent = s->i_persistent;
  i_objindex = s->i_objindex;
  i_object = s->i_object;
  if (addToObjectLists && i_object != nullptr) i_object->AddInstance(this);
  // Going through SetAlarm avoids making a record when neither side has one, and overwrites old
  // alarms when this side does. The physics body and previousObject are not copied: the destructor
  // releases the body, so two instances must not share one.
  for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) SetAlarm(a, s->GetAlarm(a));
  ObjectBase_CloneProperties(this, s);
  i_marked = s->i_marked;
  if (i_marked) g_UncountedMarks = true;
  i_deactivated = s->i_deactivated;
  i_pathindex = s->i_pathindex;
  i_pathposition = s->i_pathposition;
  i_pathpositionprevious = s->i_pathpositionprevious;
  i_pathspeed = s->i_pathspeed;
  i_pathscale = s->i_pathscale;
  i_pathorientation = s->i_pathorientation;
  SetPathEndAction(s->GetPathEndAction());
  i_timelineindex = s->i_timelineindex;
  i_timelineprevious = s->i_timelineprevious;
  i_timelineposition = s->i_timelineposition;
  i_timelinespeed = s->i_timelinespeed;
  i_timelinerunning = s->i_timelinerunning;
  i_timelineloop = s->i_timelineloop;
  i_creationCode = s->i_creationCode;
  i_preCreateCode = s->i_preCreateCode;
  i_outsideRoom = s->i_outsideRoom;
  i_layerId = s->i_layerId;
}

bool CInstance::SaveState(IValueStream* stream) {
  SavedWriter w{stream};
  w.i(i_id);
  w.flag(i_deactivated);
  w.i(i_objindex);
  w.i(i_spriteindex);
  for (float f : {i_imageindex, i_imagespeed, i_imagescalex, i_imagescaley, i_imageangle, i_imagealpha}) w.f(f);
  w.u(i_imageblend);
  w.i(i_maskindex);
  w.f(i_depth);
  w.flag(i_precise);
  for (float f : {i_x, i_y, i_xstart, i_ystart, i_xprevious, i_yprevious, i_direction, i_speed, i_friction,
                  i_gravitydir, i_gravity, i_hspeed, i_vspeed}) {
    w.f(f);
  }
  // Written as left, right, top, bottom, which is not the member order of i_bbox; LoadState reads
  // them back in this same order.
  for (int32_t e : {i_bbox.left, i_bbox.right, i_bbox.top, i_bbox.bottom}) w.i(e);
  w.flag(i_visible);
  w.flag(i_solid);
  w.flag(i_persistent);
  for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) w.i(GetAlarm(a));
  w.flag(i_marked);
  w.i(i_pathindex);
  for (float f : {i_pathposition, i_pathpositionprevious, i_pathspeed, i_pathscale, i_pathorientation}) w.f(f);
  w.i(GetPathEndAction());
  w.f(i_pathxstart);
  w.f(i_pathystart);
  w.i(i_timelineindex);
  for (float f : {i_timelineprevious, i_timelineposition, i_timelinespeed}) w.f(f);
  w.flag(i_timelinerunning);
  w.flag(i_timelineloop);
  w.flag(i_outsideRoom);
  w.i(i_layerId);
  bool whole = true;
  // Without variable slots no count is written. LoadState decides by its own m_slotCount whether
  // to expect one.
  if (m_slotCount > 0) {
    w.i(m_slotCount);
    for (int32_t i = 0; i < m_slotCount; ++i) {
      // A failed value does not end the loop, so the number of values attempted still matches the
      // count written above.
      if (!RValue_Serialise(ObjectBase_GetSlot(this, i), stream)) whole = false;
    }
  }
  return whole;
}

bool CInstance::LoadState(IValueStream* stream, bool addToObjectLists) {
  SavedReader r{stream};
  i_id = r.i();
  i_deactivated = r.flag();
  const int32_t objectIndex = r.i();
  // Checked before the index is used, so a record cut short here changes no object list. The id
  // and the deactivated flag have been replaced by then.
  if (!r.ok) return false;
  // Comes first because it fills in the object's sprite, mask, depth and flags, which the saved
  // values then replace. A deactivated instance is not added to the object lists.
  AssignObject(objectIndex, addToObjectLists && !i_deactivated);
  i_spriteindex = r.i();
  for (float* f : {&i_imageindex, &i_imagespeed, &i_imagescalex, &i_imagescaley, &i_imageangle, &i_imagealpha}) {
    *f = r.f();
  }
  i_imageblend = r.u();
  i_maskindex = r.i();
  i_depth = r.f();
  i_precise = r.flag();
  for (float* f : {&i_x, &i_y, &i_xstart, &i_ystart, &i_xprevious, &i_yprevious, &i_direction, &i_speed, &i_friction,
                   &i_gravitydir, &i_gravity, &i_hspeed, &i_vspeed}) {
    *f = r.f();
  }
  for (int32_t* e : {&i_bbox.left, &i_bbox.right, &i_bbox.top, &i_bbox.bottom}) *e = r.i();
  i_visible = r.flag();
  i_solid = r.flag();
  i_persistent = r.flag();
  for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) SetAlarm(a, r.i());
  i_marked = r.flag();
  if (i_marked) g_UncountedMarks = true;
  i_pathindex = r.i();
  for (float* f : {&i_pathposition, &i_pathpositionprevious, &i_pathspeed, &i_pathscale, &i_pathorientation}) {
    *f = r.f();
  }
  SetPathEndAction(r.i());
  i_pathxstart = r.f();
  i_pathystart = r.f();
  i_timelineindex = r.i();
  for (float* f : {&i_timelineprevious, &i_timelineposition, &i_timelinespeed}) *f = r.f();
  i_timelinerunning = r.flag();
  i_timelineloop = r.flag();
  i_outsideRoom = r.flag();
  i_layerId = r.i();
  if (!r.ok) return false;
  if (m_slotCount <= 0) return true;
  const int32_t count = r.i();
  // Each value takes at least its 4-byte kind word: a count the bytes left
  // cannot hold is refused before anything is read.
  if (!r.ok || count < 0 || uint64_t(count) * 4 > stream->BytesLeft()) {
    g_OutputConsole->Output("game_load: instance %d record counts %d variables, more than its data holds\n", i_id,
                            count);
    return false;
  }
  if (count != m_slotCount) g_OutputConsole->Output("WARNING! game_load variable mismatch - unpredictable results!\n");
  // If the record holds fewer values than there are slots, the remaining slots keep what they had.
  for (int32_t i = 0; i < count; ++i) {
    if (i < m_slotCount) {
      if (!RValue_Deserialise(ObjectBase_GetSlot(this, i), stream)) return false;
    } else {
      // Surplus values still have to be read, so that the stream ends up behind this record; each
      // is read into a temporary and freed, also when reading it fails.
      RValue dropped;
      RValue_SetReal(&dropped, 0.0);
      bool ok = RValue_Deserialise(&dropped, stream);
      RValue_Free(&dropped);
      if (!ok) return false;
    }
  }
  return true;
}
