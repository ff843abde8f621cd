// Entering and leaving rooms: the runtime copies by room index, the
// carried-over persistent instances, and the exact order in which creation
// code and the room's events run.
#include <cstddef>
#include <vector>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "vm/code_execute.h"
#include "vm/globals.h"
#include "vm/rvalue.h"
#include "vm/world_interface.h"
#include "world/event.h"
#include "world/object.h"
#include "world/room.h"
#include "world/room_record.h"
#include "world/world_state.h"

using std::size_t;

namespace {

std::vector<CRoom*> s_runtime;       // by room index; null: not entered or released
std::vector<CInstance*> s_carried;   // copies of the persistent instances between rooms
WorldRoom s_worldRoom;

void setCurrent(CRoom* room) {
  g_RunRoom = room;
  if (room == nullptr) {
    g_WorldRoom = nullptr;
    return;
  }
  s_worldRoom.active = &room->active;
  s_worldRoom.deactivated = &room->deactivated;
  s_worldRoom.persistent = room->persistent;
  g_WorldRoom = &s_worldRoom;
}

void setRequest(int32_t request) {
  if (g_RoomInstanceHooks.setRoomRequest) g_RoomInstanceHooks.setRoomRequest(request);
}

template <typename Fn, typename... Args>
void call(Fn fn, Args... args) {
  if (fn != nullptr) fn(args...);
}

void runCode(CCode* code, CInstance* self) {
  if (code == nullptr) return;
  RValue result;
  RValue_SetReal(&result, 0.0);
  Code_Execute(self, self, code, &result, 1);
  RValue_Free(&result);
}

void runInstanceCode(int32_t entry, CInstance* self) { runCode(Code_Get(entry), self); }

// Deletes a runtime room: in layer-format games its live non-persistent
// instances get Clean Up first, with the room current meanwhile.
void releaseRuntime(CRoom* room) {
  if (room == nullptr) return;
  if (g_WorldSettings.layerFormat) {
    CRoom* saved = g_RunRoom;
    setCurrent(room);
    for (CInstance* i = room->active.First(); i != nullptr;) {
      CInstance* next = i->i_next;
      if (!i->i_marked && !i->i_deactivated && !i->i_persistent)
        Event_PerformChecked(i, i, i->i_objindex, EVENT_CLEANUP, 0);
      i = next;
    }
    setCurrent(saved == room ? nullptr : saved);
  }
  delete room;
}

// The instance of the active list with that id (not the id hash: a
// template instance and a carried one may share it).
CInstance* activeWithId(CRoom* room, int32_t id) {
  for (CInstance* i = room->active.First(); i != nullptr; i = i->i_next)
    if (i->i_id == id) return i;
  return nullptr;
}

void takeCarried(CRoom* room) {
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  for (CInstance* carried : s_carried) {
    CInstance* in = activeWithId(room, carried->i_id);
    if (in != nullptr) {
      const float depth = in->i_depth;
      if (g_WorldSettings.layerFormat) call(h.removeFromLayer, room, in);
      in->CopyFrom(carried, true);
      if (!g_WorldSettings.layerFormat) in->i_depth = depth;
      // Only the state is handed over: the instance keeps its place in the
      // room's order unless its depth changed.
      if (in->i_depth != depth) {
        room->active.Remove(in);
        room->active.AddByDepth(in);
      }
    } else {
      in = new CInstance(carried->i_x, carried->i_y, carried->i_id, carried->i_objindex, false);
      in->CopyFrom(carried, true);
      room->active.AddByDepth(in);
      Instance_AddToIdHash(in->i_id, in);
    }
    in->i_carriedOver = 1;
    if (room->physicsWorld != nullptr) call(h.physicsBody, room, in);
    in->i_layerId = -1;
    call(h.addToLayer, room, in);
    delete carried;
  }
  s_carried.clear();
}

void runCreation(CRoom* room) {
  for (int32_t k = 0; k < room->createdCount; ++k) {
    CInstance* in = Instance_Find(room->createdIds[k]);
    if (in == nullptr) continue;
    if (in->i_carriedOver) {
      in->i_carriedOver = 0;
      continue;
    }
    if (in->i_marked) continue;
    Event_PerformChecked(in, in, in->i_objindex, EVENT_PRECREATE, 0);
    runInstanceCode(in->i_preCreateCode, in);
    Event_PerformChecked(in, in, in->i_objindex, EVENT_CREATE, 0);
    runInstanceCode(in->i_creationCode, in);
  }
  MemFree(room->createdIds);
  room->createdIds = nullptr;
  room->createdCount = 0;
}

void runRoomCreationCode(CRoom* room) {
  if (room->creationCode == nullptr) return;
  if (g_RoomInstanceHooks.scriptObjectMode) {
    runCode(room->creationCode, Object_Instance(g_pGlobal));
  } else {
    auto* temporary = new CInstance(0, 0, 0, -1, false);
    runCode(room->creationCode, temporary);
    delete temporary;
  }
  call(g_RoomInstanceHooks.afterRoomCreationCode);
}

// Layer format: a fresh runtime room shares its template's view cameras,
// and releasing the runtime room destroys them, so a later visit would find
// none. Every view still without a camera gets one made from the view, as
// the template's were when the room was read.
void makeMissingCameras(CRoom* room) {
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  if (h.cameraFromView == nullptr) return;
  for (RoomView& view : room->views) {
    if (view.cameraId >= 0 && h.cameraExists != nullptr && h.cameraExists(view.cameraId)) continue;
    view.cameraId = h.cameraFromView(view);
  }
}

// The views' picture of the current room.
class CurrentViewRoom final : public IViewRoom {
 public:
  bool HasRoom() override { return g_RunRoom != nullptr; }
  int32_t Width() override { return g_RunRoom != nullptr ? g_RunRoom->width : 0; }
  int32_t Height() override { return g_RunRoom != nullptr ? g_RunRoom->height : 0; }
  bool ViewsEnabled() override { return g_RunRoom != nullptr && g_RunRoom->viewsEnabled; }
  RoomView* View(int index) override {
    if (g_RunRoom == nullptr || index < 0 || index >= ROOM_VIEW_COUNT) return nullptr;
    return &g_RunRoom->views[index];
  }
} s_viewRoom;

}  // namespace

