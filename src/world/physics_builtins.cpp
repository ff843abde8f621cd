// The physics family's world-setting rows: the update speed and the paused
// flag of the current room's world.
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/physics_world.h"
#include "world/room.h"

namespace {

constexpr const char* kNoWorld = "The current room does not have a physics world representation";

CPhysicsWorld* currentWorld() {
  return g_RunRoom != nullptr ? static_cast<CPhysicsWorld*>(g_RunRoom->physicsWorld) : nullptr;
}

void F_PhysicsWorldUpdateSpeed(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  if (g_RunRoom == nullptr) {
    Error_Report("No room is available to create a physics world for", false);
    return;
  }
  CPhysicsWorld* w = currentWorld();
  if (w == nullptr) {
    Error_Report(kNoWorld, false);
    return;
  }
  w->updateSpeed = argc > 0 ? Arg_GetInt32(args, 0) : 0;
}

void F_PhysicsPauseEnable(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, 0);
  CPhysicsWorld* w = currentWorld();
  if (w == nullptr) {
    Error_Report("physics_pause_enable() The current room does not have a physics world representation", false);
    return;
  }
  w->paused = argc > 0 && Arg_GetBool(args, 0) ? 1 : 0;
}

}  // namespace

void Physics_RegisterBuiltins() {
  Function_Add("physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1);
  Function_Add("physics_pause_enable", F_PhysicsPauseEnable, 1);
}
