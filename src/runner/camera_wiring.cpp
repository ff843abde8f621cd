/*
 * Gives the cameras their view of the game world and gives the rooms their camera operations. The
 * one GameCameraWorld object, s_world, holds no state: it answers from the current instances,
 * objects, room and event context. The room hooks go the other way, into CameraManager, and
 * Camera_InstallRunnerWiring sets up both directions.
 */
#include "runner/camera_wiring.h"

#include "base/convert.h"
#include "graphics/camera.h"
#include "vm/error.h"
#include "vm/globals.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/world_interface.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/room.h"
#include "world/world_phases.h"

namespace {

class GameCameraWorld final : public ICameraWorld {
 public:
  CInstance* InstanceFind(int32_t id) override { return Instance_Find(id); }
  bool ObjectExists(int32_t objectIndex) override { return Object_Exists(objectIndex); }

  // The object's own instances, as the object keeps them.
  CInstance* ObjectInstanceAfter(int32_t objectIndex, CInstance* previous) override {
    // Keeps no cursor: the list is walked from its start to find previous, and the instance after
    // it is returned. In a list A, B, C, a null previous gives A, B gives C, and C gives null. A
    // previous that has left the list also gives null, which ends the caller's loop.
    const CObject* object = ObjectIndex_Find(objectIndex);
    if (object == nullptr) return nullptr;
    const ObjectInstanceNode* node = object->m_ownInstances.first;
    if (previous != nullptr) {
      while (node != nullptr && node->instance != previous) node = node->next;
      if (node != nullptr) node = node->next;
    }
    return node != nullptr ? node->instance : nullptr;
  }

  bool InstanceIsLive(CInstance* instance) override {
    return instance != nullptr && !instance->i_marked && !instance->i_deactivated;
  }

  // A stale bounding box is recomputed first when a hook is installed, but the position returned
  // is the instance's own x and y, not the box. The instance must not be null.
  void InstanceFollowPosition(CInstance* instance, float* x, float* y) override {
    if (instance->i_bboxDirty && g_WorldPhaseHooks.computeBoundingBox != nullptr)
      g_WorldPhaseHooks.computeBoundingBox(instance);
    *x = instance->i_x;
    *y = instance->i_y;
  }

  bool RoomSize(int32_t* width, int32_t* height) override {
    if (g_RunRoom == nullptr) return false;
    *width = g_RunRoom->width;
    *height = g_RunRoom->height;
    return true;
  }

  // A null self is script-object mode's global object.
  void RunScript(int32_t scriptId, CInstance* self) override {
    // The same instance fills both instance arguments of Script_Run. The script's result is not
    // used, yet it must be freed because it may hold allocated data.
    CInstance* as = self != nullptr ? self : Object_Instance(g_pGlobal);
    RValue result;
    RValue_SetReal(&result, 0.0);
    Script_Run(scriptId, as, as, 0, &result, nullptr);
    RValue_Free(&result);
  }

  int32_t GetEventObject() override { return g_EventContext.objectIndex; }
  void SetEventObject(int32_t value) override { g_EventContext.objectIndex = value; }

  // The caller owns the new instance and gives it back through DeleteInstance.
  CInstance* CreateDummyInstance() override { return new CInstance(0, 0, 0, -1, false); }
  void DeleteInstance(CInstance* instance) override { delete instance; }
} s_world;

// A camera made from a view as the room holds it. The view's rectangle is
// whole numbers when it comes from the game data; values set at run time
// are truncated as the data record's integers would be.
int32_t cameraFromView(const RoomView& view) {
  // The record lives on the stack for this call only. A viewX of 10.7 goes in as 10; the port,
  // border, speed and object fields are copied unconverted.
  RoomViewData data;
  data.visible = view.visible ? 1 : 0;
  data.viewX = Double_ToInt32Indefinite(view.viewX);
  data.viewY = Double_ToInt32Indefinite(view.viewY);
  data.viewWidth = Double_ToInt32Indefinite(view.viewWidth);
  data.viewHeight = Double_ToInt32Indefinite(view.viewHeight);
  data.portX = view.portX;
  data.portY = view.portY;
  data.portWidth = view.portWidth;
  data.portHeight = view.portHeight;
  data.borderX = view.borderX;
  data.borderY = view.borderY;
  data.speedX = view.speedX;
  data.speedY = view.speedY;
  data.object = view.object;
  return CameraManager.CreateFromRoomView(&data)->GetID();
}

}  // namespace

ICameraWorld* Camera_GameWorld() { return &s_world; }

void Camera_InstallRunnerWiring() {
  // s_world has static storage, so the pointer stays valid while the game runs.
  Camera_SetWorld(&s_world);
  RoomInstanceHooks& h = g_RoomInstanceHooks;
  h.cameraFromView = cameraFromView;
  h.cameraExists = [](int32_t id) { return CameraManager.Get(id) != nullptr; };
  h.cameraDestroy = [](int32_t id) { CameraManager.Destroy(id); };
  h.cameraDummyMake = [] { CameraManager.CreateDummyInstance(); };
  h.cameraDummyFree = [] { CameraManager.FreeDummyInstance(); };
}
