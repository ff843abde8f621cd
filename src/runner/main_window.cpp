// The main window over the renderer's SDL window.
#include "runner/main_window.h"

#include <SDL.h>

#include <cstring>

#include "base/console.h"
#include "render/device.h"
#include "runner/frame_loop.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/input_state.h"

MainWindowState g_MainWindow;
MainWindowHooks g_MainWindowHooks;

namespace {

constexpr int kCursorCount = 15;
SDL_Cursor* s_cursors[kCursorCount];
constexpr int kCountdown = 10;

// The system cursor of each table index; index 1 is "no cursor".
const SDL_SystemCursor kSystemCursors[kCursorCount] = {
    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_CROSSHAIR,
    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZENESW,  SDL_SYSTEM_CURSOR_SIZENS,
    SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEWE,    SDL_SYSTEM_CURSOR_ARROW,
    SDL_SYSTEM_CURSOR_WAIT,     SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_SIZEALL,
};

void setCountdown(int value) { g_FrameLoop.resizeCountdown = value; }

// The window's icon: a 32 x 32 image made here (there is no resource file).
void setIcon(SDL_Window* window) {
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_ARGB8888);
  if (icon == nullptr) {
    g_OutputConsole->Output("Unable to load icon\n");
    return;
  }
  auto* pixels = static_cast<uint32_t*>(icon->pixels);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool edge = x < 2 || y < 2 || x > 29 || y > 29;
      pixels[y * (icon->pitch / 4) + x] = edge ? 0xFF202020u : ((x / 8 + y / 8) % 2 != 0 ? 0xFF3070C0u : 0xFFE0E0E0u);
    }
  }
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

// The limits are client sizes, as SDL keeps them; 0 or below leaves that side
// free.
void applyLimits() {
  SDL_Window* w = g_MainWindow.window;
  if (w == nullptr) return;
  const MainWindowState& s = g_MainWindow;
  SDL_SetWindowMinimumSize(w, s.minWidth > 0 ? s.minWidth : 0, s.minHeight > 0 ? s.minHeight : 0);
  SDL_SetWindowMaximumSize(w, s.maxWidth > 0 ? s.maxWidth : 0, s.maxHeight > 0 ? s.maxHeight : 0);
}

void sizeChanged() {
  MainWindowState& s = g_MainWindow;
  // Until the resize that leaves fullscreen has run, a size the window
  // system reports is still the fullscreen one (its report can come late on
  // a busy machine), not the user's.
  if (s.fullscreenRequested || s.fullscreenInEffect) return;
  const int w = Window_GetClientWidth(), h = Window_GetClientHeight();
  if (w == s.appliedWidth && h == s.appliedHeight) {
    // The runner's own resize coming back from the window system.
    s.appliedWidth = s.appliedHeight = -1;
    return;
  }
  s.userPlaced = true;
  s.pendingWidth = w > 0 ? w : 1;
  s.pendingHeight = h > 0 ? h : 1;
  setCountdown(kCountdown);
}

void focusChanged(bool gained) {
  MainWindowState& s = g_MainWindow;
  if (!gained && g_MainWindowHooks.pauseEvent != nullptr) g_MainWindowHooks.pauseEvent();
  if (s.fullscreenRequested && s.window != nullptr) {
    if (gained) {
      SDL_RestoreWindow(s.window);
    } else {
      SDL_MinimizeWindow(s.window);
    }
  }
  if (gained && s.fullscreenRequested && !s.fullscreenInEffect) {
    g_OutputConsole->Output("Trying to reset display as we're not in fullscreen\n");
    setCountdown(kCountdown);
  }
}

}  // namespace

void Window_FitToScreen(int screenWidth, int screenHeight, int frameHeight, bool keepAspect, int* width,
                        int* height) {
  if (*width > screenWidth) {
    if (keepAspect) *height = int(float(screenWidth) / float(*width) * float(*height));
    *width = screenWidth;
  }
  const int available = screenHeight - frameHeight;
  if (*height > available) {
    if (keepAspect) *width = int(float(available) / float(*height) * float(*width));
    *height = available;
  }
}

