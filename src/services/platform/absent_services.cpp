/*
 * Answers the script built-ins of services that do not exist on this platform, such as
 * achievements, cloud saves, ads, tiles, console accounts and push notifications, so a game that
 * names them still gets a defined reaction. Static tables pair each script name with a handler and
 * an argument count, and the registration functions at the end pass them to Function_Add. A later
 * script call lands in a handler, which may check its arguments or print a line, then sets a
 * neutral result or leaves the result alone. Handlers keep no state between calls.
 * Cloud_Completion stands apart: it turns a finished request record into a map for an event.
 */
#include "services/platform/absent_services.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"
#include "services/platform/achievement_cache.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Gives every handler one signature, so all of them fit the handler field of Row. The two instance
// pointers have no names, so no body can use them, and the unused marks let a body ignore the rest
// without warnings. It can also follow a template line, as F_TileText does.
#define ABSENT_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue* args)

// One built-in as Function_Add wants it. An argCount of -1 is used for the handlers that take a
// varying number of arguments and inspect argc themselves.
struct Row {
  const char* name;
  BuiltinFunction handler;
  int argCount;
};

// N is deduced from the array, so a row added to a table is registered without any count to keep
// in step. Only Row tables fit; kTileRows and kConsoleNames have loops of their own.
template <size_t N>
void addRows(const Row (&rows)[N]) {
  for (const Row& r : rows) Function_Add(r.name, r.handler, r.argCount);
}

// Looks at the kind only and reads nothing, so a handler can choose its own message for a wrong
// type instead of the one Arg_GetString would give.
bool isText(const RValue* v) { return RValue_Kind(v) == VALUE_STRING; }
// Compares with VALUE_REAL alone: whatever other kind RValue_Kind reports counts as not a number.
bool isNumber(const RValue* v) { return RValue_Kind(v) == VALUE_REAL; }
void setNumber(RValue* result, double value) { RValue_SetReal(result, value); }

// Reads the first `count` arguments as texts (or numbers) for their type
// errors; a call with fewer arguments reads only those it has.
void readTexts(int argc, RValue* args, int count) {
  // The value is thrown away because the call is made for its check alone. With count 3 and argc 2
  // only positions 0 and 1 are read; without the argc test the loop would run past the arguments
  // given.
  for (int i = 0; i < count && i < argc; ++i) (void)Arg_GetString(args, i);
}
void readNumbers(int argc, RValue* args, int count) {
  for (int i = 0; i < count && i < argc; ++i) (void)Arg_GetReal(args, i);
}

// Leaves the result as the caller prepared it. Swapping this for F_Zero in a table row would
// therefore change what a script may see.
ABSENT_HANDLER(F_Nothing) {}
// Arguments are not looked at, so a row using this handler raises no type error from here,
// whatever the script passes.
ABSENT_HANDLER(F_Zero) { setNumber(result, 0); }
ABSENT_HANDLER(F_MinusOne) { setNumber(result, -1); }
ABSENT_HANDLER(F_EmptyText) { RValue_SetString(result, ""); }

// --- Achievements and leaderboards -------------------------------------------

// (name, number), exactly: true when the call may go on to the service.
bool postArguments(RValue* result, int argc, RValue* args) {
  // The result is set before any check, so a refused call and an accepted one both answer 0.
  setNumber(result, 0);
  // The count has to be tested first: with one argument the function returns here and args[1] is
  // never touched.
  if (argc != 2) {
    Error_Report("Illegal argument count", false);
    return false;
  }
  // Position matters: ("score", 10) passes, while (10, "score") is reported as a wrong type.
  if (!isText(&args[0]) || !isNumber(&args[1])) {
    Error_Report("Illegal argument type", false);
    return false;
  }
  return true;
}

// Without an achievement service nothing is posted, whatever the arguments.
ABSENT_HANDLER(F_AchievementPost) { postArguments(result, argc, args); }

// The one achievement handler whose answer is not fixed: it follows Achievements_Available at the
// moment of the call.
ABSENT_HANDLER(F_AchievementAvailable) { setNumber(result, Achievements_Available() ? 1 : 0); }

