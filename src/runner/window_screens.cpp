/*
 * Clips a rectangle against the bounds of each SDL display, and brings the main window to the
 * front.
 */
#include "runner/window_screens.h"

#include <SDL.h>

#include <algorithm>

#include "base/mem_alloc.h"
#include "runner/main_window.h"

int32_t Window_GetVisibleRects(double x1, double y1, double x2, double y2, double** records) {
  *records = nullptr;
  // Without SDL's video part there are no displays to ask for, and the caller gets 0 and null
  // records.
  const int count = SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetNumVideoDisplays() : 0;
  if (count <= 0) return 0;
  auto* out = static_cast<double*>(MemAlloc(uint32_t(count) * 8 * sizeof(double), __FILE__, __LINE__, true));
  for (int i = 0; i < count; ++i) {
    SDL_Rect r{0, 0, 0, 0};
    SDL_GetDisplayBounds(i, &r);
    double* record = out + 8 * i;
    const double left = r.x, top = r.y, right = double(r.x) + r.w, bottom = double(r.y) + r.h;
    // Touching an edge is not overlap. With displays at 0..1920 and 1920..3840, x 1800..2000
    // splits into 1800..1920 and 1920..2000.
    if (x2 > left && x1 < right && y2 > top && y1 < bottom) {
      record[0] = std::max(x1, left);
      record[1] = std::max(y1, top);
      record[2] = std::min(x2, right);
      record[3] = std::min(y2, bottom);
    }
    record[4] = left;
    record[5] = top;
    record[6] = right;
    record[7] = bottom;
  }
  *records = out;
  return count;
}

void BringWindowToFront() {
  SDL_Window* window = g_MainWindow.window;
  if (window == nullptr) return;
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
}
