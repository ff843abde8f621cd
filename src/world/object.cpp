/*
 * Holds the object records in a hash table by index, fills it from the OBJT chunk, and answers
 * event lookups and instance walks over it. Loading reads each entry into a record, then cuts
 * parent cycles, then links the parent pointers, in that order. A parent is kept twice: event
 * lookups and ancestry tests follow the index, while the instance lists follow the pointer, so a
 * change of parent must update both. Each record lists its own instances and those of its
 * descendants, which lets the iterator at the end walk a target without searching the room.
 * Changes to the table, the event rows or a parent call ObjectLists_Invalidate.
 */
#include "world/object.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/console.h"
#include "base/fixed_blocks.h"
#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object_lists.h"
#include "world/world_state.h"

// Set while loading when a sprite index carries the marker bit, and reset by Object_FreeAll.
bool g_ObjectSpriteMarker = false;

namespace {

// Must stay a power of two, because the bucket is picked by masking with kBuckets - 1: indices 3
// and 515 share bucket 3.
constexpr int kBuckets = 512;
// Event numbers beyond this are refused: a row grows to number + 1 entries.
constexpr uint32_t kMaxEventNumber = 65536;

struct TableEntry {
  int32_t index;
  CObject* record;
};

// The count is one past the highest index handed out, not the number of records. Empty entries and
// deleted objects leave gaps, so a loop up to it must expect null from ObjectIndex_Find.
struct ObjectTable {
  std::vector<TableEntry>* buckets = nullptr;  // kBuckets chains, insertion order
  int32_t count = 0;
} s_table;

// Built byte by byte, so the offset needs no alignment and the byte order of the machine does not
// matter.
uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
float readF32(const uint8_t* p) {
  uint32_t bits = readLe32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Hands the record to the table, which deletes it in Object_Delete or Object_FreeAll.
void insert(CObject* record) {
  if (s_table.buckets == nullptr) s_table.buckets = new std::vector<TableEntry>[kBuckets];
  s_table.buckets[record->m_index & (kBuckets - 1)].push_back({record->m_index, record});
}

// The parent record by index, or null.
CObject* parentOf(const CObject* o) { return o->m_parent >= 0 ? ObjectIndex_Find(o->m_parent) : nullptr; }

// Step 1 of the lookup: the object, then its parents by index.
CEvent* findOnChain(const CObject* start, int type, int number, CObject** definer) {
  // Allows the object itself and as many parents as the table has indices, so the walk ends even
  // if the parents form a loop.
  int32_t steps = s_table.count + 1;
  for (const CObject* o = start; o != nullptr && steps-- > 0; o = parentOf(o)) {
    if (CEvent* e = o->GetEvent(type, number)) {
      // Tells the caller which object in the chain holds the event; it is left unwritten when
      // nothing is found.
      if (definer) *definer = const_cast<CObject*>(o);
      return e;
    }
  }
  return nullptr;
}

// Reader state of one OBJT entry: every read is checked against the chunk.
struct EntryReader {
  const uint8_t* image;
  uint32_t chunkStart, chunkEnd;  // image offsets of the payload
  int32_t entry;
  bool ok = true;

  // The sum is taken in 64 bits so that a large offset cannot wrap round and pass. Only the first
  // failure is printed, and ok then stays false for the rest of the entry.
  bool fits(uint32_t at, uint64_t bytes, const char* what) {
    if (at >= chunkStart && uint64_t(at) + bytes <= chunkEnd) return true;
    if (ok) {
      g_OutputConsole->Output("Game data: chunk OBJT entry %d: %s at offset %u (%llu bytes) lies outside the chunk\n",
                              entry, what, at, static_cast<unsigned long long>(bytes));
    }
    ok = false;
    return false;
  }
  uint32_t u32(uint32_t at) { return readLe32(image + at); }
};

// Follows three levels of image offsets: a table with one list per event type, a list with one
// offset per event, and an entry with the event number followed by its action list. Each count is
// checked before the offsets behind it are read.
bool readEvents(EntryReader& r, CObject* o, uint32_t at) {
  if (!r.fits(at, 4, "event table")) return false;
  uint32_t types = r.u32(at);
  if (types > EVENT_TYPE_COUNT) {
    g_OutputConsole->Output("Game data: chunk OBJT entry %d: %u event types, at most %d\n", r.entry, types,
                            EVENT_TYPE_COUNT);
    return false;
  }
  if (!r.fits(at + 4, uint64_t(types) * 4, "event table")) return false;
  for (uint32_t t = 0; t < types; ++t) {
    uint32_t list = r.u32(at + 4 + 4 * t);
    if (!r.fits(list, 4, "event list")) return false;
    uint32_t k = r.u32(list);
    // The count comes from the file, so it is widened before the multiplication: 0x40000000 times
    // 4 would be 0 in 32 bits and seem to fit.
    if (!r.fits(list + 4, uint64_t(k) * 4, "event list")) return false;
    for (uint32_t j = 0; j < k; ++j) {
      uint32_t entry = r.u32(list + 4 + 4 * j);
      if (!r.fits(entry, 8, "event entry")) return false;
      uint32_t number = r.u32(entry);
      if (number >= kMaxEventNumber) {
        g_OutputConsole->Output("Game data: chunk OBJT entry %d: event number %u of type %u, at most %u\n", r.entry,
                                number, t, kMaxEventNumber - 1);
        return false;
      }
      CEvent*& slot = o->EventSlot(int(t), int(number));
      // An event number that occurs twice for one type reuses the first CEvent and loads into it
      // again.
      if (slot == nullptr) slot = new CEvent();
      if (g_CodeGame.hasCode && !slot->Load(r.image, r.chunkStart, r.chunkEnd, entry + 4)) {
        g_OutputConsole->Output("Game data: chunk OBJT entry %d: action list of event %u,%u lies outside the chunk\n",
                                r.entry, t, number);
        return false;
      }
    }
  }
  return true;
}

bool readEntry(EntryReader& r, CObject* o, uint32_t at) {
  const int v = g_WorldSettings.bytecodeVersion;
  // Covers the eight fixed fields. The first, the name offset, is left to Object_Load, since names
  // are checked against the whole image rather than the chunk.
  if (!r.fits(at, 32, "object record")) return false;
  uint32_t sprite = r.u32(at + 4);
  // Bit 31 counts as a marker only when bits 28 to 30 are clear: 0x80000005 becomes sprite 5,
  // while -1, with all bits set, stays -1.
  if ((sprite & 0x70000000u) == 0 && (sprite & 0x80000000u) != 0) {
    sprite &= 0x7FFFFFFFu;
    g_ObjectSpriteMarker = true;
  }
  o->m_spriteIndex = int32_t(sprite);
  o->m_flags = OBJECT_COLLISIONS_ON | (r.u32(at + 8) ? OBJECT_VISIBLE : 0) | (r.u32(at + 12) ? OBJECT_SOLID : 0) |
               (r.u32(at + 20) ? OBJECT_PERSISTENT : 0);
  o->m_depth = int32_t(r.u32(at + 16));
  o->m_parent = int32_t(r.u32(at + 24));
  o->m_maskIndex = int32_t(r.u32(at + 28));
  uint32_t pos = at + 32;
  if (v >= 6) {
    // From version 9 on, three more 4-byte fields follow the first 36 bytes: friction, awake and
    // kinematic. Older data gets fixed values for them below.
    const uint32_t fixed = v >= 9 ? 48 : 36;
    if (!r.fits(pos, fixed, "physics fields")) return false;
    o->m_usesPhysics = r.u32(pos) != 0;
    o->m_sensor = r.u32(pos + 4) != 0;
    o->m_shape = int32_t(r.u32(pos + 8));
    o->m_density = readF32(r.image + pos + 12);
    o->m_restitution = readF32(r.image + pos + 16);
    o->m_group = int32_t(r.u32(pos + 20));
    o->m_linearDamping = readF32(r.image + pos + 24);
    o->m_angularDamping = readF32(r.image + pos + 28);
    auto points = int32_t(r.u32(pos + 32));
    if (v >= 9) {
      o->m_friction = readF32(r.image + pos + 36);
      o->m_awake = r.u32(pos + 40) != 0;
      o->m_kinematic = r.u32(pos + 44) != 0;
    } else {
      o->m_friction = 0.2f;
      o->m_awake = 1;
      o->m_kinematic = 0;
    }
    pos += fixed;
    // Tested while still signed, because the widening to 64 bits below would turn a negative count
    // into a huge one.
    if (points < 0) {
      g_OutputConsole->Output("Game data: chunk OBJT entry %d: negative point count %d\n", r.entry, points);
      return false;
    }
    // Comes before the allocation, so a count too large for the chunk never reaches it.
    if (!r.fits(pos, uint64_t(points) * 8, "shape points")) return false;
    o->m_pointCount = points;
    if (points > 0) {
      o->m_points = static_cast<ObjectPoint*>(QB_ALLOC(uint32_t(points) * uint32_t(sizeof(ObjectPoint))));
      for (int32_t i = 0; i < points; ++i) {
        o->m_points[i].x = readF32(r.image + pos + 8 * uint32_t(i));
        o->m_points[i].y = readF32(r.image + pos + 8 * uint32_t(i) + 4);
      }
    }
    // The event table starts right after the points, 8 bytes for each.
    pos += uint32_t(points) * 8;
  }
  return readEvents(r, o, pos);
}

// A parent chain that comes back to an object would make every walk loop:
// the lowest index of each cycle loses its parent.
void cutParentCycles() {
  for (int32_t i = 0; i < s_table.count; ++i) {
    CObject* o = ObjectIndex_Find(i);
    if (o == nullptr) continue;
    int32_t steps = s_table.count;
    // The step limit also ends walks that enter a cycle without o in it. With parents 1 to 2, 2 to
    // 5 and 5 to 2, the walk from 1 runs out of steps; the walk from 2 then meets itself and 2
    // loses its parent.
    for (CObject* p = parentOf(o); p != nullptr && steps-- > 0; p = parentOf(p)) {
      if (p == o) {
        g_OutputConsole->Output("WARNING: object %s (%d) is its own ancestor through parent %d: parent cleared\n",
                                o->m_name ? o->m_name : "<undefined>", i, o->m_parent);
        o->m_parent = -1;
        o->m_parentObject = nullptr;
        break;
      }
    }
  }
}

// Visits bucket by bucket, not in index order. The callback must not add or remove table entries,
// since that would disturb the vectors being walked; deleting the record itself is possible
// because only the entry is read.
template <typename Fn>
void forEachObject(Fn fn) {
  if (s_table.buckets == nullptr) return;
  for (int b = 0; b < kBuckets; ++b) {
    for (const TableEntry& e : s_table.buckets[b]) fn(e.record);
  }
}

}  // namespace

// ---- Instance lists ----

namespace {

// The lists' nodes: 24-byte blocks of a pool of their own (main thread only,
// as the lists are), where the allocator would round each up to 32 bytes.
FixedBlocks<sizeof(ObjectInstanceNode)> s_instanceNodes;

ObjectInstanceNode* newNode(ObjectInstanceNode* prev, CInstance* instance) {
  // The node is built in a block of the pool, so it must go back through freeNode and not through
  // delete.
  return new (s_instanceNodes.take()) ObjectInstanceNode{nullptr, prev, instance};
}

void freeNode(ObjectInstanceNode* node) { s_instanceNodes.give(node); }

}  // namespace

// Keeps the order of arrival and does not look for the instance first, so appending it twice lists
// it twice.
void ObjectInstanceList::Append(CInstance* instance) {
  ObjectInstanceNode* node = newNode(last, instance);
  if (last) last->next = node; else first = node;
  last = node;
  ++count;
}

// Searches from the front and takes out the first match only; false means the instance was not
// listed.
bool ObjectInstanceList::Remove(CInstance* instance) {
  for (ObjectInstanceNode* n = first; n != nullptr; n = n->next) {
    if (n->instance != instance) continue;
    if (n->prev) n->prev->next = n->next; else first = n->next;
    if (n->next) n->next->prev = n->prev; else last = n->prev;
    freeNode(n);
    --count;
    return true;
  }
  return false;
}

void ObjectInstanceList::Clear() {
  for (ObjectInstanceNode* n = first; n != nullptr;) {
    // The link is read before the node goes back to the pool.
    ObjectInstanceNode* next = n->next;
    freeNode(n);
    n = next;
  }
  first = last = nullptr;
  count = 0;
}

// ---- Record ----

CObject::~CObject() {
  Clear();
  // Clear leaves the shape points alone, so they are released here.
  MemFree(m_points);
}

// Frees the name, the events and the list nodes and puts back the defaults. The index stays,
// because the table finds the record by it; the listed instances themselves are not deleted.
void CObject::Clear() {
  m_flags = OBJECT_VISIBLE | OBJECT_COLLISIONS_ON;
  m_spriteIndex = -1;
  m_depth = 0;
  m_parent = -1;
  m_parentObject = nullptr;
  m_maskIndex = -1;
  MemFree(m_name);
  m_name = nullptr;
  for (EventRow& row : m_events) {
    for (int32_t i = 0; i < row.count; ++i) delete row.events[i];
    MemFree(row.events);
    row = EventRow{};
  }
  ClearInstanceLists();
}

void CObject::SetName(const char* text) {
  // The old name is freed before the new one is copied, so text must not point into the current
  // name. A null or empty text leaves the object without a name.
  MemFree(m_name);
  m_name = nullptr;
  if (text != nullptr && text[0] != '\0') m_name = String_Duplicate(text);
}

// Takes the buffer itself instead of a copy; it must be memory that MemFree can release, and the
// caller must not free it.
void CObject::SetNameOwned(char* text) {
  MemFree(m_name);
  m_name = text;
}

CEvent* CObject::GetEvent(int type, int number) const {
  if (number < 0 || type < 0 || type >= EVENT_TYPE_COUNT) {
    Error_Report("Invalid event argument", true);
    return nullptr;
  }
  const EventRow& row = m_events[type];
  // A number beyond the row is no error: rows grow only as far as the highest number used. A slot
  // whose event is not Present counts as empty too.
  if (number >= row.count) return nullptr;
  CEvent* e = row.events[number];
  return e != nullptr && e->Present() ? e : nullptr;
}

CEvent* CObject::FindEvent(int type, int number, CObject** definer) const {
  if (CEvent* e = findOnChain(this, type, number, definer)) return e;
  // For a collision the number is the index of the other object, so when no exact event exists the
  // search repeats with each of that object's parents. If 7 has parent 4, this object and its
  // parents are first asked for 7, then all of them for 4.
  if (type != EVENT_COLLISION) return nullptr;
  const CObject* q = ObjectIndex_Find(number);
  if (q == nullptr) return nullptr;
  int32_t steps = s_table.count;
  for (const CObject* a = parentOf(q); a != nullptr && steps-- > 0; a = parentOf(a)) {
    if (CEvent* e = findOnChain(this, type, a->m_index, definer)) return e;
  }
  return nullptr;
}

// Unlike FindEvent, this does not try the parents of the other object for a collision.
bool CObject::FindEventCode(int type, int number) const { return findOnChain(this, type, number, nullptr) != nullptr; }

// Starts at the parent, so an object is not its own descendant.
bool CObject::IsDescendantOf(int32_t index) const {
  int32_t steps = s_table.count;
  for (const CObject* p = parentOf(this); p != nullptr && steps-- > 0; p = parentOf(p)) {
    if (p->m_index == index) return true;
  }
  return false;
}

// The reference points into the row's array and holds only until that row grows again or is
// cleared. The number must not be negative, and the type is not checked here.
CEvent*& CObject::EventSlot(int type, int number) {
  ObjectLists_Invalidate();
  EventRow& row = m_events[type];
  if (number >= row.count) {
    auto grown = uint32_t(number + 1);
    row.events = static_cast<CEvent**>(QB_REALLOC(row.events, grown * uint32_t(sizeof(CEvent*))));
    // QB_REALLOC does not clear the added part, and GetEvent and Clear rely on unused slots being
    // null.
    for (uint32_t i = uint32_t(row.count); i < grown; ++i) row.events[i] = nullptr;
    row.count = int32_t(grown);
  }
  return row.events[number];
}

// Lists the instance here and in the all-instances list of this object and every linked parent.
// RemoveInstance walks the same pointers, so they must be linked before instances are added.
void CObject::AddInstance(CInstance* instance) {
  m_ownInstances.Append(instance);
  int32_t steps = s_table.count + 1;
  for (CObject* o = this; o != nullptr && steps-- > 0; o = o->m_parentObject) o->m_allInstances.Append(instance);
}

void CObject::RemoveInstance(CInstance* instance) {
  m_ownInstances.Remove(instance);
  int32_t steps = s_table.count + 1;
  for (CObject* o = this; o != nullptr && steps-- > 0; o = o->m_parentObject) o->m_allInstances.Remove(instance);
}

void CObject::ClearInstanceLists() {
  m_ownInstances.Clear();
  m_allInstances.Clear();
}

void CObject::PrepareEvents() {
  for (int t = 0; t < EVENT_TYPE_COUNT; ++t) {
    for (int32_t n = 0; n < m_events[t].count; ++n) {
      g_EventContext.eventType = t;
      g_EventContext.eventNumber = n;
    }
  }
}

// ---- Table ----

void Object_InitTable() {
  Object_FreeAll();
  s_table.buckets = new std::vector<TableEntry>[kBuckets];
}

void Object_FreeAll() {
  ObjectLists_Invalidate();
  // The records go first, since the buckets are the only way to reach them.
  forEachObject([](CObject* o) { delete o; });
  delete[] s_table.buckets;
  s_table.buckets = nullptr;
  s_table.count = 0;
  g_ObjectSpriteMarker = false;
}

bool Object_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  ObjectLists_Invalidate();
  if (payload < image || payload + length > image + imageSize || length < 4) {
    g_OutputConsole->Output("Game data: chunk OBJT is %u bytes, too short for its count\n", length);
    return false;
  }
  const auto chunkStart = uint32_t(payload - image);
  uint32_t n = readLe32(payload);
  // Length was found to be at least 4 above, so the subtraction cannot wrap.
  if (uint64_t(n) * 4 > length - 4) {
    g_OutputConsole->Output("Game data: chunk OBJT counts %u objects but holds %u bytes\n", n, length);
    return false;
  }
  if (s_table.buckets == nullptr) Object_InitTable();
  bool ok = true;
  for (uint32_t i = 0; i < n && ok; ++i) {
    uint32_t at = readLe32(payload + 4 + 4 * i);
    // A zero offset marks an empty entry: index i gets no record, but still counts towards the
    // table's count.
    if (at == 0) continue;
    EntryReader r{image, chunkStart, chunkStart + length, int32_t(i)};
    auto* o = new CObject(int32_t(i));
    ok = readEntry(r, o, at) && r.ok;
    if (ok) {
      uint32_t nameOffset = readLe32(image + at);
      if (nameOffset != 0) {
        // The name may lie anywhere in the image. Its ending zero must be found before the image
        // ends, because SetName reads it as a C string.
        const void* nul = nameOffset < imageSize ? std::memchr(image + nameOffset, 0, imageSize - nameOffset) : nullptr;
        if (nul == nullptr) {
          g_OutputConsole->Output("Game data: chunk OBJT entry %u: name offset %u is not a text of the file\n", i,
                                  nameOffset);
          ok = false;
        } else {
          o->SetName(reinterpret_cast<const char*>(image + nameOffset));
        }
      }
    }
    // A record that failed to load is inserted as well, so that the table owns it and
    // Object_FreeAll releases it; the loop then ends.
    insert(o);
  }
  if (int32_t(n) > s_table.count) s_table.count = int32_t(n);
  // Has to come before the linking, which would otherwise turn a cycle of indices into a cycle of
  // pointers.
  cutParentCycles();
  Object_LinkParents();
  return ok;
}

