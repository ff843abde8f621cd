// The display reset's window side, over SDL: SDL places and sizes windows by
// their client area, so the frame-rectangle arithmetic of a window system
// that places frames is not needed here.
#include "runner/window_resize.h"

#include <SDL.h>

#include "base/console.h"
#include "graphics/graphics_start.h"
#include "graphics/window_mapping.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "runner/main_window.h"

namespace {

// Measures the display the window is on, or display 0 when there is no window or SDL reports a
// negative index. If the mode cannot be read, the client size stands in.
void screenSize(int* width, int* height) {
  SDL_DisplayMode mode;
  const int display = g_MainWindow.window != nullptr ? SDL_GetWindowDisplayIndex(g_MainWindow.window) : 0;
  if (SDL_GetDesktopDisplayMode(display >= 0 ? display : 0, &mode) == 0) {
    *width = mode.w;
    *height = mode.h;
  } else {
    *width = Window_GetClientWidth();
    *height = Window_GetClientHeight();
  }
}

bool hasPending() { return g_MainWindow.pendingWidth > 0 && g_MainWindow.pendingHeight > 0; }

// Half the spare space goes on each side: 1280 on a screen 1920 wide starts at x 320.
void centre(int width, int height) {
  int sw, sh;
  screenSize(&sw, &sh);
  Window_Place((sw - width) / 2, (sh - height) / 2);
}

}  // namespace

void GR_D3D_ResizeWindow() {
  MainWindowState& s = g_MainWindow;
  if (s.window == nullptr) return;
  // SDL's desktop-fullscreen flag contains the plain fullscreen bit, so this holds in either mode.
  const bool isFullscreen = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  int width = 0, height = 0;
  if (!s.fullscreenRequested) {
    // Leaving fullscreen brings back the size remembered on entering it.
    if (s.windowedWidth > 0 && s.windowedHeight > 0) {
      // A size asked for explicitly wins over the remembered one.
      if (!hasPending()) {
        s.pendingWidth = s.windowedWidth;
        s.pendingHeight = s.windowedHeight;
      }
      // The remembered size is used once; otherwise every later windowed reset would bring it
      // back.
      s.windowedWidth = s.windowedHeight = -1;
    }
    if (isFullscreen) SDL_SetWindowFullscreen(s.window, 0);
    s.fullscreenInEffect = false;
  } else {
    if (!isFullscreen) SDL_SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    s.fullscreenInEffect = true;
    // Fullscreen draws at the screen's size. A pending size is still recorded below as the
    // requested one, but does not change this width and height.
    screenSize(&width, &height);
  }
  if (hasPending()) {
    s.requestedWidth = s.pendingWidth;
    s.requestedHeight = s.pendingHeight;
    GR_Window_SetClientSize(s.pendingWidth, s.pendingHeight);
  }
  // Without a device the window is still switched and sized; only the swap chain and target work
  // is skipped.
  const bool ready = GR_D3D_IsDeviceReady();
  if (!s.fullscreenRequested) {
    width = s.requestedWidth;
    height = s.requestedHeight;
    Window_ApplySize(width, height);
    if (ready) {
      GR_D3D_SetSizesFrom(width, height);
      GR_D3D_CreateSwapChain(s.window, width, height, s.headerFlags);
    }
    if (!s.userPlaced) {
      g_OutputConsole->Output("Resizing window...\n");
      centre(width, height);
    }
  } else {
    if (!s.userPlaced) g_OutputConsole->Output("Resizing fullscreen window...\n");
    if (ready) {
      GR_D3D_SetSizesFrom(width, height);
      GR_D3D_CreateSwapChain(s.window, width, height, s.headerFlags);
    }
  }
  // Cleared only after both branches have read it, so a placement holds off centring for one
  // reset.
  s.userPlaced = false;
  if (ready) {
    // Follows the new swap chain, since the drawing size is then taken from its back buffer.
    GR_D3D_RecreateScreenTarget();
    GR_D3D_SetSize(GR_D3D_GetBackBufferWidth(), GR_D3D_GetBackBufferHeight());
    GR_D3D_Clear(0, 1.0f, 0, 7);
  }
  s.pendingWidth = s.pendingHeight = -1;
}

// The pending size is left set, so each countdown frame applies it again until GR_D3D_ResizeWindow
// clears it.
int GR_D3D_RestoreWindowSize() {
  MainWindowState& s = g_MainWindow;
  if (s.window == nullptr || s.fullscreenRequested || !hasPending()) return 0;
  Window_ApplySize(s.pendingWidth, s.pendingHeight);
  GR_D3D_SetSize(s.pendingWidth, s.pendingHeight);
  return 1;
}

void MainWindow_Moved(int x, int y) {
  MainWindowState& s = g_MainWindow;
  // A report of the position already recorded is the echo of the runner's own placement, and moves
  // in fullscreen say nothing about the user's choice.
  if (s.fullscreenRequested || s.fullscreenInEffect || (x == s.placedX && y == s.placedY)) return;
  s.userPlaced = true;
}
