/*
 * Answers a game's calls about links, the operating system, display, GUI scale, pointers and
 * launching another game, and registers the platform family's functions. QuobFunctions_Register
 * puts name, handler and argument count into the function table. A handler then reads its
 * arguments and asks g_PlatformOps (the system) or g_PlatformRunnerHooks (the runner), two sets of
 * function pointers where a null entry means a default answer or no action. GUI handlers share
 * g_GuiSettings, where a negative size stands for the display's own, and pointer positions pass
 * through g_GuiInverseMatrix. Platform_FrameStep does the work that belongs to each frame.
 */
#include "services/platform/platform_builtins.h"

#include <cmath>
#include <cstring>
#include <strings.h>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "data/ds_ids.h"
#include "graphics/surface_builtins.h"
#include "graphics/window_mapping.h"
#include "platform/pause_event.h"
#include "services/platform/absent_services.h"
#include "services/platform/achievement_cache.h"
#include "services/platform_ops.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/room.h"
#include "world/views.h"

// The registration hooks must be set before QuobFunctions_Register runs: one that is still null
// then is skipped, and setting it later adds no rows. The other hooks are looked up at each call,
// so they may be filled in afterwards.
PlatformRunnerHooks g_PlatformRunnerHooks;

namespace {

// A handler that returns without writing to result leaves there whatever value its caller preset.
#define PLATFORM_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue* args)

// Device numbers run from 0 to 9; the GUI handlers and the window position readers test against
// the same bound.
constexpr int kPointerDevices = 10;

// For ops and hooks whose answer does not matter. The arguments are evaluated even when fn is
// null, so a handler still reads its script arguments on a platform without the op.
template <typename Fn, typename... Args>
void call(Fn fn, Args... args) {
  if (fn != nullptr) fn(args...);
}

bool isText(const RValue* v) { return RValue_Kind(v) == VALUE_STRING; }

void setNumber(RValue* result, double value) { RValue_SetReal(result, value); }

// --- URLs -------------------------------------------------------------------

// True when `url` names a file rather than a URL: no ':' at all, or its
// first ':' is the second character (a drive letter).
bool namesFile(const char* url) {
  const char* colon = std::strchr(url, ':');
  return colon == nullptr || colon == url + 1;
}

// Hands `url` to the system; 1 when it was handed over, else 0.
int openUrl(const char* url) {
  // The save area is asked first, so a saved file hides a game folder file of the same name.
  if (namesFile(url)) {
    std::string path;
    if (LoadSave_SaveFileExists(url)) {
      path = LoadSave_ResolveSavePath(url);
    } else if (LoadSave_BundleFileExists(url)) {
      path = LoadSave_ResolveBundlePath(url);
    }
    // An empty path means that neither place has the file, or that its name could not be resolved.
    if (path.empty()) {
      Error_Report(
          "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included "
          "file.",
          false);
      return 0;
    }
    // The resolved path is absolute ("/home/..."): "file:/" and the path
    // after its leading slash, so the first folder is not read as a host.
    const std::string target = "file:/" + path.substr(path[0] == '/' ? 1 : 0);
    // The op reports success as 0, which is turned round into the 1 that games expect; a missing
    // op counts as a failure. A path "/home/a.txt" is handed over as "file:/home/a.txt".
    return g_PlatformOps.openUrl != nullptr && g_PlatformOps.openUrl(target.c_str()) == 0 ? 1 : 0;
  }
  if (strncasecmp(url, "file:/", 6) == 0) {
    Error_Report("file URI protocol not support.", false);
    return 0;
  }
  return g_PlatformOps.openUrl != nullptr && g_PlatformOps.openUrl(url) == 0 ? 1 : 0;
}

// url_open and its forms with a target and options: `count` arguments, the
// first a text; only the first is used.
void urlOpen(RValue* result, int argc, RValue* args, int count) {
  // Set first, so that both error returns below answer 0.
  setNumber(result, 0);
  if (argc != count) {
    Error_Report("Illegal argument count", false);
    return;
  }
  // Tested after the count, so args[0] is known to exist. A number is reported here and not turned
  // into a text.
  if (!isText(&args[0])) {
    Error_Report("Illegal argument type", false);
    return;
  }
  setNumber(result, openUrl(Arg_GetString(args, 0)));
}

// The last argument repeats the count in kUrlRows. If the two differed, a call with the registered
// count would end in the "Illegal argument count" report.
PLATFORM_HANDLER(F_UrlOpen) { urlOpen(result, argc, args, 1); }
PLATFORM_HANDLER(F_UrlOpenExt) { urlOpen(result, argc, args, 2); }
PLATFORM_HANDLER(F_UrlOpenFull) { urlOpen(result, argc, args, 3); }
PLATFORM_HANDLER(F_UrlGetDomain) { RValue_SetString(result, "localhost"); }

// --- OS, device and display queries ------------------------------------------

PLATFORM_HANDLER(F_GetTimer) { setNumber(result, double(Timing_Now())); }
// The fixed answers are shared by many rows of kQueryRows and kLaunchRows, so a change here
// reaches each function whose row names the handler.
PLATFORM_HANDLER(F_Zero) { setNumber(result, 0); }
PLATFORM_HANDLER(F_MinusOne) { setNumber(result, -1); }
PLATFORM_HANDLER(F_EmptyText) { RValue_SetString(result, ""); }

PLATFORM_HANDLER(F_GetConfig) {
  const char* name = g_PlatformRunnerHooks.configName != nullptr ? g_PlatformRunnerHooks.configName() : nullptr;
  RValue_SetString(result, name != nullptr ? name : "");
}

// The adapter map, and "udid" unless the machine gives no identifier.
PLATFORM_HANDLER(F_OsGetInfo) {
  if (g_PlatformOps.osGetInfo == nullptr) {
    // Without the op there is no map, and -1 is answered in place of a map id.
    setNumber(result, -1);
    return;
  }
  const int32_t map = g_PlatformOps.osGetInfo();
  char* id = g_PlatformOps.getMachineId != nullptr ? g_PlatformOps.getMachineId() : nullptr;
  if (id != nullptr) {
    // Cut in place to 2047 characters and the NUL. The text belongs to this handler, which frees
    // it below, so it may be written to.
    if (std::strlen(id) > 2047) id[2047] = '\0';
    // Both texts stand for "this machine gives no identifier".
    if (std::strcmp(id, "NOT YET SUPPORTED") != 0 && std::strcmp(id, "NOT SUPPORTED") != 0) {
      DsMap_AddStringDirect(map, "udid", id);
    }
    MemFree(id);
  }
  // The map is not destroyed here: its id goes to the game, which has to destroy it.
  setNumber(result, map);
}

PLATFORM_HANDLER(F_OsGetLanguage) {
  // "--" stands for an unknown language, whether the op is missing or gives null. The text is only
  // borrowed and is not freed, unlike the region's below.
  const char* code = g_PlatformOps.osGetLanguage != nullptr ? g_PlatformOps.osGetLanguage() : nullptr;
  RValue_SetString(result, code != nullptr ? code : "--");
}

PLATFORM_HANDLER(F_OsGetRegion) {
  char* region = g_PlatformOps.osGetRegion != nullptr ? g_PlatformOps.osGetRegion() : nullptr;
  RValue_SetString(result, region != nullptr ? region : "");
  // The op hands over the region text, so it is released here, after the result has been set.
  // Without the op this is reached with null.
  MemFree(region);
}

PLATFORM_HANDLER(F_OsIsNetworkConnected) {
  setNumber(result, g_PlatformOps.osIsNetworkConnected != nullptr && g_PlatformOps.osIsNetworkConnected() ? 1 : 0);
}

PLATFORM_HANDLER(F_OsIsPaused) { setNumber(result, Platform_PausedThisFrame() ? 1 : 0); }

PLATFORM_HANDLER(F_WindowHasFocus) {
  setNumber(result, g_PlatformOps.windowHasFocus != nullptr && g_PlatformOps.windowHasFocus() ? 1 : 0);
}

PLATFORM_HANDLER(F_OsPowersaveEnable) {
  const bool on = Arg_GetBool(args, 0);
  call(g_PlatformOps.powersaveEnable, on);
}

// No orientation lock on a desktop window: the flag is read, nothing changes.
PLATFORM_HANDLER(F_OsLockOrientation) {
  (void)Arg_GetReal(args, 0);
  setNumber(result, g_PlatformOps.returnZero != nullptr ? g_PlatformOps.returnZero() : 0);
}

// The fallback is used only when the op is missing; a value the op returns is passed on unchecked,
// even 0 or a negative one.
int opsInt(int (*op)(), int fallback) { return op != nullptr ? op() : fallback; }

PLATFORM_HANDLER(F_DisplayGetDpiX) { setNumber(result, opsInt(g_PlatformOps.displayGetDpiX, 96)); }
PLATFORM_HANDLER(F_DisplayGetDpiY) { setNumber(result, opsInt(g_PlatformOps.displayGetDpiY, 96)); }

PLATFORM_HANDLER(F_DisplayGetGuiWidth) {
  // A negative width means that no size is set. After display_set_gui_size(640, 360) the answer is
  // 640; after display_set_gui_maximise the width is -1 and the display's width is given. A width
  // of 0 counts as set.
  const int32_t w = g_GuiSettings.width;
  setNumber(result, w >= 0 ? w : opsInt(g_PlatformOps.windowGetDisplayWidth, 0));
}
PLATFORM_HANDLER(F_DisplayGetGuiHeight) {
  const int32_t h = g_GuiSettings.height;
  setNumber(result, h >= 0 ? h : opsInt(g_PlatformOps.windowGetDisplayHeight, 0));
}

void updateVisibleRegion() {
  // The GUI setters call this after changing g_GuiSettings; before a room is running there is no
  // region to update.
  if (g_RunRoom != nullptr) Room_UpdateVisibleRegion();
}

// The sizes go through the wrapping conversion: NaN and infinities give 0.
PLATFORM_HANDLER(F_DisplaySetGuiSize) {
  // A fixed size ends maximise mode, and the scales and offsets are put back so that nothing of an
  // earlier maximise stays behind. A negative size is stored as given, which makes the getters
  // answer with the display's size again.
  g_GuiSettings.width = Arg_GetInt32(args, 0);
  g_GuiSettings.height = Arg_GetInt32(args, 1);
  g_GuiSettings.maximise = false;
  g_GuiSettings.maximiseXOffset = g_GuiSettings.maximiseYOffset = GUI_NO_OFFSET;
  g_GuiSettings.maximiseXScale = g_GuiSettings.maximiseYScale = 1.0f;
  updateVisibleRegion();
  setNumber(result, 0);
}

// (x scale, y scale, x offset, y offset), each optional; an offset of
// 2147483648.0 means "not given" (kept: the GUI code tests that value).
PLATFORM_HANDLER(F_DisplaySetGuiMaximise) {
  GuiSettings& gui = g_GuiSettings;
  gui.maximise = true;
  // Both sizes become -1, so a size set earlier no longer counts. Each argument below is read only
  // when argc covers it: a call with (2, 2) gives both scales 2 and leaves both offsets at
  // GUI_NO_OFFSET.
  gui.width = gui.height = -1;
  gui.maximiseXScale = argc > 0 ? Arg_GetFloat(args, 0) : 1.0f;
  gui.maximiseYScale = argc > 1 ? Arg_GetFloat(args, 1) : 1.0f;
  gui.maximiseXOffset = argc > 2 ? Arg_GetFloat(args, 2) : GUI_NO_OFFSET;
  gui.maximiseYOffset = argc > 3 ? Arg_GetFloat(args, 3) : GUI_NO_OFFSET;
  updateVisibleRegion();
}

// Devices outside 0..9 leave the result as it was (kept: games test for the
// preset 0).
PLATFORM_HANDLER(F_DeviceMouseXToGui) {
  const int32_t device = Arg_GetInt32(args, 0);
  if (device < 0 || device >= kPointerDevices) return;
  float gx, gy;
  // Both window coordinates are needed for one GUI coordinate, since the matrix may mix x and y.
  ConvertWindowToGUI(float(DeviceMouseWindowX(device)), float(DeviceMouseWindowY(device)), &gx, &gy);
  // Rounds down, not towards zero: -0.5 becomes -1, so a point just left of the GUI is not taken
  // for column 0.
  setNumber(result, std::floor(gx));
}
PLATFORM_HANDLER(F_DeviceMouseYToGui) {
  const int32_t device = Arg_GetInt32(args, 0);
  if (device < 0 || device >= kPointerDevices) return;
  float gx, gy;
  ConvertWindowToGUI(float(DeviceMouseWindowX(device)), float(DeviceMouseWindowY(device)), &gx, &gy);
  setNumber(result, std::floor(gy));
}
// Unlike the GUI forms, a device outside the range answers 0 here, because DeviceMouseWindowX
// checks it and the result is always written.
PLATFORM_HANDLER(F_DeviceMouseRawX) { setNumber(result, DeviceMouseWindowX(Arg_GetInt32(args, 0))); }
PLATFORM_HANDLER(F_DeviceMouseRawY) { setNumber(result, DeviceMouseWindowY(Arg_GetInt32(args, 0))); }

// --- Application surface, release mode, launching -----------------------------

PLATFORM_HANDLER(F_ApplicationGetPosition) {
  int32_t rect[4] = {0, 0, 0, 0};
  GR_AppSurface_GetRect(&rect[0], &rect[1], &rect[2], &rect[3]);
  // The old value is released before the kind is overwritten, as afterwards nothing would tell
  // what it held.
  RValue_Free(result);
  result->kind = VALUE_ARRAY;
  result->flags = 0;
  result->pRefArray = RefArray_Create(result);
  // The highest index is written first, so the later writes fall inside the length the array
  // already has.
  for (int32_t i = 3; i >= 0; --i) RValue_SetReal(RefArray_GetForWrite(result, i), rect[i]);
}

PLATFORM_HANDLER(F_BvlReleaseMode) {
  // The argument is turned round twice: 1 is not below 0.5, so checked is false and release mode
  // is set to true; 0 sets it to false. Exactly 0.5 counts as release.
  const bool checked = Arg_GetReal(args, 0) < 0.5;
  call(g_PlatformRunnerHooks.setReleaseMode, !checked);
}

// The game file to launch: the save area's when it exists there or the game
// folder has no such file, else the game folder's; "" when the sandbox
// refuses the name.
std::string launchPath(const char* name) {
  // With the file in both places the save area's copy wins. With it in neither, the save path is
  // still returned, so a missing file is not noticed here.
  if (LoadSave_SaveFileExists(name) || !LoadSave_BundleFileExists(name)) return LoadSave_ResolveSavePath(name);
  return LoadSave_ResolveBundlePath(name);
}

// qbg_player_run(game file, save folder, ...): the change happens at the
// end of the frame. A game file or save folder the sandbox refuses launches
// nothing: handing the raw name on would let game code start any file.
PLATFORM_HANDLER(F_QbgPlayerRun) {
  // The row has four arguments, but only the first two are used.
  if (argc < 2) return;
  const char* gameName = Arg_GetString(args, 0);
  const char* saveName = Arg_GetString(args, 1);
  const std::string game = gameName != nullptr ? launchPath(gameName) : std::string();
  const std::string save = saveName != nullptr ? LoadSave_ResolveSavePath(saveName) : std::string();
  // A null argument ends here as well as a refused name. When both are bad, the message names the
  // game file.
  if (game.empty() || save.empty()) {
    g_OutputConsole->Output("qbg_player_run: not launching %s: the path is not allowed\n",
                            game.empty() ? (gameName != nullptr ? gameName : "") : (saveName != nullptr ? saveName : ""));
    return;
  }
  const char* current = g_PlatformRunnerHooks.gameFilePath != nullptr ? g_PlatformRunnerHooks.gameFilePath() : nullptr;
  // Copied at once, so the text stays valid whatever the change request does to the runner's own.
  // It tells the launched game what to return to, and null is passed when it is unknown.
  const std::string back = current != nullptr ? current : "";
  // A refused request returns before the parent save prefix is touched, so a game that goes on
  // running keeps its settings.
  if (g_PlatformRunnerHooks.requestGameChange == nullptr ||
      !g_PlatformRunnerHooks.requestGameChange(game.c_str(), save.c_str(), back.empty() ? nullptr : back.c_str())) {
    return;
  }
  // The launched game may still read the save area of this one.
  const std::string prefix = GetSavePrefix();
  LoadSave_SetParentSavePrefix(prefix.empty() ? nullptr : LoadSave_FullPath(prefix.c_str()).c_str());
  g_OutputConsole->Output("Launching game from qbg_player_run..\n");
}

PLATFORM_HANDLER(F_QbgPlayerRestarted) {
  setNumber(result, g_PlatformRunnerHooks.restarted != nullptr && g_PlatformRunnerHooks.restarted() ? 1 : 0);
}

PLATFORM_HANDLER(F_QbgPlayerLaunchArgs) {
  const char* text = g_PlatformRunnerHooks.launchArgs != nullptr ? g_PlatformRunnerHooks.launchArgs() : nullptr;
  RValue_SetString(result, text != nullptr ? text : "");
}

// Clickable areas exist on browser platforms only: the calls do nothing.
PLATFORM_HANDLER(F_ClickableNothing) { (void)argc; }

// --- Registration -------------------------------------------------------------

struct Row {
  // The tables use string literals, so these pointers stay valid for the whole run.
  const char* name;
  BuiltinFunction handler;
  int argCount;
};

void addRows(const Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) Function_Add(rows[i].name, rows[i].handler, rows[i].argCount);
}
// Takes the length from the table's type, so a row can be added without keeping a count; the call
// with two arguments selects the pointer form above.
template <size_t N>
void addRows(const Row (&rows)[N]) {
  addRows(rows, N);
}