bool Object_Prepare() {
  g_StartupConsole->Output("Preparing %d objects:\n", s_table.count);
  ObjectLists_Invalidate();
  forEachObject([](CObject* o) {
    g_StartupConsole->Output("\tObjects %d: %s\n", o->m_index, o->m_name ? o->m_name : "");
    g_EventContext.objectIndex = o->m_index;
    o->PrepareEvents();
  });
  Object_LinkParents();
  return true;
}

int32_t Object_Add() {
  ObjectLists_Invalidate();
  // The count is the next unused index: at 12 the new object gets index 12 and the name
  // __newobject12, and the count becomes 13. Object_Delete never lowers it, so a deleted index is
  // not handed out again.
  auto* o = new CObject(s_table.count);
  char name[32];
  std::snprintf(name, sizeof name, "__newobject%d", s_table.count);
  o->SetName(name);
  insert(o);
  return s_table.count++;
}

void Object_Delete(int32_t index) {
  ObjectLists_Invalidate();
  if (s_table.buckets == nullptr) return;
  std::vector<TableEntry>& chain = s_table.buckets[index & (kBuckets - 1)];
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].index != index) continue;
    CObject* o = chain[i].record;
    chain.erase(chain.begin() + ptrdiff_t(i));
    // Instances of the deleted object go on as instances without an object.
    for (ObjectInstanceNode* n = o->m_ownInstances.first; n != nullptr; n = n->next) n->instance->i_object = nullptr;
    // Children lose only the pointer and keep the parent index, for which ObjectIndex_Find now
    // gives null. The entry was erased above, so this walk does not visit o itself.
    forEachObject([o](CObject* other) {
      if (other->m_parentObject == o) other->m_parentObject = nullptr;
    });
    delete o;
    return;
  }
}

