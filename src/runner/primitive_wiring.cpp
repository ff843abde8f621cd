/*
 * Points hook tables of the graphics, path and runner code at the primitive drawing functions, so
 * those parts draw and set colours through pointers and must not use them before this has run.
 */
#include "runner/primitive_wiring.h"

#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "runner/frame_loop_hooks.h"
#include "runner/runner_services.h"
#include "world/path.h"
#include "world/room_draw.h"

void Primitives_InstallRunnerWiring() {
  g_GraphicsHooks.drawAlpha = GR_GetAlpha;
  // The options' draw colour keeps the draw alpha, as draw_set_colour does.
  g_RunnerServices.setDrawColour = [](uint32_t colour) { GR_SetColour(int32_t(colour)); };
  g_RunHooks.setDrawColour = [](uint32_t colour) { GR_SetColour(int32_t(colour)); };
  g_RunnerServices.resetCirclePrecision = GR_ResetCirclePrecision;
  g_PathPrimitives.begin = GR_Primitive_Begin;
  g_PathPrimitives.vertex = GR_Primitive_Vertex;
  g_PathPrimitives.end = GR_Primitive_End;
  // Reads g_ViewCurrent at call time, so the caller gets the view of that moment rather than the
  // one at installation.
  g_GraphicsBuiltinHooks.viewCurrent = [] { return int(g_ViewCurrent); };
}
