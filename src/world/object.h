// CObject: the template of instances (sprite, mask, depth, parent, flags,
// physics properties, the table of its events) and the object table, read
// from the OBJT chunk or added at run time. Each object lists its own
// instances and, separately, those of itself and every descendant.
//
// Parent walks are bounded by the object count and parent cycles in the
// data are cut at load, so no walk can loop.
#pragma once
#include <cstdint>

class CEvent;
struct CInstance;

constexpr int EVENT_TYPE_COUNT = 15;

enum : int32_t {
  OBJECT_SOLID = 1,
  OBJECT_VISIBLE = 2,
  OBJECT_PERSISTENT = 4,
  OBJECT_COLLISION_EVENTS = 8,
  OBJECT_COLLISIONS_ON = 0x10,
};

struct ObjectPoint {
  float x, y;
};

// An instance list {first, last, count} of nodes {next, previous, instance}.
struct ObjectInstanceNode {
  ObjectInstanceNode* next;
  ObjectInstanceNode* prev;
  CInstance* instance;
};
struct ObjectInstanceList {
  ObjectInstanceNode* first = nullptr;
  ObjectInstanceNode* last = nullptr;
  int32_t count = 0;
  void Append(CInstance* instance);
  // Removes the first node holding the instance; false when none does.
  bool Remove(CInstance* instance);
  void Clear();
};

class CObject {
 public:
  explicit CObject(int32_t index) : m_index(index) {}
  ~CObject();
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  void Clear();
  void Free() { Clear(); }
  void SetName(const char* text);
  void SetNameOwned(char* text);

  // The event of this object alone, or null; number < 0 or type > 14
  // reports "Invalid event argument" (fatal).
  CEvent* GetEvent(int type, int number) const;
  // With the parent chain and the collision parent rule; *definer gets the
  // object that defines it.
  CEvent* FindEvent(int type, int number, CObject** definer = nullptr) const;
  bool FindEventCode(int type, int number) const;
  bool IsDescendantOf(int32_t index) const;
  // Slot for event (type, number), growing the row; type must be 0..14.
  CEvent*& EventSlot(int type, int number);

  void AddInstance(CInstance* instance);
  void RemoveInstance(CInstance* instance);
  void ClearInstanceLists();
  void PrepareEvents();

  int32_t m_flags = OBJECT_VISIBLE | OBJECT_COLLISIONS_ON;
  int32_t m_spriteIndex = -1;
  int32_t m_depth = 0;
  int32_t m_parent = -1;
  int32_t m_maskIndex = -1;
  char* m_name = nullptr;  // MemAlloc'd; null when empty
  int32_t m_index;
  uint8_t m_usesPhysics = 0;
  uint8_t m_sensor = 0;
  int32_t m_shape = 0;
  int32_t m_group = 0;
  float m_density = 0;
  float m_restitution = 0;
  float m_linearDamping = 0;
  float m_angularDamping = 0;
  float m_friction = 0;
  uint8_t m_awake = 0;
  uint8_t m_kinematic = 0;
  int32_t m_pointCount = 0;
  ObjectPoint* m_points = nullptr;  // MemAlloc'd
  CObject* m_parentObject = nullptr;
  struct EventRow {
    int32_t count = 0;
    CEvent** events = nullptr;  // MemAlloc'd, count entries
  } m_events[EVENT_TYPE_COUNT];
  ObjectInstanceList m_ownInstances;
  ObjectInstanceList m_allInstances;
};

// The object table.
void Object_InitTable();
void Object_FreeAll();
// OBJT: every offset and count is checked against the chunk; a bad entry is
// reported on the console and fails the load.
bool Object_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
bool Object_Prepare();
int32_t Object_Add();
void Object_Delete(int32_t index);
bool Object_Exists(int32_t index);
CObject* ObjectIndex_Find(int32_t index);
const char* Object_GetName(int32_t index);
int32_t Object_FindByName(const char* name);
int32_t Object_Count();
void Object_LinkParents();
void Object_ClearAllInstanceLists();
void Object_Nop();
// Changes a parent at run time: refuses a parent that would make a cycle
// (false), then sets the index and pointer (none for a negative parent) and
// rebuilds every all-instances list and the per-event lists.
bool Object_SetParent(int32_t index, int32_t parent);
// Set when an OBJT sprite word had bit 31 set over bits 28..30 clear.
extern bool g_ObjectSpriteMarker;

// The one way built-ins visit the instances a target value names: -1 self,
// -2 other, -3 all, 100000+ an instance id, else an object index with its
// descendants (then the object-change and activation-change queues, then
// the deactivated list when asked). Callers test each instance's flags.
class CInstanceIterator {
 public:
  void Init(int32_t target, CInstance* self, CInstance* other, bool includeDeactivated);
  CInstance* Current() const { return m_current; }
  CInstance* Next();

 private:
  CInstance* Advance();
  int32_t m_target = 0;
  int m_stage = 0;
  bool m_includeDeactivated = false;
  CInstance* m_current = nullptr;
  ObjectInstanceNode* m_node = nullptr;
  CInstance* m_roomNext = nullptr;
  int32_t m_queuePos = 0;
};
