#include "runner/platform_wiring.h"

#include <SDL.h>

#include <cmath>

#include "platform/os_info.h"
#include "runner/global_variables.h"
#include "runner/main_window.h"
#include "runner/runner_services.h"
#include "services/platform_ops.h"
#include "services/win8_builtins.h"

namespace {

constexpr int kDefaultDpi = 96;

// The display's pixels per inch across (horizontal) or down; 96 when SDL
// cannot tell, as on the offscreen driver.
int displayDpi(bool horizontal) {
  SDL_Window* window = g_MainWindow.window;
  int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
  float across = 0.0f, down = 0.0f;
  if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &across, &down) != 0) return kDefaultDpi;
  float dpi = horizontal ? across : down;
  return dpi > 0.0f ? int(std::lround(dpi)) : kDefaultDpi;
}

}  // namespace

void Platform_InstallRunnerWiring() {
  Platform_InstallCommonOperations();
  PlatformOps& o = g_PlatformOps;
  o.windowHasFocus = [] { return g_MainWindow.window != nullptr && SDL_GetKeyboardFocus() == g_MainWindow.window; };
  o.windowGetDisplayWidth = Window_GetClientWidth;
  o.windowGetDisplayHeight = Window_GetClientHeight;
  o.displayGetDpiX = [] { return displayDpi(true); };
  o.displayGetDpiY = [] { return displayDpi(false); };
  o.osIsNetworkConnected = OS_IsNetworkConnected;
  o.osGetLanguage = OS_GetLanguage;
  o.osGetRegion = OS_GetRegion;
  o.osGetVersion = OS_GetVersion;
  g_RunnerServices.registerFamily.win8 = Win8_RegisterBuiltins;
}