// Two names with one handler are two spellings of the same function; a change to a count must be
// made in both rows and in the handler's own check.
const Row kUrlRows[] = {
    {"Quob_OpenURL", F_UrlOpen, 1},
    {"url_open", F_UrlOpen, 1},
    {"Quob_OpenURL_ext", F_UrlOpenExt, 2},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"Quob_OpenURL_full", F_UrlOpenFull, 3},
    {"url_open_full", F_UrlOpenFull, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
};

const Row kQueryRows[] = {
    {"Quob_GetTimer", F_GetTimer, 0},
    {"get_timer", F_GetTimer, 0},
    {"Quob_GetPlatform", F_Zero, 0},
    {"Quob_GetSessionKey", F_Zero, 0},
    {"code_is_compiled", F_Zero, 0},
    {"os_check_permission", F_Zero, 1},
    {"os_request_permission", F_Zero, 1},
    {"Quob_GetCPUDetails", F_Zero, 0},
    {"Quob_GetDevice", F_MinusOne, 0},
    {"Quob_GetConfig", F_GetConfig, 0},
    {"os_get_config", F_GetConfig, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"Quob_OSPauseEvent", F_OsIsPaused, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"os_powersave_enable", F_OsPowersaveEnable, 1},
    {"os_lock_orientation", F_OsLockOrientation, 1},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGui, 1},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1},
    {"Quob_MouseXRaw", F_DeviceMouseRawX, 1},
    {"Quob_MouseYRaw", F_DeviceMouseRawY, 1},
    {"device_get_tilt_x", F_Zero, 0},
    {"device_get_tilt_y", F_Zero, 0},
    {"device_get_tilt_z", F_Zero, 0},
    {"Quob_GetTiltX", F_Zero, 0},
    {"Quob_GetTiltY", F_Zero, 0},
    {"Quob_GetTiltZ", F_Zero, 0},
    {"device_is_keypad_open", F_Zero, 0},
    {"Quob_IsKeypadOpen", F_Zero, 0},
};

