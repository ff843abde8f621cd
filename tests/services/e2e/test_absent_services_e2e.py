"""Services this desktop platform does not have, through the real runner:
games built by gamepack call the achievement, cloud, ads, analytics,
social, Windows Phone, console-service and push built-ins and print what
they answer; the achievement event cache file in the save area is built and
read back with python3's struct."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
import platform_games as g  # noqa: E402
from test_platform_builtins_e2e import PlatformCase, check_family  # noqa: E402

CACHE = "playerachievementcache.dat"


def records(*entries):
    """The cache file of (kind, name, value) records."""
    return b"".join(struct.pack("<i", k) + n.encode() + b"\0" + struct.pack("<I", v) for k, n, v in entries)


class CacheCase(PlatformCase):
    def run_with_cache(self, project, data):
        """Plays a game that does nothing, with `data` (None: no file) as the
        cache file; gives the file afterwards (None when there is none)."""
        path = os.path.join(self.save_area(project), CACHE)
        if data is not None:
            with open(path, "wb") as out:
                out.write(data)
        self.play(project, g.start_up_game(project, g.show("up", "achievement_available")))
        if not os.path.exists(path):
            return None
        with open(path, "rb") as got:
            return got.read()


class AbsentCache(CacheCase):
    def test_two_records_come_back_byte_for_byte(self):
        data = records((1, "a", 5), (2, "b", 7))
        self.assertEqual(self.run_with_cache("ach_two", data), data)

    def test_damaged_files_keep_the_records_before_the_damage(self):
        good = records((1, "first", 1), (3, "second", 0xFFFFFFFF))
        cases = [
            ("the last record cut short", good + records((2, "cut", 9))[:-2], good),
            ("a name running to the end", good + struct.pack("<i", 1) + b"no end", good),
            ("a kind cut short", good + b"\x01\x00", good),
        ]
        for n, (label, data, expected) in enumerate(cases):
            with self.subTest(label):
                self.assertEqual(self.run_with_cache("ach_bad%d" % n, data), expected)

    def test_no_file_writes_none(self):
        self.assertIsNone(self.run_with_cache("ach_none", None))


class AbsentCacheLimit(CacheCase):
    """Its own group: the load rewrites the file after every record, 2049
    times here."""

    def test_2100_records_keep_the_first_2049(self):
        many = [(1 + i % 3, "event%d" % i, i * 7) for i in range(2100)]
        self.assertEqual(self.run_with_cache("ach_many", records(*many)), records(*many[:2049]))


class AbsentCalls(PlatformCase):
    def test_checks_answers_and_lines(self):
        project = "absent_calls"
        with open(os.path.join(self.save_area(project), "note.txt"), "w") as out:
            out.write("saved note")
        # label, built-in, arguments, result, a line between the call and
        # its answer (None: no error line)
        cases = [
            ("post 3", "achievement_post", ("a", 1, 2), "0", "Illegal argument count"),
            ("post types", "achievement_post", ("a", "b"), "0", "Illegal argument type"),
            ("post", "achievement_post", ("a", 50), "0", None),
            ("score types", "achievement_post_score", (1, 2), "0", "Illegal argument type"),
            ("increment", "achievement_increment", ("a", 1), "0", None),
            ("available", "achievement_available", (), "0", None),
            ("login status", "achievement_login_status", (), "0", None),
            ("event", "achievement_event", ("e",), "0", "Calling F_Quob_AchievementEvent"),
            ("load leaderboard", "achievement_load_leaderboard", ("b", 1, 10, 0), "0", None),
            ("accept", "openfeint_accept_challenge", (), "", None),
            ("pic", "achievement_get_pic", (3,), "0", None),
            ("cloud numbers", "cloud_file_save", (1, 2), "0", "Illegal argument type"),
            ("cloud count", "cloud_string_save", ("x",), "0", "Illegal argument count"),
            ("cloud missing", "cloud_file_save", ("missing.txt", "d"), "0",
             "ERROR!!! :: Failed to open file: missing.txt"),
            ("slot 5", "ads_disable", (5,), "0", "Illegal advertising slot number"),
            ("slot -1", "ads_disable", (-1,), "0", "Illegal advertising slot number"),
            ("width slot 5", "ads_get_display_width", (5,), "0", "Illegal advertising slot number"),
            # Registered without arguments: the slot it reads is only read when given.
            ("disable no slot", "Quob_DisableAds", (), "0", None),
            ("disable slot 9", "Quob_DisableAds", (9,), "0", "Illegal advertising slot number"),
            ("move slot 7", "ads_move", (0, 0, 7), "0", "Illegal advertising slot number"),
            ("height", "ads_get_display_height", (2,), "0", None),
            ("interstitial", "ads_interstitial_available", (), "0", None),
            ("analytics bad", "analytics_event_ext", ("ev", 3, 4), "0",
             "malformed analytics parameter must be string, number pair"),
            ("analytics odd", "analytics_event_ext", ("ev", "k"), "0",
             "malformed analytics parameter must be string, number pair"),
            ("analytics", "analytics_event_ext", ("ev", "k", 1, "j", 2), "0", None),
            ("facebook status", "facebook_status", (), "IDLE", None),
            ("facebook token", "facebook_accesstoken", (), "", None),
            ("facebook post", "facebook_post_message", ("a", "b", "c", "d", "e", "f", "g"), "0", None),
            ("tile title", "winphone_tile_title", ("t",), "0",
             "Windows Phone functionality not supported on this platform"),
            ("tile back title", "winphone_tile_back_title", (3,), "0",
             "incorrect arguments to winphone_tile_back_title( title )"),
            ("tile image", "winphone_tile_front_image_wide", (3,), "0",
             "incorrect arguments to winphone_tile_front_image_wide( filename )"),
            ("tile count", "winphone_tile_count", (1,), "0",
             "Windows Phone functionality not supported on this platform"),
            ("cycle 10", "winphone_tile_cycle_images", tuple("f%d" % i for i in range(10)), "0",
             "incorrect arguments to winphone_tile_cycle_images( filename1, filename2, ... up to filename9 )"),
            ("cycle", "winphone_tile_cycle_images", ("a", "b"), "0",
             "Windows Phone functionality not supported on this platform"),
            ("console", "xboxone_get_user_count", (), "-1", None),
            ("console args", "psn_unlock_trophy", (1, 2), "-1", None),
            ("video", "video_open", ("v.mp4",), "-1", None),
            ("push first", "push_get_first_local_notification", (5,), "-1", None),
            ("push cancel", "push_cancel_local_notification", (1,), "-1", None),
            ("push", "push_local_notification", (1, 2, "t", "m"), "0",
             "Push notification functionality not supported on this platform"),
        ]
        lines = g.labelled_calls(cases)
        # The cloud calls answer the current request id without taking it:
        # the next HTTP request takes that same id.
        lines += g.show("string save 1", "cloud_string_save", "text", "d")
        lines += g.show("string save 2", "cloud_string_save", "text", "d")
        lines += g.show("file save", "cloud_file_save", "note.txt", "d")
        lines += g.show("synchronise", "cloud_synchronise")
        lines += g.show("http", "http_get", "http://127.0.0.1:9/")
        lines += g.do("push_local_notification", 1, 2, "t", "m")
        text = self.play(project, g.start_up_game(project, lines))
        got = g.results(text)
        for label, _, _, result, line in cases:
            with self.subTest(label):
                self.assertEqual(got[label], result)
                between = g.printed_by(text, label)
                if line is None:
                    self.assertNotIn("ERROR", between)
                    self.assertNotIn("incorrect", between)
                else:
                    self.assertIn(line, between)
        ids = {got[k] for k in ("string save 1", "string save 2", "file save", "synchronise", "http")}
        self.assertEqual(len(ids), 1, got)
        # Once a call: the table's and the last one.
        self.assertEqual(self.stdout.count("Push notification functionality not supported on this platform"), 2)


# name, registered argument count, in the registrar's order, group by group
ACHIEVEMENTS = [
    ("Quob_LoginAchievements", 0), ("achievement_login", 0), ("Quob_LogoutAchievements", 0),
    ("achievement_logout", 0), ("Quob_PostAchievement", 2), ("achievement_post", 2), ("Quob_PostScore", 2),
    ("achievement_post_score", 2), ("achievement_increment", 2), ("Quob_AchievementsAvailable", 0),
    ("achievement_available", 0), ("Quob_OF_IsOnline", 0), ("achievement_login_status", 0),
    ("achievement_event", 1), ("achievement_reset", 0), ("achievement_show_achievements", 0),
    ("achievement_show_leaderboards", 0), ("achievement_load_friends", 0), ("achievement_get_challenges", 0),
    ("achievement_load_leaderboard", 4), ("achievement_load_progress", 0), ("achievement_send_challenge", 5),
    ("achievement_show_challenge_notifications", 3), ("achievement_get_info", 1), ("achievement_get_pic", 1),
    ("achievement_show", 2), ("Quob_OF_StartDashboard", 0), ("openfeint_start", 0), ("Quob_OF_AddAchievement", 2),
    ("achievement_map_achievement", 2), ("Quob_OF_AddLeaderboard", 3), ("achievement_map_leaderboard", 3),
    ("Quob_OF_SendChallenge", 3), ("openfeint_send_challenge", 3), ("Quob_OF_SendInvite", 1),
    ("openfeint_send_invite", 1), ("Quob_OF_SendSocial", 3), ("openfeint_send_social", 3), ("Quob_OF_SetURL", 1),
    ("openfeint_set_url", 1), ("Quob_OF_AcceptChallenge", 0), ("openfeint_accept_challenge", 0),
    ("Quob_OF_SendChallengeResult", 2), ("openfeint_send_result", 2),
]
CLOUD = [("cloud_file_save", 2), ("cloud_string_save", 2), ("cloud_synchronise", 0)]
ADS_ANALYTICS_SOCIAL = [
    ("Quob_EnableAds", 5), ("ads_enable", 3), ("Quob_DisableAds", 0), ("ads_disable", 1), ("ads_move", 3),
    ("ads_get_display_width", 1), ("ads_get_display_height", 1), ("ads_event", 1), ("ads_event_preload", 1),
    ("ads_interstitial_available", 0), ("ads_interstitial_display", 0), ("ads_engagement_available", 1),
    ("ads_engagement_active", 1), ("ads_engagement_launch", 1), ("ads_set_reward_callback", 1), ("ads_setup", 2),
    ("Quob_LeaveRating", 4), ("shop_leave_rating", 4), ("analytics_event", 1), ("analytics_event_ext", -1),
    ("facebook_init", 0), ("facebook_logout", 0), ("facebook_login", 2), ("facebook_status", 0),
    ("facebook_accesstoken", 0), ("facebook_user_id", 0), ("facebook_graph_request", 4), ("facebook_dialog", 3),
    ("facebook_launch_offerwall", 1), ("facebook_post_message", 7), ("facebook_send_invite", 5),
    ("facebook_check_permission", 1), ("facebook_request_read_permissions", 1),
    ("facebook_request_publish_permissions", 1),
]
WINPHONE = [(n, 1) for n in (
    "winphone_tile_title", "winphone_tile_back_title", "winphone_tile_back_content",
    "winphone_tile_back_content_wide", "winphone_tile_front_image", "winphone_tile_front_image_small",
    "winphone_tile_front_image_wide", "winphone_tile_back_image", "winphone_tile_back_image_wide",
    "winphone_tile_icon_image", "winphone_tile_small_icon_image", "winphone_tile_small_background_image",
    "winphone_tile_count", "winphone_tile_background_color", "winphone_tile_background_colour")] + [
    ("winphone_tile_wide_content", 2), ("winphone_tile_cycle_images", -1)]
CONSOLE = [
    ("ps4_share_screenshot_enable", 1), ("ps4_share_video_enable", 1), ("xboxone_get_user_count", 0),
    ("xboxone_get_user", 1), ("xboxone_get_activating_user", 1), ("xboxone_user_is_active", 1),
    ("xboxone_user_is_guest", 1), ("xboxone_user_is_signed_in", 1), ("xboxone_user_is_remote", 1),
    ("xboxone_gamedisplayname_for_user", 1), ("xboxone_appdisplayname_for_user", 1), ("xboxone_user_id_for_user", 1),
    ("xboxone_agegroup_for_user", 1), ("xboxone_gamerscore_for_user", 1), ("xboxone_reputation_for_user", 1),
    ("xboxone_user_for_pad", 1), ("xboxone_pad_count_for_user", 1), ("xboxone_pad_for_user", 2),
    ("xboxone_sponsor_for_user", 2), ("xboxone_show_account_picker", 2), ("xboxone_sprite_add_from_gamerpicture", 4),
    ("xboxone_show_profile_card_for_user", 2), ("xboxone_generate_player_session_id", 0),
    ("xboxone_set_savedata_user", 1), ("xboxone_get_savedata_user", 0), ("xboxone_get_file_error", 0),
    ("xboxone_was_terminated", 0), ("xboxone_is_suspending", 0), ("xboxone_is_constrained", 0),
    ("xboxone_suspend", 0), ("xboxone_show_help", 1), ("xboxone_check_privilege", 3), ("xboxone_fire_event", -1),
    ("xboxone_get_stats_for_user", -1), ("xboxone_stats_setup", 2), ("xboxone_stats_set_stat_real", 3),
    ("xboxone_stats_set_stat_int", 3), ("xboxone_stats_set_stat_string", 3), ("xboxone_stats_delete_stat", 2),
    ("xboxone_stats_get_stat", 2), ("xboxone_stats_get_stat_names", 1), ("xboxone_stats_add_user", 1),
    ("xboxone_stats_remove_user", 1), ("xboxone_stats_flush_user", 2), ("xboxone_stats_get_leaderboard", 6),
    ("xboxone_stats_get_social_leaderboard", 7), ("xboxone_achievements_set_progress", 3),
    ("xboxone_set_rich_presence", 3), ("xboxone_matchmaking_create", 4), ("xboxone_matchmaking_find", 3),
    ("xboxone_matchmaking_start", 1), ("xboxone_matchmaking_stop", 1), ("xboxone_matchmaking_session_get_users", 1),
    ("xboxone_matchmaking_session_leave", 1), ("xboxone_matchmaking_send_invites", 3),
    ("xboxone_matchmaking_set_joinable_session", 2), ("xboxone_matchmaking_join_invite", 4),
    ("xboxone_matchmaking_join_session", 3), ("xboxone_chat_add_user_to_channel", 2),
    ("xboxone_chat_remove_user_from_channel", 2), ("xboxone_chat_set_muted", 1),
    ("xboxone_set_service_configuration_id", 1), ("xboxone_read_player_leaderboard", 4),
    ("xboxlive_get_user_count", 0), ("xboxlive_get_user", 1), ("xboxlive_get_activating_user", 1),
    ("xboxlive_user_is_active", 1), ("xboxlive_user_is_guest", 1), ("xboxlive_user_is_signed_in", 1),
    ("xboxlive_user_is_signing_in", 1), ("xboxlive_user_is_remote", 1), ("xboxlive_gamedisplayname_for_user", 1),
    ("xboxlive_appdisplayname_for_user", 1), ("xboxlive_gamertag_for_user", -1), ("xboxlive_user_id_for_user", 1),
    ("xboxlive_agegroup_for_user", 1), ("xboxlive_gamerscore_for_user", 1), ("xboxlive_reputation_for_user", 1),
    ("xboxlive_user_for_pad", 1), ("xboxlive_pad_count_for_user", 1), ("xboxlive_pad_for_user", 2),
    ("xboxlive_sponsor_for_user", 2), ("xboxlive_show_account_picker", 2),
    ("xboxlive_sprite_add_from_gamerpicture", 4), ("xboxlive_show_profile_card_for_user", 2),
    ("xboxlive_generate_player_session_id", 0), ("xboxlive_read_player_leaderboard", 4),
    ("xboxlive_set_savedata_user", 1), ("xboxlive_get_savedata_user", 0), ("xboxlive_get_file_error", 0),
    ("uwp_was_terminated", 0), ("uwp_is_suspending", 0), ("uwp_is_constrained", 0), ("uwp_suspend", 0),
    ("uwp_show_help", 1), ("uwp_check_privilege", 3), ("xboxlive_fire_event", -1),
    ("xboxlive_get_stats_for_user", -1), ("xboxlive_stats_setup", 2), ("xboxlive_stats_set_stat_real", 3),
    ("xboxlive_stats_set_stat_int", 3), ("xboxlive_stats_set_stat_string", 3), ("xboxlive_stats_delete_stat", 2),
    ("xboxlive_stats_get_stat", 2), ("xboxlive_stats_get_stat_names", 1), ("xboxlive_stats_add_user", 1),
    ("xboxlive_stats_remove_user", 1), ("xboxlive_stats_flush_user", 2), ("xboxlive_stats_get_leaderboard", 6),
    ("xboxlive_stats_get_social_leaderboard", 7), ("xboxlive_achievements_set_progress", 3),
    ("xboxlive_set_rich_presence", 3), ("xboxlive_matchmaking_create", 4), ("xboxlive_matchmaking_find", 3),
    ("xboxlive_matchmaking_start", 1), ("xboxlive_matchmaking_stop", 1),
    ("xboxlive_matchmaking_session_get_users", 1), ("xboxlive_matchmaking_session_leave", 1),
    ("xboxlive_matchmaking_send_invites", 3), ("xboxlive_matchmaking_set_joinable_session", 2),
    ("xboxlive_matchmaking_join_invite", 4), ("xboxlive_matchmaking_join_session", 3),
    ("xboxlive_chat_add_user_to_channel", 2), ("xboxlive_chat_remove_user_from_channel", 2),
    ("xboxlive_chat_set_muted", 2), ("xboxlive_set_service_configuration_id", 1),
    ("psn_get_leaderboard_score_range", 4), ("psn_default_user_name", 0), ("psn_name_for_pad", 1),
    ("psn_unlock_trophy", 2), ("psn_get_trophy_unlock_state", 1), ("psn_init_np_libs", 3), ("psn_exit_np_libs", 0),
    ("psn_get_leaderboard_score", 2), ("psn_post_leaderboard_score", 3), ("psn_post_leaderboard_score_comment", 4),
    ("psn_check_np_availability", 2), ("psn_tick_error_dialog", 0), ("psn_get_friends_scores", 4),
    ("psn_name_for_user", 1), ("psn_default_user", 0), ("psn_user_for_pad", 1),
    ("matchmaking_reset_create_params", 0), ("matchmaking_add_create_param", 2), ("matchmaking_session_create", 2),
    ("matchmaking_session_get_users", 1), ("matchmaking_session_get_owner", 1), ("matchmaking_session_set_closed", 1),
    ("matchmaking_session_set_open", 1), ("matchmaking_session_set_hidden", 1), ("matchmaking_reset_find_params", 0),
    ("matchmaking_add_find_param", 3), ("matchmaking_session_find", 0), ("matchmaking_session_join", 1),
    ("matchmaking_session_leave", 1), ("matchmaking_session_update", 1), ("matchmaking_start", 2),
    ("matchmaking_stop", 0), ("matchmaking_session_invite_start", 1), ("matchmaking_send_invites_no_ui", 4),
    ("matchmaking_send_invites", 3), ("matchmaking_tick_invites", 0), ("matchmaking_join_invite", 1),
    ("psn_np_commerce_dialog_open", 3), ("psn_np_commerce_dialog_tick", 0), ("psn_np_notify_plus_feature", 3),
    ("psn_set_content_restriction", 1), ("psn_load_modules", 0), ("psn_get_avatar_url", 1), ("psn_get_tus_data", 2),
    ("psn_set_tus_data", 4), ("psn_get_tus_variable", 2), ("psn_set_tus_variable", 3), ("psn_delete_tus_data", 2),
    ("psn_content_restriction_add", 2), ("psn_net_check", 1), ("psn_setup_trophies", 0), ("psn_tick", 0),
    ("psn_init_trophy", 1), ("psn_np_status", 1), ("psn_show_error_dialog", 1), ("psn_check_free_space", 2),
    ("video_open", 1), ("video_close", 0), ("video_draw", 0), ("video_set_volume", 1),
]
PUSH = [("push_local_notification", 4), ("push_get_first_local_notification", 1),
        ("push_get_next_local_notification", 1), ("push_cancel_local_notification", 1)]


class AbsentRegistry(unittest.TestCase):
    def test_every_name_once_with_its_count_in_order(self):
        for group in (ACHIEVEMENTS, CLOUD, ADS_ANALYTICS_SOCIAL, WINPHONE, CONSOLE, PUSH):
            names = check_family(self, group)
        # Each group at its place in the platform family: achievements and
        # cloud after the virtual keys, before the URLs; ads, analytics and
        # social before the queries; the tiles between the digests and the
        # application surface; the console names last, before the script
        # runtime's rows; push after the vertex formats.
        at = names.index
        self.assertLess(at("virtual_key_hide"), at("Quob_LoginAchievements"))
        self.assertLess(at("cloud_synchronise"), at("Quob_OpenURL"))
        self.assertLess(at("url_get_domain"), at("Quob_EnableAds"))
        self.assertLess(at("facebook_request_publish_permissions"), at("Quob_GetTimer"))
        self.assertLess(at("base64_decode"), at("winphone_tile_title"))
        self.assertLess(at("winphone_tile_cycle_images"), at("application_surface_enable"))
        self.assertLess(at("clickable_set_style"), at("ps4_share_screenshot_enable"))
        self.assertLess(at("video_set_volume"), at("@@typeof@@"))
        self.assertLess(at("vertex_format_end"), at("push_local_notification"))


if __name__ == "__main__":
    unittest.main()