CObject* ObjectIndex_Find(int32_t index) {
  if (s_table.buckets == nullptr) return nullptr;
  // A negative index is harmless to the mask: -1 lands in bucket 511, where the comparison of the
  // full index finds nothing.
  for (const TableEntry& e : s_table.buckets[index & (kBuckets - 1)]) {
    if (e.index == index) return e.record;
  }
  return nullptr;
}

bool Object_Exists(int32_t index) { return ObjectIndex_Find(index) != nullptr; }

const char* Object_GetName(int32_t index) {
  CObject* o = ObjectIndex_Find(index);
  return o != nullptr && o->m_name != nullptr ? o->m_name : "<undefined>";
}

// Compares with case and goes by bucket, so among equal names the first in table order wins, not
// necessarily the lowest index.
int32_t Object_FindByName(const char* name) {
  if (s_table.buckets == nullptr || name == nullptr) return -1;
  for (int b = 0; b < kBuckets; ++b) {
    for (const TableEntry& e : s_table.buckets[b]) {
      if (e.record->m_name != nullptr && std::strcmp(e.record->m_name, name) == 0) return e.index;
    }
  }
  return -1;
}

int32_t Object_Count() { return s_table.count; }

void Object_LinkParents() {
  forEachObject([](CObject* o) {
    if (o->m_parent >= 0 && o->m_parent <= 99999) {
      if (CObject* p = ObjectIndex_Find(o->m_parent)) o->m_parentObject = p;
    }
  });
}