bool CreateMainWindow(int width, int height, uint32_t headerFlags, bool showCursor) {
  MainWindowState& s = g_MainWindow;
  s = MainWindowState{};
  s.headerFlags = headerFlags;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_OutputConsole->Output("Failed to create mainwindow: %s\n", SDL_GetError());
    return false;
  }
  // One reference to the GL library for the whole process: destroying the
  // last GL window would unload it otherwise, and the driver's allocations
  // would be lost with it (a restart loads it again for nothing).
  static bool s_glLoaded = SDL_GL_LoadLibrary(nullptr) == 0;
  (void)s_glLoaded;
  const bool borderless = (headerFlags & WINDOW_FLAG_BORDERLESS) != 0;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    const int frame = borderless ? 0 : 30;  // a typical caption and frame: SDL cannot say before the window exists
    Window_FitToScreen(mode.w, mode.h, frame, (headerFlags & WINDOW_FLAG_KEEP_ASPECT) != 0, &width, &height);
  }
  s.requestedWidth = width;
  s.requestedHeight = height;
  if ((headerFlags & WINDOW_FLAG_FULLSCREEN) != 0) {
    s.windowedWidth = width;
    s.windowedHeight = height;
  }
  g_StartupConsole->Output("CreateWindowEx\n");
  s.window = GR_Window_Create("", width, height, borderless ? DISPLAY_BORDERLESS : 0);
  if (s.window == nullptr) {
    g_OutputConsole->Output("Failed to create mainwindow\n");
    return false;
  }
  // The window system's first size report echoes the size made here; a
  // report of any other size is the user's (SDL on X11 sends none at all
  // when the window is shown, so skipping the first report would lose the
  // user's first resize).
  s.appliedWidth = width;
  s.appliedHeight = height;
  SDL_GetWindowPosition(s.window, &s.placedX, &s.placedY);
  SDL_SetWindowResizable(s.window, (headerFlags & WINDOW_FLAG_SIZEABLE) != 0 ? SDL_TRUE : SDL_FALSE);
  Window_ApplyCaption();
  setIcon(s.window);
  for (int i = 0; i < kCursorCount; ++i) s_cursors[i] = i == 1 ? nullptr : SDL_CreateSystemCursor(kSystemCursors[i]);
  if ((headerFlags & WINDOW_FLAG_CURSOR) != 0 && showCursor) {
    Window_SetCursor(0);
  } else {
    s.cursor = -1;
    SDL_ShowCursor(SDL_DISABLE);
  }
  return true;
}

void DestroyMainWindow() {
  for (SDL_Cursor*& c : s_cursors) {
    if (c != nullptr) SDL_FreeCursor(c);
    c = nullptr;
  }
  if (g_MainWindow.window != nullptr) GR_Window_Destroy(g_MainWindow.window);
  g_MainWindow.window = nullptr;
}

void MainWindow_SizeChanged() { sizeChanged(); }

void MainWindow_SetActive(bool active) {
  g_MainWindow.active = active;
  g_GR_Pacing.windowActive = active;
  focusChanged(active);
}

void MainWindow_ToggleFullscreen() {
  if (g_GameOptions.fullScreenKey) Window_SetFullscreen(!g_MainWindow.fullscreenRequested);
}

bool Window_GetFullscreen() { return g_MainWindow.fullscreenRequested; }

void Window_SetFullscreen(bool on) {
  MainWindowState& s = g_MainWindow;
  if (on == s.fullscreenRequested) return;
  if (on) {
    s.windowedWidth = Window_GetClientWidth();
    s.windowedHeight = Window_GetClientHeight();
  }
  s.fullscreenRequested = s.fullscreenInEffect = on;
  setCountdown(1);
}

namespace {

// The client size or the client area's position; 0, 0 without a window.
void clientSize(int* w, int* h) {
  *w = *h = 0;
  if (g_MainWindow.window != nullptr) SDL_GetWindowSize(g_MainWindow.window, w, h);
}
void clientPosition(int* x, int* y) {
  *x = *y = 0;
  if (g_MainWindow.window != nullptr) SDL_GetWindowPosition(g_MainWindow.window, x, y);
}

}  // namespace