const Row kLaunchRows[] = {
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"bvl_release_mode", F_BvlReleaseMode, 1},
    {"qbg_player_run", F_QbgPlayerRun, 4},
    {"qbg_player_restarted", F_QbgPlayerRestarted, 0},
    {"qbg_player_launch_args", F_QbgPlayerLaunchArgs, 0},
    {"extension_stubfunc_real", F_Zero, 0},
    {"extension_stubfunc_string", F_EmptyText, 0},
    {"clickable_add", F_ClickableNothing, 6},
    {"clickable_add_ext", F_ClickableNothing, 8},
    {"clickable_change", F_ClickableNothing, 4},
    {"clickable_change_ext", F_ClickableNothing, 5},
    {"clickable_delete", F_ClickableNothing, 1},
    {"clickable_exists", F_ClickableNothing, 1},
    {"clickable_set_style", F_ClickableNothing, 2},
};

}  // namespace

// Applies a column-major matrix to the point (x, y, 0, 1), without a perspective divide. With m[0]
// = 0.5, m[4] = 0 and m[12] = -10, x = 100 gives 100 * 0.5 - 10 = 40. The matrix must be up to
// date, and gx and gy must not be null.
void ConvertWindowToGUI(float x, float y, float* gx, float* gy) {
  const float* m = g_GuiInverseMatrix;
  *gx = x * m[0] + y * m[4] + m[12];
  *gy = x * m[1] + y * m[5] + m[13];
}