void Object_ClearAllInstanceLists() {
  forEachObject([](CObject* o) { o->ClearInstanceLists(); });
}

void Object_Nop() {}

bool Object_SetParent(int32_t index, int32_t parent) {
  CObject* o = ObjectIndex_Find(index);
  if (o == nullptr) return false;
  CObject* p = parent >= 0 ? ObjectIndex_Find(parent) : nullptr;
  // Refuses a parent that is the object itself or one of its descendants, which would close a
  // cycle. The separate comparison is needed because IsDescendantOf does not count the object
  // itself.
  if (p != nullptr && (p == o || p->IsDescendantOf(index))) return false;
  // A parent index that names no object is still stored, with a null pointer beside it.
  o->m_parent = parent < 0 ? -1 : parent;
  o->m_parentObject = p;
  ObjectLists_Invalidate();
  // The all-instances lists follow the new parent chain.
  forEachObject([](CObject* r) { r->m_allInstances.Clear(); });
  // Needs every list emptied beforehand: clearing and refilling in one pass would wipe instances
  // that an earlier child had already added to its parent.
  forEachObject([](CObject* r) {
    for (ObjectInstanceNode* n = r->m_ownInstances.first; n != nullptr; n = n->next) {
      int32_t steps = s_table.count + 1;
      for (CObject* a = r; a != nullptr && steps-- > 0; a = a->m_parentObject) a->m_allInstances.Append(n->instance);
    }
  });
  ObjectLists_Build();
  return true;
}