// Prints its line on every call and never reads the argument, so a wrong type goes unreported
// here.
ABSENT_HANDLER(F_AchievementEvent) {
  g_OutputConsole->Output("Calling F_Quob_AchievementEvent\n");
  setNumber(result, 0);
}

// Like the text readers below, this checks the arguments but sets no result.
ABSENT_HANDLER(F_ThreeNumbers) { readNumbers(argc, args, 3); }
ABSENT_HANDLER(F_OneText) { readTexts(argc, args, 1); }
ABSENT_HANDLER(F_TwoTexts) { readTexts(argc, args, 2); }
ABSENT_HANDLER(F_ThreeTexts) { readTexts(argc, args, 3); }
ABSENT_HANDLER(F_FourTexts) { readTexts(argc, args, 4); }

// (two texts, and a number when given three arguments).
ABSENT_HANDLER(F_MapLeaderboard) {
  readTexts(argc, args, 2);
  if (argc >= 3) (void)Arg_GetReal(args, 2);
}

// Takes a number first and a text second, an order neither readTexts nor readNumbers covers, so
// each argument has its own argc guard.
ABSENT_HANDLER(F_SendChallengeResult) {
  if (argc > 0) (void)Arg_GetReal(args, 0);
  if (argc > 1) (void)Arg_GetString(args, 1);
}

// Many services appear under two names, and both rows must keep the same handler and count to
// behave alike. The choice between F_Zero and F_Nothing is visible to scripts: the first writes 0,
// the second writes nothing.
const Row kAchievementRows[] = {
    {"Quob_LoginAchievements", F_Nothing, 0},
    {"achievement_login", F_Nothing, 0},
    {"Quob_LogoutAchievements", F_Nothing, 0},
    {"achievement_logout", F_Nothing, 0},
    {"Quob_PostAchievement", F_AchievementPost, 2},
    {"achievement_post", F_AchievementPost, 2},
    {"Quob_PostScore", F_AchievementPost, 2},
    {"achievement_post_score", F_AchievementPost, 2},
    {"achievement_increment", F_AchievementPost, 2},
    {"Quob_AchievementsAvailable", F_AchievementAvailable, 0},
    {"achievement_available", F_AchievementAvailable, 0},
    {"Quob_OF_IsOnline", F_Zero, 0},
    {"achievement_login_status", F_Zero, 0},
    {"achievement_event", F_AchievementEvent, 1},
    {"achievement_reset", F_Nothing, 0},
    {"achievement_show_achievements", F_Nothing, 0},
    {"achievement_show_leaderboards", F_Nothing, 0},
    {"achievement_load_friends", F_Nothing, 0},
    {"achievement_get_challenges", F_Nothing, 0},
    {"achievement_load_leaderboard", F_Zero, 4},
    {"achievement_load_progress", F_Zero, 0},
    {"achievement_send_challenge", F_Zero, 5},
    {"achievement_show_challenge_notifications", F_ThreeNumbers, 3},
    {"achievement_get_info", F_Zero, 1},
    {"achievement_get_pic", F_Nothing, 1},
    {"achievement_show", F_Nothing, 2},
    {"Quob_OF_StartDashboard", F_Nothing, 0},
    {"openfeint_start", F_Nothing, 0},
    {"Quob_OF_AddAchievement", F_TwoTexts, 2},
    {"achievement_map_achievement", F_TwoTexts, 2},
    {"Quob_OF_AddLeaderboard", F_MapLeaderboard, 3},
    {"achievement_map_leaderboard", F_MapLeaderboard, 3},
    {"Quob_OF_SendChallenge", F_ThreeTexts, 3},
    {"openfeint_send_challenge", F_ThreeTexts, 3},
    {"Quob_OF_SendInvite", F_OneText, 1},
    {"openfeint_send_invite", F_OneText, 1},
    {"Quob_OF_SendSocial", F_ThreeTexts, 3},
    {"openfeint_send_social", F_ThreeTexts, 3},
    {"Quob_OF_SetURL", F_OneText, 1},
    {"openfeint_set_url", F_OneText, 1},
    {"Quob_OF_AcceptChallenge", F_EmptyText, 0},
    {"openfeint_accept_challenge", F_EmptyText, 0},
    {"Quob_OF_SendChallengeResult", F_SendChallengeResult, 2},
    {"openfeint_send_result", F_SendChallengeResult, 2},
};

