/*
 * Connects the particle code to the runner's services, the frame step, the room hooks and room
 * drawing by storing function pointers. In the other direction, the particle effects get hooks
 * that read the game speed, the measured frame rate and the current room's figures, each looked up
 * when asked.
 */
#include "runner/particle_wiring.h"

#include "graphics/particle_effects.h"
#include "graphics/particles.h"
#include "runner/frame_loop.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/runner_services.h"
#include "world/room.h"
#include "world/room_draw.h"

void Particles_InstallRunnerWiring() {
  RunnerServices& s = g_RunnerServices;
  // The layer format is read when the family is registered, not when this lambda is stored, so the
  // header's value at that later moment decides.
  s.registerFamily.particle = [] { InitParticleFunctions(g_GameHeader.layerFormat); };
  s.particleShutdown = Particle_Shutdown;
  s.particleCreateShapeTextures = Particle_CreateShapeTextures;
  s.particleInitShapes = Particle_InitShapes;
  s.particleFreeAll = ParticleSystem_FreeAll;
  g_RunHooks.particlesUpdate = ParticleSystem_UpdateAll;
  g_RoomInstanceHooks.particlesAttach = ParticleSystem_AttachToLayers;
  g_RoomInstanceHooks.particlesDetach = ParticleSystem_DetachFromLayers;
  g_RoomInstanceHooks.particlesClear = ParticleEffects_Clear;
  ParticleEffectHooks& e = g_ParticleEffectHooks;
  e.gameSpeed = [] { return g_GameTimer.GetFPS(); };
  e.measuredFps = [] { return g_FrameLoop.fps; };
  e.currentRoom = [](int32_t* speed, int32_t* width, int32_t* height) {
    const CRoom* room = g_RunRoom;
    // Without a room the three outputs stay unwritten, so a caller may use them only after true.
    if (room == nullptr) return false;
    *speed = room->speed;
    *width = room->width;
    *height = room->height;
    return true;
  };
  g_RoomDrawServices.particleMaxDepth = ParticleSystem_MaxDepth;
  g_RoomDrawServices.particleNextDepth = ParticleSystem_NextDepth;
  g_RoomDrawServices.particleDrawAtDepth = ParticleSystem_DrawAtDepth;
}
