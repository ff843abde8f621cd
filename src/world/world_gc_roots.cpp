// The instances the collector takes as roots: every runtime room's active and
// deactivated lists (a persistent room left behind keeps its instances, and
// the objects only they hold, until the game returns to it), the current
// room and the dummy instances of layer and camera scripts.
#include <initializer_list>

#include "graphics/camera.h"
#include "vm/gc.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/room.h"

namespace {

void pushRoom(GCObjectList* roots, const CRoom* room) {
  if (room == nullptr) return;
  for (const CInstanceList* list : {&room->active, &room->deactivated}) {
    for (CInstance* in = list->First(); in != nullptr; in = in->i_next) GCObjectList_Push(roots, in);
  }
}

}  // namespace

void World_CollectInstanceRoots(GCObjectList* roots) {
  pushRoom(roots, g_RunRoom);
  for (int32_t i = 0; i < Room_RuntimeCount(); ++i) {
    const CRoom* room = Room_GetRuntime(i);
    if (room != g_RunRoom) pushRoom(roots, room);
  }
  if (g_LayerDummyInstance != nullptr) GCObjectList_Push(roots, g_LayerDummyInstance);
  if (CInstance* dummy = CameraManager.GetDummyInstance()) GCObjectList_Push(roots, dummy);
}
