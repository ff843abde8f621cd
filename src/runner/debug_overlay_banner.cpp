#include "runner/debug_overlay_banner.h"

#include <cstdio>

#include "graphics/window_mapping.h"
#include "render/device.h"
#include "runner/command_line.h"
#include "runner/debug_overlay.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/input_state.h"
#include "world/object.h"

// Grid cells, x then y, 0..9 from the top-left of the application surface.
// The banner: the four corners clockwise from the top-left, then the centre
// twice and the top-left again, each within one cell.
const TapStep kBannerTaps[7] = {{0, 0, 1}, {9, 0, 1}, {9, 9, 1}, {0, 9, 1}, {5, 5, 1}, {5, 5, 1}, {0, 0, 1}};
// The menu: the middle of each edge (top, bottom, left, right), then the
// corners on the diagonals (top-left, bottom-right, top-right, bottom-left).
const TapStep kMenuTaps[8] = {{5, 0, 1}, {5, 9, 1}, {0, 5, 1}, {9, 5, 1},
                              {0, 0, 1}, {9, 9, 1}, {9, 0, 1}, {0, 9, 1}};

namespace {

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
int s_progress = 0;

int distance(int a, int b) { return a > b ? a - b : b - a; }

void toggle(uint32_t flag) { g_Switches.overlayFlags ^= flag; }

// The pointer's cell of the 10 x 10 grid over the application surface;
// false outside it.
bool gridCell(int windowX, int windowY, int* x, int* y) {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  GR_AppSurface_GetRect(&left, &top, &right, &bottom);
  if (right <= left || bottom <= top) {
    left = top = 0;
    right = GR_D3D_GetWindowWidth();
    bottom = GR_D3D_GetWindowHeight();
  }
  if (windowX < left || windowX >= right || windowY < top || windowY >= bottom) return false;
  *x = int(int64_t(windowX - left) * 10 / (right - left));
  *y = int(int64_t(windowY - top) * 10 / (bottom - top));
  return true;
}

}  // namespace

bool DebugOverlay_FollowTap(const TapStep* steps, int n, int* progress, int x, int y) {
  if (*progress < 0 || *progress >= n) *progress = 0;
  const TapStep& s = steps[*progress];
  if (distance(x, s.x) > s.tolerance || distance(y, s.y) > s.tolerance) {
    *progress = 0;
    return false;
  }
  if (++*progress < n) return false;
  *progress = 0;
  return true;
}

void DebugOverlay_HandleTaps() {
  if (!IO_MouseButtonReleased(1, 0)) return;
  const int mx = g_IOState.mouseX, my = g_IOState.mouseY;
  const int width = GR_D3D_GetWindowWidth();
  const uint32_t flags = g_Switches.overlayFlags;
  if ((flags & kOverlayBanner) != 0) {
    if (mx >= width - 80 && mx <= width - 16 && my >= 81 && my <= 95) {
      g_Switches.overlayFlags &= ~(kOverlayBanner | kOverlayBannerMenu);
      return;
    }
    if ((flags & kOverlayBannerMenu) != 0) {
      if (mx >= 11 && mx <= 73 && my >= 11 && my <= 25) {
        toggle(kOverlayFrameRate);
      } else if (mx > 10 && mx < 10 + 64 && my > 30 && my < 30 + 16) {
        toggle(kOverlayAudio);
      }
      return;
    }
  }
  int x = 0, y = 0;
  if (!gridCell(mx, my, &x, &y)) {
    s_progress = 0;
    return;
  }
  if ((flags & kOverlayBanner) != 0) {
    if (DebugOverlay_FollowTap(kMenuTaps, 8, &s_progress, x, y)) g_Switches.overlayFlags |= kOverlayBannerMenu;
  } else if (DebugOverlay_FollowTap(kBannerTaps, 7, &s_progress, x, y)) {
    g_Switches.overlayFlags |= kOverlayBanner;
  }
}

void DebugOverlay_DrawBanner() {
  const int width = GR_D3D_GetWindowWidth();
  DebugOverlay_FillRect(0, 0, float(width), 100, 0xC0000000u);
  char line[256];
  snprintf(line, sizeof line, "Quob Games Runner v%d.%d(%d)[%s]%c", 1, 0, 999, "r32908",
           g_ObjectSpriteMarker ? '*' : ' ');
  DebugOverlay_PrintCentred(40, kBlack, kWhite, line);
  const char* name = g_GameHeader.gameName;
  if (name != nullptr && name[0] != 0) {
    // The game's name is outside text: an argument, never the format.
    snprintf(line, sizeof line, "Game : %s v%d.%d", name, g_GameOptions.versionMajor, g_GameOptions.versionMinor);
    DebugOverlay_PrintCentred(54, kBlack, kWhite, line);
  }
  DebugOverlay_PrintOutlined(float(width - 80), 80, kBlack, kWhite, "CLOSE");
  if ((g_Switches.overlayFlags & kOverlayBannerMenu) != 0) {
    const uint32_t flags = g_Switches.overlayFlags;
    DebugOverlay_PrintOutlined(10, 10, kBlack, kWhite, "FPS : %s", (flags & kOverlayFrameRate) ? "ON" : "OFF");
    DebugOverlay_PrintOutlined(10, 30, kBlack, kWhite, "AUDIO : %s", (flags & kOverlayAudio) ? "ON" : "OFF");
  }
}