// --- Cloud ------------------------------------------------------------------

// Exactly two arguments, one of them at least a text.
bool cloudArguments(int argc, RValue* args) {
  // Checked before the types so that both argument slots are known to exist when they are
  // examined.
  if (argc != 2) {
    Error_Report("Illegal argument count", false);
    return false;
  }
  // Reports only when neither argument is a text: (1, 2) is refused, while ("save.dat", 5) goes
  // on.
  if (!isText(&args[0]) && !isText(&args[1])) {
    Error_Report("Illegal argument type", false);
    return false;
  }
  return true;
}

// The whole file as a NUL-ended text, from the save area when it is there,
// else from the game folder; sized from the bytes read, so a file that
// changes under the read cannot be overrun.
ABSENT_HANDLER(F_CloudFileSave) {
  // Zero stands for failure. Each early return below leaves it in place, and only the last line
  // replaces it.
  setNumber(result, 0);
  if (!cloudArguments(argc, args)) return;
  const char* name = Arg_GetString(args, 0);
  // Asked once and remembered, so the read and the path in the error message refer to the same
  // place. A save-area file hides a game-folder file of the same name.
  const bool inSaveArea = LoadSave_SaveFileExists(name);
  if (!inSaveArea && !LoadSave_BundleFileExists(name)) {
    g_OutputConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
    return;
  }
  uint32_t size = 0;
  uint8_t* bytes = inSaveArea ? LoadSave_ReadSaveFile(name, &size) : LoadSave_ReadBundleFile(name, &size);
  // The file was found a moment ago, but reading it can still fail. This message gives the
  // resolved path, not the script's name for the file, which shows the place that was tried. There
  // is no block to free on this path.
  if (bytes == nullptr) {
    const std::string path = inSaveArea ? LoadSave_ResolveSavePath(name) : LoadSave_ResolveBundlePath(name);
    g_OutputConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return;
  }
  // A cloud service would take the bytes as a text, the description and
  // Cloud_Completion here; there is none.
  MemFree(bytes);
  // The script is given a request id although this handler starts no request to go with it. The id
  // is reached only after the file has been read, so a missing file is still told apart by its 0.
  setNumber(result, AsyncRequest_PeekNextId());
}

// Makes the same argument check as the file version but never reads the text itself, so its
// contents and length do not affect the answer.
ABSENT_HANDLER(F_CloudStringSave) {
  setNumber(result, 0);
  if (!cloudArguments(argc, args)) return;
  setNumber(result, AsyncRequest_PeekNextId());
}

ABSENT_HANDLER(F_CloudSynchronise) { setNumber(result, AsyncRequest_PeekNextId()); }

// Although the save rows are registered with two arguments, their handlers test argc again through
// cloudArguments and report a mismatch themselves.
const Row kCloudRows[] = {
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
};

// --- Ads, ratings, analytics and social ---------------------------------------

// False, after "Illegal advertising slot number", for a slot outside 0..4.
bool validSlot(int argc, RValue* args, int index) {
  // A slot that was not passed counts as valid and is not read, so callers need no argc test of
  // their own. F_DisableAds relies on this when it is called with no arguments.
  if (index >= argc) return true;
  const double slot = Arg_GetReal(args, index);
  // The comparison is made on the real value, without rounding: 0, 3.5 and 4 pass, while 4.5 and
  // -0.5 are refused.
  if (slot > 4 || slot < 0) {
    Error_Report("Illegal advertising slot number", false);
    return false;
  }
  return true;
}

