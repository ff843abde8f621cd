#include "runner/platform_wiring.h"

#include <SDL.h>

#include <cmath>

#include "platform/os_info.h"
#include "runner/command_line.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_change.h"
#include "runner/game_header.h"
#include "runner/global_variables.h"
#include "runner/input_state.h"
#include "runner/main_window.h"
#include "runner/run_commands.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "runner/virtual_keys.h"
#include "services/debug/profiler.h"
#include "services/platform/absent_services.h"
#include "services/platform/achievement_cache.h"
#include "services/platform/platform_builtins.h"
#include "services/platform_ops.h"
#include "services/win8_builtins.h"
#include "vm/constants.h"

// Last: the X headers' macros (Bool, None, Status) must not meet the others.
#include <SDL_syswm.h>

namespace {

constexpr int kDefaultDpi = 96;

// The X screen's resolution from its size in pixels and millimetres, as
// xdpyinfo reports it; 0 when the window is not on X or the size is unknown.
// X servers that give RandR outputs no physical size (Xvfb, VNC servers)
// still give the screen's, where SDL finds no DPI.
int xScreenDpi(SDL_Window* window, bool horizontal) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  Display* display = info.info.x11.display;
  int screen = DefaultScreen(display);
  int pixels = horizontal ? DisplayWidth(display, screen) : DisplayHeight(display, screen);
  int millimetres = horizontal ? DisplayWidthMM(display, screen) : DisplayHeightMM(display, screen);
  return millimetres > 0 ? int(pixels * 25.4 / millimetres + 0.5) : 0;
}

// The pixels per inch across (horizontal) or down of the window's display:
// SDL's answer, else the X screen's, else 96 (the offscreen driver).
int displayDpi(bool horizontal) {
  SDL_Window* window = g_MainWindow.window;
  int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
  float across = 0.0f, down = 0.0f;
  if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &across, &down) == 0) {
    float dpi = horizontal ? across : down;
    if (dpi > 0.0f) return int(std::lround(dpi));
  }
  int x = xScreenDpi(window, horizontal);
  return x > 0 ? x : kDefaultDpi;
}

// What the platform family reads of the runner core, and its registrar in
// the "Quob.." family.
void installPlatformBuiltins() {
  PlatformRunnerHooks& h = g_PlatformRunnerHooks;
  h.addVirtualKeyRows = VirtualKey_RegisterBuiltins;
  h.addDeviceMouseRows = IO_RegisterDeviceMouseBuiltins;
  h.pointerWindowX = [](int device) { return g_IOState.deviceX[device]; };
  h.pointerWindowY = [](int device) { return g_IOState.deviceY[device]; };
  h.configName = [] { return static_cast<const char*>(g_GameHeader.configName); };
  h.gameFilePath = [] { return static_cast<const char*>(g_GameFilePath); };
  h.launchArgs = [] { return static_cast<const char*>(g_Switches.launchArgs); };
  h.restarted = [] { return !g_FirstPass; };
  h.requestGameChange = GameChange_Request;
  h.setReleaseMode = Run_SetReleaseMode;
  h.registerScriptBuiltins = [] {
    if (g_RunnerServices.registerFamily.js != nullptr) g_RunnerServices.registerFamily.js();
  };
  g_RunnerServices.registerFamily.platform = QuobFunctions_Register;
  // The push family, last of "Shaders..", and the asynchronous pump's push
  // step; the achievement cache goes back to its file at shutdown.
  g_RunnerServices.registerFamily.push = InitPushFunctions;
  g_RunHooks.pushEventsProcess = PushEvents_Process;
  g_RunnerServices.achievementsSaveCache = AchievementCache_Flush;
  g_ProfilerServices.osType = Platform_GetOSType;
  // The platform's constants follow the built-in table's.
  g_RunnerServices.constantsRegister = [](bool layerFormat, bool steam) {
    Constant_InitBuiltins(layerFormat, steam);
    OS_RegisterConstants();
  };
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
  installPlatformBuiltins();
}
