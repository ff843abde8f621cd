// The platform's constants as the runner's start-up defines them: every
// name with its value, the operating-system names the built-in table holds
// defined once, os_psp only for games of the older format.
#include <gtest/gtest.h>

#include "runner/runner_services.h"
#include "services/platform/platform_builtins.h"
#include "test_console.h"
#include "vm/constants.h"
#include "vm/rvalue.h"

namespace {

// Several names share a value, so rows are checked by name and not by number: os_win32 and
// os_windows are both 0, device_ios_ipad and device_tablet both 2.
struct Expected {
  const char* name;
  double value;
};

// Transcribed from the platform's constant table, in its order.
constexpr Expected kConstants[] = {
    {"os_unknown", -1}, {"os_win32", 0}, {"os_windows", 0}, {"os_macosx", 1}, {"os_psp", 2}, {"os_ios", 3},
    {"os_android", 4}, {"os_symbian", 5}, {"os_linux", 6}, {"os_winphone", 7}, {"os_tizen", 8},
    {"os_win8native", 9}, {"os_wiiu", 10}, {"os_3ds", 11}, {"os_psvita", 12}, {"os_bb10", 13}, {"os_ps4", 14},
    {"os_xboxone", 15}, {"os_ps3", 16}, {"os_xbox360", 17}, {"os_uwp", 18}, {"os_amazon", 19},
    {"os_llvm_win32", 65536}, {"os_llvm_macosx", 65537}, {"os_llvm_psp", 65538}, {"os_llvm_ios", 65539},
    {"os_llvm_android", 65540}, {"os_llvm_symbian", 65541}, {"os_llvm_linux", 65542},
    {"os_llvm_winphone", 65543},
    {"device_ios_unknown", -1}, {"device_ios_iphone", 0}, {"device_ios_iphone_retina", 1},
    {"device_ios_ipad", 2}, {"device_ios_ipad_retina", 3}, {"device_ios_iphone5", 4}, {"device_emulator", 256},
    {"device_tablet", 2},
    {"browser_not_a_browser", -1}, {"browser_unknown", 0}, {"browser_ie", 1}, {"browser_firefox", 2},
    {"browser_chrome", 3}, {"browser_safari", 4}, {"browser_safari_mobile", 5}, {"browser_opera", 6},
    {"browser_android_default", 7}, {"browser_windows_store", 8}, {"browser_tizen", 9},
    {"browser_ie_mobile", 10},
    {"of_challenge_win", 0}, {"of_challenge_lose", 1}, {"of_challenge_tie", 2}, {"leaderboard_type_number", 0},
    {"leaderboard_type_time_mins_secs", 1},
    {"achievement_our_info", 1002}, {"achievement_friends_info", 1003}, {"achievement_leaderboard_info", 1004},
    {"achievement_achievement_info", 1005}, {"achievement_pic_loaded", 1006},
    {"achievement_challenge_completed", 1007}, {"achievement_challenge_completed_by_remote", 1008},
    {"achievement_challenge_received", 1009}, {"achievement_challenge_list_received", 1010},
    {"achievement_challenge_launched", 1011}, {"achievement_stat_event", 1015},
    {"achievement_filter_all_players", 0}, {"achievement_filter_friends_only", 1},
    {"achievement_filter_favorites_only", 2}, {"achievement_filter_friends_alt", 3},
    {"achievement_type_achievement_challenge", 0}, {"achievement_type_achievement_score", 1},
    {"asset_unknown", -1}, {"asset_object", 0}, {"asset_sprite", 1}, {"asset_sound", 2}, {"asset_room", 3},
    {"asset_background", 4}, {"asset_path", 5}, {"asset_script", 6}, {"asset_font", 7}, {"asset_timeline", 8},
    {"ds_type_map", 1}, {"ds_type_list", 2}, {"ds_type_stack", 3}, {"ds_type_queue", 4}, {"ds_type_grid", 5},
    {"ds_type_priority", 6},
    {"fb_login_default", 0}, {"fb_login_fallback_to_webview", 1}, {"fb_login_no_fallback_to_webview", 2},
    {"fb_login_forcing_webview", 3}, {"fb_login_use_system_account", 4}, {"fb_login_forcing_safari", 5},
};

// Each test starts from newly installed services and an empty constant table, so a constant it
// finds must come from the registration call that the test makes itself.
class PlatformConstantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting first means constantsRegister is set only if this installation sets it; a pointer
    // kept from an earlier test would hide a missing one.
    g_RunnerServices = RunnerServices{};
    Runner_InstallServices();
    // Clearing comes after the installation, so nothing defined up to here can satisfy a lookup in
    // the test.
    Constant_Clear();
  }
  // The constant table and the services are global to the test program, so both are emptied again
  // for whatever test runs next.
  void TearDown() override {
    Constant_Clear();
    g_RunnerServices = RunnerServices{};
  }
  // As a member it is built before SetUp runs and destroyed after TearDown, so it is in place
  // while the services are installed and reset.
  ConsoleCapture console;
};

TEST_F(PlatformConstantsTest, StartUpDefinesEveryPlatformConstant) {
  ASSERT_NE(g_RunnerServices.constantsRegister, nullptr);
  // The first argument tells whether the game uses the layer format. False means the older format,
  // where os_psp must be found with its value 2 like every other row.
  g_RunnerServices.constantsRegister(false, false);
  for (const Expected& c : kConstants) {
    // A new value for each row keeps a failed lookup from being compared with the number the
    // previous row left behind.
    RValue v;
    EXPECT_TRUE(Constant_Find(c.name, &v)) << c.name;
    EXPECT_EQ(v.val, c.value) << c.name;
  }
}

TEST_F(PlatformConstantsTest, LayerFormatGamesHaveNoPspButTheRest) {
  g_RunnerServices.constantsRegister(true, false);
  RValue v;
  EXPECT_FALSE(Constant_Find("os_psp", &v));
  EXPECT_TRUE(Constant_Find("os_amazon", &v));
  EXPECT_EQ(v.val, 19);
  // os_tvos has no row in kConstants, so its value of 20 is checked here.
  EXPECT_TRUE(Constant_Find("os_tvos", &v));
  EXPECT_EQ(v.val, 20);
}

// The built-in table's operating-system names come from it alone: the
// platform's rows never define them a second time.
TEST_F(PlatformConstantsTest, PlatformRowsLeaveTheTablesNamesAlone) {
  // Called directly on the emptied table instead of through constantsRegister, so a name found
  // below would have to come from the platform's own rows.
  OS_RegisterConstants();
  for (const char* name : {"os_unknown", "os_win32", "os_windows", "os_psp", "os_linux", "os_uwp", "os_tvos"}) {
    RValue v;
    EXPECT_FALSE(Constant_Find(name, &v)) << name;
  }
}

}  // namespace