// Only the first two of the five registered arguments are read, so the types of the other three
// are not checked here.
ABSENT_HANDLER(F_EnableAds) { readNumbers(argc, args, 2); }
ABSENT_HANDLER(F_AdsEnable) { readNumbers(argc, args, 3); }
// Registered without arguments, yet it reads a slot: only one given is read.
ABSENT_HANDLER(F_DisableAds) { validSlot(argc, args, 0); }
ABSENT_HANDLER(F_AdsDisable) { validSlot(argc, args, 0); }
// The slot comes third here, after two numbers, so it is the last argument to be checked.
ABSENT_HANDLER(F_AdsMove) {
  readNumbers(argc, args, 2);
  validSlot(argc, args, 2);
}
ABSENT_HANDLER(F_AdsDisplaySize) {
  // Set ahead of the slot check, so a valid and an illegal slot both answer 0. Width and height
  // share this handler for that reason.
  setNumber(result, 0);
  validSlot(argc, args, 0);
}
// The row registers two arguments, but just the first is read.
ABSENT_HANDLER(F_AdsSetup) { readTexts(argc, args, 1); }

// (name, then text and number pairs): a malformed pair is shown, not fatal.
ABSENT_HANDLER(F_AnalyticsEventExt) {
  if (argc > 0) (void)Arg_GetString(args, 0);
  // Pairs start at position 1, after the name. With ("win", "level", 3, "time") argc is 4: the
  // pair at 1 is fine, then at 3 the text has no partner because 3 + 1 reaches argc, so the call
  // is malformed. A name alone never enters the loop.
  for (int i = 1; i < argc; i += 2) {
    // The test of i + 1 against argc must stay ahead of the read of args[i + 1], which would
    // otherwise go past the last argument.
    if (!isText(&args[i]) || i + 1 >= argc || !isNumber(&args[i + 1])) {
      // Stops at the first bad pair, so one call shows at most one message and later pairs go
      // unchecked.
      Error_Show("malformed analytics parameter must be string, number pair", false);
      return;
    }
  }
}

// No login state is kept, so the text stays the same however often facebook_login has been called.
ABSENT_HANDLER(F_FacebookStatus) { RValue_SetString(result, "IDLE"); }

// The text-reading handlers and F_Zero, F_Nothing and F_EmptyText are shared with the achievement
// table, so changing one of them changes rows in both.
const Row kAdsAnalyticsSocialRows[] = {
    {"Quob_EnableAds", F_EnableAds, 5},
    {"ads_enable", F_AdsEnable, 3},
    {"Quob_DisableAds", F_DisableAds, 0},
    {"ads_disable", F_AdsDisable, 1},
    {"ads_move", F_AdsMove, 3},
    {"ads_get_display_width", F_AdsDisplaySize, 1},
    {"ads_get_display_height", F_AdsDisplaySize, 1},
    {"ads_event", F_OneText, 1},
    {"ads_event_preload", F_OneText, 1},
    {"ads_interstitial_available", F_Zero, 0},
    {"ads_interstitial_display", F_Zero, 0},
    {"ads_engagement_available", F_Zero, 1},
    {"ads_engagement_active", F_Zero, 1},
    {"ads_engagement_launch", F_Nothing, 1},
    {"ads_set_reward_callback", F_Nothing, 1},
    {"ads_setup", F_AdsSetup, 2},
    {"Quob_LeaveRating", F_FourTexts, 4},
    {"shop_leave_rating", F_FourTexts, 4},
    {"analytics_event", F_OneText, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"facebook_init", F_Zero, 0},
    {"facebook_logout", F_Zero, 0},
    {"facebook_login", F_Zero, 2},
    {"facebook_status", F_FacebookStatus, 0},
    {"facebook_accesstoken", F_EmptyText, 0},
    {"facebook_user_id", F_EmptyText, 0},
    {"facebook_graph_request", F_Zero, 4},
    {"facebook_dialog", F_Zero, 3},
    {"facebook_launch_offerwall", F_Zero, 1},
    {"facebook_post_message", F_Zero, 7},
    {"facebook_send_invite", F_Zero, 5},
    {"facebook_check_permission", F_Zero, 1},
    {"facebook_request_read_permissions", F_Zero, 1},
    {"facebook_request_publish_permissions", F_Zero, 1},
};

// --- Windows Phone tiles --------------------------------------------------------

constexpr const char* kWinPhoneMessage = "Windows Phone functionality not supported on this platform\n";

