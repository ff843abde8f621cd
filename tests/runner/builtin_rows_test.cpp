// Every built-in the runner registers either does its work or raises the
// pending error: a row whose handler does nothing would answer 0, which a
// game takes for a valid id or a success (audio_get_listener_info gave ds_map
// 0, and a game destroying that map destroyed its own).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runner/game_file.h"
#include "runner/runner_services.h"
#include "runner/startup.h"
#include "test_console.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// True when the machine code of `handler` returns at once (x86-64: an
// optional endbr64, then ret or repz ret): a handler that does nothing.
bool returnsAtOnce(BuiltinFunction handler) {
  const auto* code = reinterpret_cast<const uint8_t*>(handler);
  static const uint8_t kEndbr64[] = {0xF3, 0x0F, 0x1E, 0xFA};
  if (std::memcmp(code, kEndbr64, sizeof kEndbr64) == 0) code += sizeof kEndbr64;
  return code[0] == 0xC3 || (code[0] == 0xF3 && code[1] == 0xC3);
}

// Rows whose defined behaviour is to do nothing and answer 0 (settings of a
// desktop window system this platform does not have, mouse setters that
// are not read): real handlers, not placeholders.
const std::set<std::string> kDefinedNoOps = {
    "window_view_mouse_set", "window_views_mouse_set", "window_default", "window_set_visible",
    "window_set_showborder", "window_set_showicons", "window_set_stayontop", "window_set_sizeable",
    "display_set_windows_vertex_buffer_method", "display_set_windows_alternate_sync", "display_set_ui_visibility",
    // Clickable areas exist on browser platforms only.
    "clickable_add", "clickable_add_ext", "clickable_change", "clickable_change_ext", "clickable_delete",
    "clickable_exists", "clickable_set_style",
    // The older sound system keeps no tempo and no search folder; neither answers.
    "sound_background_tempo", "sound_set_search_directory",
    // Browser input capture and GPIO pins do not exist on a desktop.
    "browser_input_capture", "gpio_set", "gpio_clear", "gpio_get", "gpio_set_mode", "F_GPIO_Set_Function",
    // No achievement or ad service exists here: these rows take no arguments
    // to check and answer nothing.
    "Quob_LoginAchievements", "achievement_login", "Quob_LogoutAchievements", "achievement_logout",
    "achievement_reset", "achievement_show_achievements", "achievement_show_leaderboards",
    "achievement_load_friends", "achievement_get_challenges", "achievement_get_pic", "achievement_show",
    "Quob_OF_StartDashboard", "openfeint_start", "ads_engagement_launch", "ads_set_reward_callback",
    // Texture-page and glyph cache sizes of old runners: nothing here is sized by them.
    "sprite_set_cache_size", "sprite_set_cache_size_ext", "font_set_cache_size", "sprite_get_tpe",
    // Old action names that are accepted and do nothing.
    "action_path_old", "action_draw_font", "action_draw_font_old", "action_fill_color", "action_fill_colour",
    "action_line_color", "action_line_colour", "action_highscore",
};

struct Registration {
  ConsoleCapture console;
  Registration() {
    g_RunnerServices = RunnerServices{};
    Runner_InstallServices();
    Function_Clear();
    InitBVLFunctions();
    // The camera, surface and window families come with the load pass.
    g_RunnerServices.initCameraFunctions();
  }
  ~Registration() {
    Function_Clear();
    GameData_ClearChunkReaders();
    g_RunnerServices = RunnerServices{};
  }
};

TEST(BuiltinRowsTest, NoRegisteredBuiltinIsADoNothingPlaceholder) {
  Registration registration;
  ASSERT_GT(Function_Count(), 0);
  std::vector<std::string> bare;
  for (int i = 0; i < Function_Count(); ++i) {
    const char* name = nullptr;
    BuiltinFunction handler = nullptr;
    int argc = 0;
    Function_GetInfo(i, &name, &handler, &argc);
    if (handler == nullptr) {
      bare.push_back(std::string(name) + " (no handler)");
      continue;
    }
    if (handler != Function_NotAvailable && returnsAtOnce(handler) && kDefinedNoOps.count(name) == 0) {
      bare.push_back(name);
    }
  }
  std::string list;
  for (const std::string& name : bare) list += " " + name;
  EXPECT_TRUE(bare.empty()) << "rows whose handler does nothing:" << list;
}

TEST(BuiltinRowsTest, PendingRowsRaiseAnErrorNamingThemselves) {
  Registration registration;
  const ErrorSettings savedSettings = g_ErrorSettings;
  const ErrorServices savedServices = g_ErrorServices;
  g_ErrorSettings.noMessageBoxes = true;
  g_ErrorSettings.dialogsEnabled = false;
  // A run-time error ends the process: the exit is recorded instead.
  static int s_exits = 0;
  s_exits = 0;
  g_ErrorServices.exitProcess = [](int) { ++s_exits; };
  for (int i = 0; i < Function_Count(); ++i) {
    const char* name = nullptr;
    BuiltinFunction handler = nullptr;
    int argc = 0;
    Function_GetInfo(i, &name, &handler, &argc);
    if (handler != Function_NotAvailable) continue;
    SCOPED_TRACE(name);
    registration.console.output.lines.clear();
    Error_ClearFatalShown();
    g_CurrentFunctionName = name;
    RValue result{};
    RValue args[16]{};
    const int exitsBefore = s_exits;
    handler(&result, nullptr, nullptr, argc > 0 ? argc : 0, args);
    EXPECT_EQ(s_exits, exitsBefore + 1) << "the error is fatal";
    EXPECT_NE(registration.console.output.lines.find(std::string(name) + ": not available in this runner yet"),
              std::string::npos)
        << registration.console.output.lines;
  }
  g_CurrentFunctionName = "<unknown>";
  Error_ClearFatalShown();
  g_ErrorSettings = savedSettings;
  g_ErrorServices = savedServices;
}

}  // namespace
