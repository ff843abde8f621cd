/*
 * Stores the 3D mode's functions in the graphics, renderer, room-drawing and surface hooks, plus
 * two registration entries that register nothing until they are called.
 */
#include "runner/gr3d_wiring.h"

#include "graphics/d3d_builtins.h"
#include "graphics/gr_3d.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/lights.h"
#include "graphics/matrix_builtins.h"
#include "graphics/surface.h"
#include "render/render_hooks.h"
#include "runner/game_header.h"
#include "runner/runner_services.h"
#include "world/room_draw.h"

void GR3D_InstallRunnerWiring() {
  g_GraphicsHooks.is3DMode = GR_3D_GetMode;
  g_GraphicsHooks.customProjection = GR_3D_GetCustomProjection;
  g_GraphicsHooks.currentDepth = GR_3D_GetDepth;
  g_RenderHooks.markWorldChanged = GR_MarkWorldChanged;
  g_RoomDrawServices.setVertexDepth = GR_3D_SetDepth;
  g_SurfaceHooks.getCustomProjection = GR_3D_GetCustomProjection;
  g_SurfaceHooks.setCustomProjection = GR_3D_SetCustomProjection;
  // Matrices and lights by format, then the whole d3d_* family for legacy data.
  g_RunnerServices.registerFamily.matricesAndLights = [] {
    // The format flag is read when the entry runs, not at install time, so the game header must be
    // filled in before the call; one read serves both registrations.
    const bool layerFormat = g_GameHeader.layerFormat;
    Matrix_RegisterBuiltins(layerFormat);
    Lights_RegisterBuiltins(layerFormat);
  };
  g_RunnerServices.registerFamily.d3d = [] {
    if (!g_GameHeader.layerFormat) D3D_RegisterBuiltins();
  };
}