// The one-text tile rows, each with the parameter its usage line names.
struct TileRow {
  const char* name;
  const char* parameter;
};
// A row's position is also the template argument of its handler and its index in kTileHandlers.
// Both are derived from this array, so rows can be added or reordered here without touching
// anything else.
constexpr TileRow kTileRows[] = {
    {"winphone_tile_title", "title"},
    {"winphone_tile_back_title", "title"},
    {"winphone_tile_back_content", "content"},
    {"winphone_tile_back_content_wide", "content"},
    {"winphone_tile_front_image", "filename"},
    {"winphone_tile_front_image_small", "filename"},
    {"winphone_tile_front_image_wide", "filename"},
    {"winphone_tile_back_image", "filename"},
    {"winphone_tile_back_image_wide", "filename"},
    {"winphone_tile_icon_image", "filename"},
    {"winphone_tile_small_icon_image", "filename"},
    {"winphone_tile_small_background_image", "filename"},
};

// A handler is not told which name it was called by, so the row number is compiled in: each K
// makes a separate function. F_TileText<4>, for instance, complains about
// winphone_tile_front_image( filename ).
template <size_t K>
ABSENT_HANDLER(F_TileText) {
  // The count is tested first, so args[0] is read only when it exists. Exactly one text is
  // accepted; anything else gets the usage line and no error report.
  if (argc == 1 && isText(&args[0])) {
    g_OutputConsole->Output("%s", kWinPhoneMessage);
  } else {
    g_OutputConsole->Output("incorrect arguments to %s( %s )\n", kTileRows[K].name, kTileRows[K].parameter);
  }
  setNumber(result, 0);
}

// Expands the indices 0 to 11 of the twelve tile rows into twelve handler addresses, in table
// order.
template <size_t... K>
constexpr std::array<BuiltinFunction, sizeof...(K)> tileHandlers(std::index_sequence<K...>) {
  return {F_TileText<K>...};
}
// Built at compile time, with its length taken from kTileRows, so the two arrays cannot differ in
// size.
constexpr auto kTileHandlers = tileHandlers(std::make_index_sequence<std::size(kTileRows)>());

// Sets no result, unlike F_WinPhoneWideContent just below, which is why the two are separate
// handlers.
ABSENT_HANDLER(F_WinPhoneMessage) { g_OutputConsole->Output("%s", kWinPhoneMessage); }
ABSENT_HANDLER(F_WinPhoneWideContent) {
  g_OutputConsole->Output("%s", kWinPhoneMessage);
  setNumber(result, 0);
}

ABSENT_HANDLER(F_WinPhoneCycleImages) {
  // One to nine arguments are accepted and only the first is checked for its kind. With none
  // given, the count test fails before args[0] is read.
  if (argc >= 1 && argc <= 9 && isText(&args[0])) {
    g_OutputConsole->Output("%s", kWinPhoneMessage);
  } else {
    g_OutputConsole->Output(
        "incorrect arguments to winphone_tile_cycle_images( filename1, filename2, ... up to filename9 )\n");
    // Goes further than F_TileText, which only prints. A count outside 1 to 9 and a first argument
    // that is not a text both end here, and the result is still set to 0 afterwards.
    Error_Report("Illegal argument count", false);
  }
  setNumber(result, 0);
}

// Holds the tile names that need no usage line of their own; the one-text names are registered
// from kTileRows instead.
const Row kWinPhoneRows[] = {
    {"winphone_tile_count", F_WinPhoneMessage, 1},
    {"winphone_tile_background_color", F_WinPhoneMessage, 1},
    {"winphone_tile_background_colour", F_WinPhoneMessage, 1},
    {"winphone_tile_wide_content", F_WinPhoneWideContent, 2},
    {"winphone_tile_cycle_images", F_WinPhoneCycleImages, -1},
};

// --- Console services -------------------------------------------------------------

