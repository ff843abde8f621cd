// Display modes over SDL's video modes of the main window's display (the
// offscreen driver has one display with one mode).
#include "render/display_modes.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include "render/device.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace {

int displayIndex() {
  SDL_Window* window = GR_D3D_GetWindow();
  const int index = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
  return index >= 0 ? index : 0;
}

bool currentMode(SDL_DisplayMode* mode) {
  return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetCurrentDisplayMode(displayIndex(), mode) == 0;
}

int bitsOf(uint32_t format) { return SDL_BYTESPERPIXEL(format) == 4 ? 32 : int(SDL_BITSPERPIXEL(format)); }

int distance(int a, int b) { return a > b ? a - b : b - a; }

// The listed mode that has every given field (those above 0) and is closest
// to the current mode in the others; false when none has them. A listed
// mode's zero fields (a driver that does not know them) are the current
// mode's: SDL's own closest-mode search would take them for "any", and
// accept every size on such a display.
bool findMode(int width, int height, int frequency, int bits, SDL_DisplayMode* found) {
  SDL_DisplayMode current;
  if (!currentMode(&current)) return false;
  const int display = displayIndex();
  const int count = SDL_GetNumDisplayModes(display);
  int best = -1;
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
    if (mode.w <= 0) mode.w = current.w;
    if (mode.h <= 0) mode.h = current.h;
    if (mode.refresh_rate <= 0) mode.refresh_rate = current.refresh_rate;
    if (mode.format == SDL_PIXELFORMAT_UNKNOWN) mode.format = current.format;
    if ((width > 0 && mode.w != width) || (height > 0 && mode.h != height) ||
        (frequency > 0 && mode.refresh_rate != frequency) || (bits > 0 && bitsOf(mode.format) != bits)) {
      continue;
    }
    const int score = distance(mode.w, current.w) + distance(mode.h, current.h) +
                      distance(mode.refresh_rate, current.refresh_rate) +
                      (bitsOf(mode.format) != bitsOf(current.format) ? 1 : 0);
    if (best < 0 || score < best) {
      best = score;
      *found = mode;
    }
  }
  return best >= 0;
}

}  // namespace

int GR_D3D_GetDisplayColourDepth() {
  SDL_DisplayMode mode;
  return currentMode(&mode) ? bitsOf(mode.format) : -1;
}

int GR_D3D_GetDisplayFrequency() {
  SDL_DisplayMode mode;
  return currentMode(&mode) && mode.refresh_rate > 0 ? mode.refresh_rate : -1;
}

bool GR_D3D_SetDisplayMode(int width, int height, int frequency, int bits) {
  SDL_DisplayMode mode;
  if (!findMode(width, height, frequency, bits, &mode)) return false;
  SDL_Window* window = GR_D3D_GetWindow();
  return window != nullptr && SDL_SetWindowDisplayMode(window, &mode) == 0;
}

bool GR_D3D_SetDisplayColourDepth(int bits) { return GR_D3D_SetDisplayMode(-1, -1, -1, bits); }
bool GR_D3D_SetDisplayFrequency(int frequency) { return GR_D3D_SetDisplayMode(-1, -1, frequency, -1); }
bool GR_D3D_SetDisplaySize(int width, int height) { return GR_D3D_SetDisplayMode(width, height, -1, -1); }

bool GR_D3D_TestDisplayMode(int width, int height, int frequency, int bits) {
  SDL_DisplayMode mode;
  return findMode(width, height, frequency, bits, &mode);
}

namespace {

// Workaround (SDL 2.26 on X, 2026-12): SDL_GetGlobalMouseState answers from
// a position cached until an XInput2 raw motion event arrives, and on Xvfb
// pointer moves made through XTest bring none, so it kept the start position
// for good. On X the pointer is asked of the server itself. Still needed
// while SDL_GetGlobalMouseState on Xvfb does not follow
// "xdotool mousemove" (the display built-ins' end-to-end test shows it).
bool x11Pointer(int* x, int* y) {
  SDL_Window* window = GR_D3D_GetWindow();
  if (window == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  ::Window root, child;
  int rootX, rootY, windowX, windowY;
  unsigned int buttons;
  if (XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY, &windowX, &windowY,
                    &buttons) == False) {
    return false;
  }
  *x = rootX;
  *y = rootY;
  return true;
}

void mouseScreen(int* x, int* y) {
  *x = *y = 0;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || x11Pointer(x, y)) return;
  SDL_GetGlobalMouseState(x, y);
}

}  // namespace

int GR_D3D_GetMouseScreenX() {
  int x, y;
  mouseScreen(&x, &y);
  return x;
}

int GR_D3D_GetMouseScreenY() {
  int x, y;
  mouseScreen(&x, &y);
  return y;
}

void GR_D3D_SetMouseScreenPos(int x, int y) {
  if (!g_GR_Pacing.windowActive || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_WarpMouseGlobal(x, y);
}

int GR_D3D_GetDisplayWidth() {
  SDL_DisplayMode mode;
  return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetDesktopDisplayMode(displayIndex(), &mode) == 0 ? mode.w : 640;
}

int GR_D3D_GetDisplayHeight() {
  SDL_DisplayMode mode;
  return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetDesktopDisplayMode(displayIndex(), &mode) == 0 ? mode.h : 480;
}

int GR_MultisampleFor(int samples, uint32_t support) {
  return samples != 0 && (uint32_t(samples) & support) != 0 ? samples : 0;
}