int Window_GetClientWidth() {
  int w, h;
  clientSize(&w, &h);
  return w;
}
int Window_GetClientHeight() {
  int w, h;
  clientSize(&w, &h);
  return h;
}
int Window_GetX() {
  int x, y;
  clientPosition(&x, &y);
  return x;
}
int Window_GetY() {
  int x, y;
  clientPosition(&x, &y);
  return y;
}

// SDL places windows by their client area, so no border arithmetic is
// needed.
void Window_SetPosition(int x, int y) {
  if (g_MainWindow.fullscreenRequested || g_MainWindow.window == nullptr) return;
  g_MainWindow.userPlaced = true;
  Window_Place(x, y);
}

void Window_Place(int x, int y) {
  MainWindowState& s = g_MainWindow;
  if (s.window == nullptr) return;
  SDL_SetWindowPosition(s.window, x, y);
  SDL_GetWindowPosition(s.window, &s.placedX, &s.placedY);
}

void Window_ApplySize(int width, int height) {
  MainWindowState& s = g_MainWindow;
  if (s.window == nullptr || (width == Window_GetClientWidth() && height == Window_GetClientHeight())) return;
  s.appliedWidth = width;
  s.appliedHeight = height;
  SDL_SetWindowSize(s.window, width, height);
}

void Window_SetSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  MainWindowState& s = g_MainWindow;
  s.pendingWidth = width;
  s.pendingHeight = height;
  if ((width == Window_GetClientWidth() && height == Window_GetClientHeight()) || s.fullscreenRequested) return;
  int& countdown = g_FrameLoop.resizeCountdown;
  if (countdown <= kCountdown && countdown != 1) countdown = kCountdown;
}

void Window_Center() {
  if (g_MainWindow.fullscreenRequested || g_MainWindow.window == nullptr) return;
  Window_Place(SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

bool Window_SetMousePosition(int x, int y) {
  if (!g_MainWindow.active || g_MainWindow.window == nullptr) return false;
  SDL_WarpMouseInWindow(g_MainWindow.window, x, y);
  return true;
}

void Window_ApplyCaption() {
  if (g_MainWindow.window == nullptr) return;
  const char* text = g_MainWindowHooks.caption != nullptr ? g_MainWindowHooks.caption() : nullptr;
  if (text == nullptr) text = g_GameHeader.displayName != nullptr ? g_GameHeader.displayName : "";
  SDL_SetWindowTitle(g_MainWindow.window, text);
}

int Window_GetCursor() { return g_MainWindow.cursor; }

int Window_CursorIndex(int c) {
  switch (c) {
    case 0: case -2: return 0;
    case -1: case -5: return 1;
    case -3: return 2;
    case -4: return 3;
    case -6: return 4;
    case -7: return 5;
    case -8: return 6;
    case -9: return 7;
    case -10: return 8;
    case -11: return 9;
    case -12: case -21: return 10;
    case -13: case -14: case -15: case -16: case -17: case -18: return 11;
    case -19: return 12;
    case -20: return 13;
    case -22: return 14;
    default: return -1;
  }
}

void Window_SetCursor(int constant) {
  g_MainWindow.cursor = constant;
  const int index = Window_CursorIndex(constant);
  if (index < 0 || !g_GameOptions.showCursor) return;
  if (index == 1 || s_cursors[index] == nullptr) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  SDL_SetCursor(s_cursors[index]);
  SDL_ShowCursor(SDL_ENABLE);
}

void Window_SetMinWidth(int value) {
  g_MainWindow.minWidth = value;
  applyLimits();
}
void Window_SetMaxWidth(int value) {
  g_MainWindow.maxWidth = value;
  applyLimits();
}
void Window_SetMinHeight(int value) {
  g_MainWindow.minHeight = value;
  applyLimits();
}
void Window_SetMaxHeight(int value) {
  g_MainWindow.maxHeight = value;
  applyLimits();
}
