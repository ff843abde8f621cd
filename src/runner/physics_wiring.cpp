#include "runner/physics_wiring.h"

#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "graphics/texture_page.h"
#include "render/vertex_batch.h"
#include "runner/command_line.h"
#include "runner/frame_loop_hooks.h"
#include "runner/runner_services.h"
#include "world/physics_world.h"
#include "world/room.h"
#include "world/world_phases.h"

void Physics_InstallRunnerWiring() {
  Physics_InstallHooks();
  g_RunnerServices.registerFamily.physics = Physics_RegisterBuiltins;
  g_PhysicsDraw.setColour = GR_SetColour;
  g_PhysicsDraw.line = GR_Draw_Line;
  g_PhysicsDraw.triangle = GR_Draw_Triangle;
  g_PhysicsDraw.ellipse = GR_Draw_Ellipse;
  g_PhysicsDraw.textureEntry = GR_Texture_Entry;
  g_PhysicsDraw.currentDepth = GR_Hook_CurrentDepth;
  g_PhysicsDraw.allocVerts = AllocVerts;
  // Debug mode (-debug or the options' Debug key) is known once the game's
  // options are read, before the first room makes its world.
  RoomInstanceHooks& h = g_RoomInstanceHooks;
  static void* (*makeWorld)(CRoom*, int32_t) = h.physicsWorldMake;
  h.physicsWorldMake = [](CRoom* room, int32_t rate) {
    if (g_Switches.physicsErrorHandler) Physics_InstallErrorHandler();
    return makeWorld(room, rate);
  };
  // The whole world step is the profiler's "PhysicsWorldUpdate" node.
  static void (*step)(CRoom*, int32_t, bool) = g_WorldPhaseHooks.physicsStep;
  g_WorldPhaseHooks.physicsStep = [](CRoom* room, int32_t rate, bool anyPath) {
    constexpr int32_t kInternalMarker = 6, kPhysicsWorldUpdate = 6;
    if (g_RunHooks.profilerPush != nullptr) g_RunHooks.profilerPush(kInternalMarker, kPhysicsWorldUpdate);
    step(room, rate, anyPath);
    if (g_RunHooks.profilerPop != nullptr) g_RunHooks.profilerPop();
  };
}
