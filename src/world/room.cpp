#include "world/room.h"

#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "world/object.h"

CRoom* g_RunRoom = nullptr;
RoomInstanceHooks g_RoomInstanceHooks{};
int32_t g_RoomIndex = -1;

namespace {

struct RoomTables {
  std::vector<CRoom*> templates;    // by index; null: no room
  std::vector<char*> names;         // by index; MemAlloc'd copies
  std::vector<int32_t> order;       // room indices in play order
} s_rooms;

int32_t orderPosition(int32_t index) {
  for (size_t i = 0; i < s_rooms.order.size(); ++i)
    if (s_rooms.order[i] == index) return int32_t(i);
  return -1;
}

}  // namespace

CRoom::CRoom() = default;

CRoom::~CRoom() {
  MemFree(caption);
  MemFree(creationCodeText);
  MemFree(name);
  MemFree(createdIds);
  MemFree(tiles);
}

void CRoom::DeleteInstance(CInstance* instance) {
  if (g_RoomInstanceHooks.removeFromLayer) g_RoomInstanceHooks.removeFromLayer(instance);
  Instance_RemoveFromIdHash(instance->i_id);
  (instance->i_deactivated ? deactivated : active).Remove(instance);
  delete instance;
}

void CRoom::RemoveDeletedInstances() {
  // Rebuilding the tree once is cheaper than many single removals.
  bool dropTree = g_RoomInstanceHooks.treeInUse && g_RoomInstanceHooks.treeInUse() && g_PendingDestroyCount > 250;
  if (dropTree && g_RoomInstanceHooks.treeDrop) g_RoomInstanceHooks.treeDrop();
  for (CInstance* i = active.First(); i != nullptr;) {
    CInstance* next = i->i_next;
    if (i->i_marked) {
      g_DepthChangeQueue.RemoveAll(i);
      DeleteInstance(i);
    }
    i = next;
  }
  if (dropTree && g_RoomInstanceHooks.treeRebuild) g_RoomInstanceHooks.treeRebuild(this);
  g_PendingDestroyCount = 0;
}

void CRoom::ApplyActivationChanges() {
  for (CInstance* i = deactivated.First(); i != nullptr;) {
    CInstance* next = i->i_next;
    if (!i->i_deactivated) {
      deactivated.Remove(i);
      active.AddByDepth(i);
      if (i->i_object) i->i_object->AddInstance(i);
    }
    i = next;
  }
  for (CInstance* i = active.First(); i != nullptr;) {
    CInstance* next = i->i_next;
    if (i->i_deactivated) {
      active.Remove(i);
      deactivated.AddLast(i);
      if (i->i_object) i->i_object->RemoveInstance(i);
    }
    i = next;
  }
}

CRoom* Room_Get(int32_t index) {
  if (index < 0 || size_t(index) >= s_rooms.templates.size()) return nullptr;
  return s_rooms.templates[size_t(index)];
}

bool Room_Exists(int32_t index) { return Room_Get(index) != nullptr; }

const char* Room_GetName(int32_t index) {
  if (index < 0 || size_t(index) >= s_rooms.names.size() || s_rooms.names[size_t(index)] == nullptr)
    return "<undefined>";
  return s_rooms.names[size_t(index)];
}

int32_t Room_Count() { return int32_t(s_rooms.templates.size()); }

int32_t Room_Find(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < s_rooms.names.size(); ++i)
    if (s_rooms.names[i] != nullptr && std::strcmp(s_rooms.names[i], name) == 0) return int32_t(i);
  return -1;
}

int32_t Room_First() { return s_rooms.order.empty() ? -1 : s_rooms.order.front(); }
int32_t Room_Last() { return s_rooms.order.empty() ? -1 : s_rooms.order.back(); }

int32_t Room_Next(int32_t index) {
  int32_t at = orderPosition(index);
  return at < 0 || size_t(at) + 1 >= s_rooms.order.size() ? -1 : s_rooms.order[size_t(at) + 1];
}

int32_t Room_Previous(int32_t index) {
  int32_t at = orderPosition(index);
  return at <= 0 ? -1 : s_rooms.order[size_t(at) - 1];
}

void Room_SetOrder(const uint32_t* indices, uint32_t count) {
  s_rooms.order.assign(indices, indices + count);
}

void RoomArray_SetLength(int32_t length) {
  if (length < 0) length = 0;
  for (size_t i = size_t(length); i < s_rooms.templates.size(); ++i) {
    delete s_rooms.templates[i];
    MemFree(s_rooms.names[i]);
  }
  s_rooms.templates.resize(size_t(length), nullptr);
  s_rooms.names.resize(size_t(length), nullptr);
}