// Every console-service name shares one handler: arguments ignored, -1.
struct NamedCount {
  const char* name;
  int argCount;
};
// Registered as a group with F_MinusOne, so a row has no handler field. A name that needs another
// answer has to leave this list for a Row table, since registering it in both would pass it to
// Function_Add twice.
const NamedCount kConsoleNames[] = {
    {"ps4_share_screenshot_enable", 1}, {"ps4_share_video_enable", 1}, {"xboxone_get_user_count", 0},
    {"xboxone_get_user", 1}, {"xboxone_get_activating_user", 1}, {"xboxone_user_is_active", 1},
    {"xboxone_user_is_guest", 1}, {"xboxone_user_is_signed_in", 1}, {"xboxone_user_is_remote", 1},
    {"xboxone_gamedisplayname_for_user", 1}, {"xboxone_appdisplayname_for_user", 1}, {"xboxone_user_id_for_user", 1},
    {"xboxone_agegroup_for_user", 1}, {"xboxone_gamerscore_for_user", 1}, {"xboxone_reputation_for_user", 1},
    {"xboxone_user_for_pad", 1}, {"xboxone_pad_count_for_user", 1}, {"xboxone_pad_for_user", 2},
    {"xboxone_sponsor_for_user", 2}, {"xboxone_show_account_picker", 2}, {"xboxone_sprite_add_from_gamerpicture", 4},
    {"xboxone_show_profile_card_for_user", 2}, {"xboxone_generate_player_session_id", 0},
    {"xboxone_set_savedata_user", 1}, {"xboxone_get_savedata_user", 0}, {"xboxone_get_file_error", 0},
    {"xboxone_was_terminated", 0}, {"xboxone_is_suspending", 0}, {"xboxone_is_constrained", 0},
    {"xboxone_suspend", 0}, {"xboxone_show_help", 1}, {"xboxone_check_privilege", 3}, {"xboxone_fire_event", -1},
    {"xboxone_get_stats_for_user", -1}, {"xboxone_stats_setup", 2}, {"xboxone_stats_set_stat_real", 3},
    {"xboxone_stats_set_stat_int", 3}, {"xboxone_stats_set_stat_string", 3}, {"xboxone_stats_delete_stat", 2},
    {"xboxone_stats_get_stat", 2}, {"xboxone_stats_get_stat_names", 1}, {"xboxone_stats_add_user", 1},
    {"xboxone_stats_remove_user", 1}, {"xboxone_stats_flush_user", 2}, {"xboxone_stats_get_leaderboard", 6},
    {"xboxone_stats_get_social_leaderboard", 7}, {"xboxone_achievements_set_progress", 3},
    {"xboxone_set_rich_presence", 3}, {"xboxone_matchmaking_create", 4}, {"xboxone_matchmaking_find", 3},
    {"xboxone_matchmaking_start", 1}, {"xboxone_matchmaking_stop", 1}, {"xboxone_matchmaking_session_get_users", 1},
    {"xboxone_matchmaking_session_leave", 1}, {"xboxone_matchmaking_send_invites", 3},
    {"xboxone_matchmaking_set_joinable_session", 2}, {"xboxone_matchmaking_join_invite", 4},
    {"xboxone_matchmaking_join_session", 3}, {"xboxone_chat_add_user_to_channel", 2},
    {"xboxone_chat_remove_user_from_channel", 2}, {"xboxone_chat_set_muted", 1},
    {"xboxone_set_service_configuration_id", 1}, {"xboxone_read_player_leaderboard", 4},
    {"xboxlive_get_user_count", 0}, {"xboxlive_get_user", 1}, {"xboxlive_get_activating_user", 1},
    {"xboxlive_user_is_active", 1}, {"xboxlive_user_is_guest", 1}, {"xboxlive_user_is_signed_in", 1},
    {"xboxlive_user_is_signing_in", 1}, {"xboxlive_user_is_remote", 1}, {"xboxlive_gamedisplayname_for_user", 1},
    {"xboxlive_appdisplayname_for_user", 1}, {"xboxlive_gamertag_for_user", -1}, {"xboxlive_user_id_for_user", 1},
    {"xboxlive_agegroup_for_user", 1}, {"xboxlive_gamerscore_for_user", 1}, {"xboxlive_reputation_for_user", 1},
    {"xboxlive_user_for_pad", 1}, {"xboxlive_pad_count_for_user", 1}, {"xboxlive_pad_for_user", 2},
    {"xboxlive_sponsor_for_user", 2}, {"xboxlive_show_account_picker", 2},
    {"xboxlive_sprite_add_from_gamerpicture", 4}, {"xboxlive_show_profile_card_for_user", 2},
    {"xboxlive_generate_player_session_id", 0}, {"xboxlive_read_player_leaderboard", 4},
    {"xboxlive_set_savedata_user", 1}, {"xboxlive_get_savedata_user", 0}, {"xboxlive_get_file_error", 0},
    {"uwp_was_terminated", 0}, {"uwp_is_suspending", 0}, {"uwp_is_constrained", 0}, {"uwp_suspend", 0},
    {"uwp_show_help", 1}, {"uwp_check_privilege", 3}, {"xboxlive_fire_event", -1},
    {"xboxlive_get_stats_for_user", -1}, {"xboxlive_stats_setup", 2}, {"xboxlive_stats_set_stat_real", 3},
    {"xboxlive_stats_set_stat_int", 3}, {"xboxlive_stats_set_stat_string", 3}, {"xboxlive_stats_delete_stat", 2},
    {"xboxlive_stats_get_stat", 2}, {"xboxlive_stats_get_stat_names", 1}, {"xboxlive_stats_add_user", 1},
    {"xboxlive_stats_remove_user", 1}, {"xboxlive_stats_flush_user", 2}, {"xboxlive_stats_get_leaderboard", 6},
    {"xboxlive_stats_get_social_leaderboard", 7}, {"xboxlive_achievements_set_progress", 3},
    {"xboxlive_set_rich_presence", 3}, {"xboxlive_matchmaking_create", 4}, {"xboxlive_matchmaking_find", 3},
    {"xboxlive_matchmaking_start", 1}, {"xboxlive_matchmaking_stop", 1},
    {"xboxlive_matchmaking_session_get_users", 1}, {"xboxlive_matchmaking_session_leave", 1},
    {"xboxlive_matchmaking_send_invites", 3}, {"xboxlive_matchmaking_set_joinable_session", 2},
    {"xboxlive_matchmaking_join_invite", 4}, {"xboxlive_matchmaking_join_session", 3},
    {"xboxlive_chat_add_user_to_channel", 2}, {"xboxlive_chat_remove_user_from_channel", 2},
    {"xboxlive_chat_set_muted", 2}, {"xboxlive_set_service_configuration_id", 1},
    {"psn_get_leaderboard_score_range", 4}, {"psn_default_user_name", 0}, {"psn_name_for_pad", 1},
    {"psn_unlock_trophy", 2}, {"psn_get_trophy_unlock_state", 1}, {"psn_init_np_libs", 3}, {"psn_exit_np_libs", 0},
    {"psn_get_leaderboard_score", 2}, {"psn_post_leaderboard_score", 3}, {"psn_post_leaderboard_score_comment", 4},
    {"psn_check_np_availability", 2}, {"psn_tick_error_dialog", 0}, {"psn_get_friends_scores", 4},
    {"psn_name_for_user", 1}, {"psn_default_user", 0}, {"psn_user_for_pad", 1},
    {"matchmaking_reset_create_params", 0}, {"matchmaking_add_create_param", 2}, {"matchmaking_session_create", 2},
    {"matchmaking_session_get_users", 1}, {"matchmaking_session_get_owner", 1}, {"matchmaking_session_set_closed", 1},
    {"matchmaking_session_set_open", 1}, {"matchmaking_session_set_hidden", 1}, {"matchmaking_reset_find_params", 0},
    {"matchmaking_add_find_param", 3}, {"matchmaking_session_find", 0}, {"matchmaking_session_join", 1},
    {"matchmaking_session_leave", 1}, {"matchmaking_session_update", 1}, {"matchmaking_start", 2},
    {"matchmaking_stop", 0}, {"matchmaking_session_invite_start", 1}, {"matchmaking_send_invites_no_ui", 4},
    {"matchmaking_send_invites", 3}, {"matchmaking_tick_invites", 0}, {"matchmaking_join_invite", 1},
    {"psn_np_commerce_dialog_open", 3}, {"psn_np_commerce_dialog_tick", 0}, {"psn_np_notify_plus_feature", 3},
    {"psn_set_content_restriction", 1}, {"psn_load_modules", 0}, {"psn_get_avatar_url", 1}, {"psn_get_tus_data", 2},
    {"psn_set_tus_data", 4}, {"psn_get_tus_variable", 2}, {"psn_set_tus_variable", 3}, {"psn_delete_tus_data", 2},
    {"psn_content_restriction_add", 2}, {"psn_net_check", 1}, {"psn_setup_trophies", 0}, {"psn_tick", 0},
    {"psn_init_trophy", 1}, {"psn_np_status", 1}, {"psn_show_error_dialog", 1}, {"psn_check_free_space", 2},
    {"video_open", 1}, {"video_close", 0}, {"video_draw", 0}, {"video_set_volume", 1},
};