// The range is tested before the hook is called, so the runner never sees a device outside 0 to 9.
// The 0 given for a bad device looks like a real position, so a caller that must tell them apart
// checks the number itself, as the GUI handlers do.
int32_t DeviceMouseWindowX(int device) {
  if (device < 0 || device >= kPointerDevices || g_PlatformRunnerHooks.pointerWindowX == nullptr) return 0;
  return g_PlatformRunnerHooks.pointerWindowX(device);
}
int32_t DeviceMouseWindowY(int device) {
  if (device < 0 || device >= kPointerDevices || g_PlatformRunnerHooks.pointerWindowY == nullptr) return 0;
  return g_PlatformRunnerHooks.pointerWindowY(device);
}

void Platform_FrameStep() {
  // Returns at once while achievements are unavailable, as registration leaves them.
  AchievementCache_Step();
  Platform_PollEvents();
}

// The same 0 that Quob_GetPlatform answers through F_Zero; the two have to change together.
int Platform_GetOSType() { return 0; }

void QuobFunctions_Register() {
  const PlatformRunnerHooks& hooks = g_PlatformRunnerHooks;
  // Must come before the load, which returns at once when the list already holds entries. The load
  // adds its records through AchievementCache_Add, which rewrites the file each time, so the save
  // area has to be usable before this function runs.
  AchievementCache_Reset();
  AchievementCache_Load();
  call(hooks.registerStoreBuiltins);
  Achievements_SetAvailable(false);
  call(hooks.addVirtualKeyRows);
  // From here on the groups follow the family's order, with the runner's own groups placed between
  // them; moving a line changes the order in which the names reach Function_Add.
  Platform_RegisterAchievementRows();
  Platform_RegisterCloudRows();
  addRows(kUrlRows);
  Platform_RegisterAdsAnalyticsSocialRows();
  addRows(kQueryRows);
  call(hooks.addDeviceMouseRows);
  Platform_RegisterDigestBuiltins();
  Platform_RegisterWinPhoneRows();
  AppSurface_RegisterBuiltins();
  addRows(kLaunchRows);
  Platform_RegisterConsoleRows();
  call(hooks.registerScriptBuiltins);
}