// ---- Iteration over a target ----

void CInstanceIterator::Init(int32_t target, CInstance* self, CInstance* other, bool includeDeactivated) {
  // Finds the first instance and sets the stage from which Next goes on. Stage 0, kept for self,
  // other and a single instance id, means nothing follows the first one.
  m_target = target;
  m_includeDeactivated = includeDeactivated;
  m_node = nullptr;
  m_queuePos = 0;
  m_roomNext = nullptr;
  m_current = nullptr;
  m_stage = 0;
  if (target == -1) {
    m_current = self;
  } else if (target == -2) {
    m_current = other;
  } else if (target == -3) {
    // Target -3 walks the room's active list directly through the i_next links, without Advance.
    m_stage = 10;
    m_current = g_WorldRoom != nullptr && g_WorldRoom->active != nullptr ? g_WorldRoom->active->First() : nullptr;
  } else if (target >= 100000) {
    m_current = Instance_Find(target);
  } else if (target >= 0) {
    CObject* o = ObjectIndex_Find(target);
    if (o == nullptr) return;  // names no object: nothing at all
    m_stage = 1;
    m_node = o->m_allInstances.first;
    m_current = Advance();
  }
}

// Runs the stages for an object target in turn: its all-instances list, the object-change queue,
// the activation queue and, if asked for, the room's deactivated instances. Null means that all
// are used up.
CInstance* CInstanceIterator::Advance() {
  for (;;) {
    switch (m_stage) {
      case 1:
        if (m_node != nullptr) {
          CInstance* i = m_node->instance;
          // Moves on before the instance is returned, so its own node is not needed on the next
          // call.
          m_node = m_node->next;
          return i;
        }
        m_stage = 2;
        m_queuePos = 0;
        break;
      case 2:
      case 3: {
        InstanceQueue& q = m_stage == 2 ? g_ObjectChangeQueue : g_ActivationChangeQueue;
        while (m_queuePos < q.count) {
          CInstance* i = q.items[m_queuePos++];
          // Queued instances are compared by their exact object index; descendants are matched
          // only in the first and last stages.
          if (i->i_objindex == m_target) return i;
        }
        ++m_stage;
        m_queuePos = 0;
        if (m_stage == 4) {
          if (!m_includeDeactivated || g_WorldRoom == nullptr || g_WorldRoom->deactivated == nullptr) return nullptr;
          m_roomNext = g_WorldRoom->deactivated->First();
        }
        break;
      }
      case 4:
        while (m_roomNext != nullptr) {
          CInstance* i = m_roomNext;
          m_roomNext = i->i_next;
          // Deactivated instances are found by walking the room's list, so ancestry is tested for
          // each one here.
          if (i->i_objindex == m_target || (i->i_object != nullptr && i->i_object->IsDescendantOf(m_target))) return i;
        }
        m_stage = 0;
        return nullptr;
      default:
        return nullptr;
    }
  }
}

CInstance* CInstanceIterator::Next() {
  if (m_stage == 10) {
    // The link is read from the current instance only now, so that instance must still exist and
    // be in the list when Next is called.
    m_current = m_current != nullptr ? m_current->i_next : nullptr;
  } else if (m_stage == 0) {
    m_current = nullptr;
  } else {
    m_current = Advance();
  }
  return m_current;
}