// --- Push notifications ---------------------------------------------------------

ABSENT_HANDLER(F_PushLocalNotification) {
  // The only push handler that prints, and it answers 0 where the other three push rows answer -1.
  g_OutputConsole->Output("Push notification functionality not supported on this platform\n");
  setNumber(result, 0);
}

const Row kPushRows[] = {
    {"push_local_notification", F_PushLocalNotification, 4},
    {"push_get_first_local_notification", F_MinusOne, 1},
    {"push_get_next_local_notification", F_MinusOne, 1},
    {"push_cancel_local_notification", F_MinusOne, 1},
};

}  // namespace

// Nothing here remembers that a table was registered: a second call passes the same names to
// Function_Add again. The same holds for the other registration functions.
void Platform_RegisterAchievementRows() { addRows(kAchievementRows); }
void Platform_RegisterCloudRows() { addRows(kCloudRows); }
void Platform_RegisterAdsAnalyticsSocialRows() { addRows(kAdsAnalyticsSocialRows); }

void Platform_RegisterWinPhoneRows() {
  // One index serves both arrays, which keeps each name with the handler whose usage line mentions
  // it. All of these names take one argument, matching the argc test in F_TileText.
  for (size_t i = 0; i < std::size(kTileRows); ++i) Function_Add(kTileRows[i].name, kTileHandlers[i], 1);
  addRows(kWinPhoneRows);
}

