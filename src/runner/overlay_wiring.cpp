#include "runner/overlay_wiring.h"

#include "graphics/graphics_start_hooks.h"
#include "render/render_hooks.h"
#include "runner/debug_overlay.h"
#include "runner/frame_loop_hooks.h"
#include "runner/timing_bars.h"
#include "world/world_state.h"

void Overlay_InstallRunnerWiring() {
  g_RunHooks.timingBarPush = TimingBar_Push;
  g_RunHooks.timingBarPop = TimingBar_Pop;
  // The renderer's frame start opens a new frame even when a marker of the
  // frame loop's wait started one: the Total marker, and so fps_real, then
  // time the frame's work, not the wait for the frame rate.
  g_RenderHooks.debugOverlayFrameStart = TimingBar_BeginFrame;
  g_RenderHooks.debugOverlayFrameEnd = DebugOverlay_EndFrame;
  g_GraphicsHooks.initDebugOverlay = DebugOverlay_Init;
  g_WorldServices.overlayFlag = DebugOverlay_SetFlag;
}