IViewRoom* Room_ViewRoom() { return &s_viewRoom; }

CRoom* Room_GetRuntime(int32_t index) {
  return index >= 0 && size_t(index) < s_runtime.size() ? s_runtime[size_t(index)] : nullptr;
}

int32_t Room_CarriedCount() { return int32_t(s_carried.size()); }

int32_t Room_RuntimeCount() { return int32_t(s_runtime.size()); }

void Room_ReplaceRuntime(CRoom** rooms, int32_t count, int32_t current) {
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  call(h.particlesDetach);
  CRoom* old = g_RunRoom;
  setCurrent(nullptr);
  // The replaced rooms go without Clean Up: the game goes on as saved, not
  // as if its instances were destroyed. Their views forget their cameras,
  // which the saved cameras have already replaced.
  auto release = [](CRoom* room) {
    Room_ForgetViewCameras(room);
    delete room;
  };
  bool oldInTable = false;
  for (CRoom*& r : s_runtime) {
    if (r == old) oldInTable = true;
    CRoom* room = r;
    r = nullptr;
    release(room);
  }
  if (!oldInTable) release(old);
  for (CInstance* c : s_carried) delete c;
  s_carried.clear();
  s_runtime.assign(rooms, rooms + count);
  g_RoomIndex = current;
  CRoom* room = s_runtime[size_t(current)];
  setCurrent(room);
  for (CInstance* i = room->active.First(); i != nullptr; i = i->i_next) {
    if (i->i_object != nullptr) i->i_object->AddInstance(i);
    Instance_AddToIdHash(i->i_id, i);
  }
  for (CInstance* i = room->deactivated.First(); i != nullptr; i = i->i_next) Instance_AddToIdHash(i->i_id, i);
  call(h.layersRoomStart, room);
  call(h.particlesAttach);
  Room_ResizeApplicationSurface();
  if (h.treeInUse != nullptr && h.treeInUse()) call(h.treeRebuild, room);
}

void Room_RuntimeReset() {
  Room_RuntimeDeleteAll();
  s_runtime.assign(size_t(Room_Count()), nullptr);
}

void Room_RuntimeDeleteAll() {
  for (CRoom*& r : s_runtime) {
    CRoom* room = r;
    r = nullptr;
    releaseRuntime(room);
  }
  s_runtime.clear();
  setCurrent(nullptr);
}