void Platform_RegisterConsoleRows() {
  for (const NamedCount& row : kConsoleNames) Function_Add(row.name, F_MinusOne, row.argCount);
}

// Builds the map that describes a finished request. The map is not freed here: its id goes out
// through mapId and the event number is the return value, so both pass to the caller.
int Cloud_Completion(HTTP_REQ_CONTEXT* record, void*, int32_t* mapId) {
  // The received bytes with two NULs after them, so both texts of a
  // status-0 answer end inside the copy.
  std::vector<char> text(record->body, record->body + (record->body != nullptr ? record->bodySize : 0));
  // A null body gives an empty copy whatever bodySize says, leaving only the two NULs. Both are
  // needed: a body "ok" without a NUL of its own becomes o, k, 0, 0, so the second text starts at
  // offset 3, on the last NUL, and is empty.
  text.push_back(0);
  text.push_back(0);
  const int32_t map = DsMap_Create();
  DsMap_AddReal(map, "id", record->id);
  DsMap_AddReal(map, "status", record->httpStatus);
  // The sign of the status picks the keys: 0 gives description and resultString, a positive one
  // resultString alone, a negative one errorString. A status of 404 is positive, so its body
  // arrives as resultString.
  if (record->httpStatus == 0) {
    DsMap_AddString(map, "description", text.data());
    // The second text begins just past the first one's NUL: for a body of "ok", NUL, "done" the
    // length is 2, so it starts at offset 3 with "done".
    DsMap_AddString(map, "resultString", text.data() + std::strlen(text.data()) + 1);
  } else if (record->httpStatus > 0) {
    DsMap_AddString(map, "resultString", text.data());
  } else {
    DsMap_AddString(map, "errorString", text.data());
  }
  *mapId = map;
  return 67;
}

// Unlike the registration functions above, this one also announces itself on the startup console.
void InitPushFunctions() {
  g_StartupConsole->Output("InitPushFunctions...\n");
  addRows(kPushRows);
}

// Does nothing because none of the push handlers above queues a notification, so there is nothing
// to deliver.
void PushEvents_Process() {}
