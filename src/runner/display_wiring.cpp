#include "runner/display_wiring.h"

#include "base/message_box.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/window_mapping.h"
#include "render/device.h"
#include "render/display_modes.h"
#include "runner/frame_loop.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/main_window.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"

void Display_InstallRunnerWiring() {
  GraphicsBuiltinHooks& h = g_GraphicsBuiltinHooks;
  h.getFullscreen = Window_GetFullscreen;
  h.setFullscreen = Window_SetFullscreen;
  h.getCursor = Window_GetCursor;
  h.setCursor = Window_SetCursor;
  h.center = Window_Center;
  h.windowX = Window_GetX;
  h.windowY = Window_GetY;
  h.clientWidth = Window_GetClientWidth;
  h.clientHeight = Window_GetClientHeight;
  // display_reset: the frame loop resets the device before its next frame.
  h.requestDisplayReset = [] { g_FrameLoop.resizeCountdown = 1; };
  h.setDrawEvents = [](bool on) { g_GameState.automaticDraw = on; };
  // Silent until the debugger link fills g_RunHooks.debugAddTag.
  h.debugAddTag = [](int kind, const char* text) {
    if (!g_GameHeader.layerFormat || g_GameHeader.debuggerDisabled != 0) return;
    if (g_RunHooks.debugAddTag != nullptr) g_RunHooks.debugAddTag(kind, text);
  };

  // The mode the game options ask for, before the device is made.
  g_RunnerServices.setDisplayMode = [](int width, int height, int frequency, int bits) {
    GR_D3D_SetDisplayMode(width, height, frequency, bits);
  };
  // A mode that cannot be read does not stop the start-up: the desktop here
  // always shows 32-bit colour.
  g_GraphicsHooks.displayColourDepth = [] {
    const int bits = GR_D3D_GetDisplayColourDepth();
    return bits > 0 ? bits : 32;
  };
  MessageBox_SetBeforeDialogHook(GR_D3D_BeforeDialog);

  // The window's drawing side sees the sizes the renderer keeps for the
  // window and its back buffer, and gives the caption to the main window.
  g_WindowMappingHooks.windowSize = [](int* width, int* height) {
    *width = GR_D3D_GetWindowWidth();
    *height = GR_D3D_GetWindowHeight();
  };
  g_WindowMappingHooks.backBufferSize = [](int* width, int* height) {
    *width = GR_D3D_GetBackBufferWidth();
    *height = GR_D3D_GetBackBufferHeight();
  };
  g_WindowMappingHooks.applyCaption = [](const char*) { Window_ApplyCaption(); };
}