void Room_Start(int32_t index, bool newGame) {
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  setRequest(-1);
  if (newGame) call(h.inputClear);
  call(h.particlesClear);
  CRoom* source = Room_Get(index);
  if (source == nullptr && Room_GetRuntime(index) == nullptr) {
    // Nothing to enter (the room order or a request names an index without
    // a room): the game ends rather than running without a room.
    g_OutputConsole->Output("Room_Start: there is no room %d to enter; the game ends\n", index);
    setRequest(-400);
    return;
  }
  if (size_t(index) >= s_runtime.size()) s_runtime.resize(size_t(index) + 1, nullptr);
  g_RoomIndex = index;
  CRoom* room = s_runtime[size_t(index)];
  const bool firstVisit = room == nullptr;
  if (firstVisit) {
    room = new CRoom();
    s_runtime[size_t(index)] = room;
    setCurrent(room);
    room->CopyFrom(source, true);
    if (g_WorldSettings.layerFormat) makeMissingCameras(room);
    s_worldRoom.persistent = room->persistent;
  } else {
    setCurrent(room);
    for (CInstance* i = room->active.First(); i != nullptr; i = i->i_next) {
      if (i->i_object != nullptr) i->i_object->AddInstance(i);
      Instance_AddToIdHash(i->i_id, i);
    }
    for (CInstance* i = room->deactivated.First(); i != nullptr; i = i->i_next) Instance_AddToIdHash(i->i_id, i);
  }
  if (g_WorldSettings.layerFormat) call(h.cameraDummyMake);
  call(h.layersRoomStart, room);
  call(h.particlesAttach);
  Room_ResizeApplicationSurface();
  takeCarried(room);
  if (firstVisit) runCreation(room);
  room->RemoveDeletedInstances();
  if (newGame) {
    Event_PerformAll(EVENT_OTHER, 2);
    room->RemoveDeletedInstances();
  }
  if (firstVisit) runRoomCreationCode(room);
  Event_PerformAll(EVENT_OTHER, 4);
  room->RemoveDeletedInstances();
}

void Room_End(bool endingGame) {
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  if (g_WorldSettings.layerFormat) call(h.cameraDummyFree);
  CRoom* room = g_RunRoom;
  if (room == nullptr) return;
  room->RemoveDeletedInstances();
  const int32_t saved = World_NewRoomRequest();
  setRequest(-1);
  Event_PerformAll(EVENT_OTHER, 5);
  room->RemoveDeletedInstances();
  if (endingGame) {
    for (CInstance* i = room->active.First(); i != nullptr;) {
      CInstance* next = i->i_next;
      if (i->i_persistent) Event_PerformChecked(i, i, i->i_objindex, EVENT_CLEANUP, 0);
      i = next;
    }
    Event_PerformAll(EVENT_OTHER, 3);
    room->RemoveDeletedInstances();
  }
  setRequest(saved);
  call(h.particlesDetach);
  call(h.virtualKeysClearAll);

  for (CInstance* i = room->active.First(); i != nullptr; i = i->i_next) {
    if (i->i_marked || i->i_deactivated || !i->i_persistent) continue;
    auto* copy = new CInstance(i->i_x, i->i_y, i->i_id, i->i_objindex, false);
    copy->CopyFrom(i, false);
    s_carried.push_back(copy);
    i->i_marked = 1;
    ++g_PendingDestroyCount;
  }
  room->RemoveDeletedInstances();

  if (room->persistent) {
    // Frozen until the room is entered again: out of the object lists, the
    // layers and the id hash, but kept in the room's lists.
    for (CInstance* i = room->active.First(); i != nullptr; i = i->i_next) {
      if (i->i_marked || i->i_deactivated || i->i_persistent) continue;
      if (i->i_object != nullptr) i->i_object->RemoveInstance(i);
      call(h.removeFromLayer, room, i);
      if (Instance_Find(i->i_id) == i) Instance_RemoveFromIdHash(i->i_id);
    }
    for (CInstance* i = room->deactivated.First(); i != nullptr; i = i->i_next)
      if (Instance_Find(i->i_id) == i) Instance_RemoveFromIdHash(i->i_id);
    call(h.layersRoomEnd, room);
    setCurrent(nullptr);
  } else {
    call(h.layersRoomEnd, room);
    if (g_RoomIndex >= 0 && size_t(g_RoomIndex) < s_runtime.size() && s_runtime[size_t(g_RoomIndex)] == room)
      s_runtime[size_t(g_RoomIndex)] = nullptr;
    setCurrent(nullptr);
    releaseRuntime(room);
  }
  g_ActivationChangeQueue.Clear();
}

void Room_FreeAll() {
  for (CInstance* c : s_carried) delete c;
  s_carried.clear();
  s_carried.shrink_to_fit();
  Room_RuntimeDeleteAll();
  RoomArray_SetLength(0);
  Code_FreeEntries();
  g_RoomIndex = -1;
}
