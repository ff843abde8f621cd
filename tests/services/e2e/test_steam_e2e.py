"""Steam through the real runner: games built by gamepack with a Steam app
id in their header, played by a hard link of the runner in a folder of its
own (so "steam_appid.txt" beside the executable belongs to one test), with
the project's stand-in client library (STEAM_STANDIN names its folder)
answering from settings written with python3's json."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
import test_runner_e2e as e2e  # noqa: E402
import platform_games as g  # noqa: E402
from test_platform_builtins_e2e import check_family  # noqa: E402

STANDIN = os.environ.get("STEAM_STANDIN", os.path.join(e2e.BUILT, "steam_standin"))
LIBRARY = os.path.join(STANDIN, "steam_api.so")

# The steam_* family in registration order: name, registered argument
# count and the answer while Steam is not running ("" a string without
# text, "int64 -1" the int64 value -1, else a number).
FAMILY = [
    ("steam_activate_overlay", 1, -1), ("steam_is_overlay_enabled", 0, -1), ("steam_is_overlay_activated", 0, -1),
    ("steam_get_persona_name", 0, ""), ("steam_initialised", 0, 0), ("steam_is_cloud_enabled_for_app", 0, -1),
    ("steam_is_cloud_enabled_for_account", 0, -1), ("steam_file_persisted", 1, -1), ("steam_get_quota_total", 0, -1),
    ("steam_get_quota_free", 0, -1), ("steam_file_write", 3, -1), ("steam_file_write_file", 2, -1),
    ("steam_file_read", 1, ""), ("steam_file_delete", 1, -1), ("steam_file_exists", 1, -1),
    ("steam_file_size", 1, -1), ("steam_file_share", 1, -1), ("steam_publish_workshop_file", 4, -1),
    ("steam_is_screenshot_requested", 0, -1), ("steam_send_screenshot", 3, -1), ("steam_is_user_logged_on", 0, -1),
    ("steam_get_user_steam_id", 0, "int64 -1"), ("steam_current_game_language", 1, ""),
    ("steam_available_languages", 1, ""), ("steam_activate_overlay_browser", 1, 0),
    ("steam_activate_overlay_user", 2, 0), ("steam_activate_overlay_store", 1, 0),
    ("steam_get_user_persona_name", 1, 0), ("steam_set_achievement", 1, -1), ("steam_get_achievement", 1, -1),
    ("steam_clear_achievement", 1, -1), ("steam_set_stat_int", 2, -1), ("steam_set_stat_float", 2, -1),
    ("steam_set_stat_avg_rate", 3, -1), ("steam_get_stat_int", 1, -1), ("steam_get_stat_float", 1, -1),
    ("steam_get_stat_avg_rate", 1, -1), ("steam_reset_all_stats", 0, 0), ("steam_reset_all_stats_achievements", 0, 0),
    ("steam_stats_ready", 0, -1), ("steam_create_leaderboard", 3, -1), ("steam_upload_score", 2, -1),
    ("steam_download_scores_around_user", 3, -1), ("steam_download_scores", 3, -1),
    ("steam_download_friends_scores", 1, -1), ("steam_upload_score_buffer", 3, -1), ("steam_upload_score_ext", 3, -1),
    ("steam_upload_score_buffer_ext", 4, -1), ("steam_get_app_id", 0, -1), ("steam_get_user_account_id", 0, -1),
    ("steam_ugc_download", 2, -1), ("steam_ugc_create_item", 2, -1), ("steam_ugc_start_item_update", 2, 0),
    ("steam_ugc_set_item_title", 2, -1), ("steam_ugc_set_item_description", 2, -1),
    ("steam_ugc_set_item_visibility", 2, -1), ("steam_ugc_set_item_tags", 2, -1),
    ("steam_ugc_set_item_content", 2, -1), ("steam_ugc_set_item_preview", 2, -1),
    ("steam_ugc_submit_item_update", 2, -1), ("steam_ugc_get_item_update_progress", 1, -1),
    ("steam_ugc_subscribe_item", 1, -1), ("steam_ugc_unsubscribe_item", 1, -1),
    ("steam_ugc_num_subscribed_items", 0, -1), ("steam_ugc_get_subscribed_items", 1, -1),
    ("steam_ugc_get_item_install_info", 2, -1), ("steam_ugc_get_item_update_info", 2, -1),
    ("steam_ugc_request_item_details", 2, -1), ("steam_ugc_create_query_user", 4, "int64 -1"),
    ("steam_ugc_create_query_user_ex", 7, "int64 -1"), ("steam_ugc_create_query_all", 3, "int64 -1"),
    ("steam_ugc_create_query_all_ex", 5, "int64 -1"), ("steam_ugc_query_set_cloud_filename_filter", 2, -1),
    ("steam_ugc_query_set_match_any_tag", 2, -1), ("steam_ugc_query_set_search_text", 2, -1),
    ("steam_ugc_query_set_ranked_by_trend_days", 2, -1), ("steam_ugc_query_add_required_tag", 2, -1),
    ("steam_ugc_query_add_excluded_tag", 2, -1), ("steam_ugc_query_set_return_long_description", 2, -1),
    ("steam_ugc_query_set_return_total_only", 2, -1), ("steam_ugc_query_set_allow_cached_response", 2, -1),
    ("steam_ugc_send_query", 1, -1),
]

MY_ID = 76561197960287930  # beyond a double's 53 bits: only an int64 keeps it
FRIEND, STRANGER = 1001, 1002


def with_app_id(source, app_id):
    """A later [header] section replaces the key of the first."""
    return source + "\n[header]\nsteam_app_id %d\n" % app_id


def show_kind(label, name, *args):
    """Prints "@label=" the value and "@label kind=" its typeof."""
    return (g.call(name, *args) + ["pop.v.v global.got"] + g.show_value(label, ["push.v global.got"]) +
            g.show_value(label + " kind", ["push.v global.got", "call.i typeof 1"]))


def expected_kind(answer):
    if answer == "":
        return "", "string"
    if answer == "int64 -1":
        return "-1", "int64"
    return str(answer), "number"


def lines_of(text, prefix):
    return [line for line in text.splitlines() if line.startswith(prefix)]


class SteamCase(e2e.RunnerCase):
    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.runner = os.path.join(self.bin, "runner")
        os.link(e2e.RUNNER, self.runner)
        if not os.path.exists(LIBRARY):
            self.fail("the stand-in library is missing: build the runner target (%s)" % LIBRARY)
        self.standin_log = os.path.join(self.dir, "standin.log")
        self.marker = os.path.join(self.dir, "loaded.marker")

    def settings(self, **sections):
        """The stand-in's settings file, with its log and load marker here."""
        data = {"log": self.standin_log, "marker": self.marker}
        data.update(sections)
        path = os.path.join(self.dir, "steam.json")
        with open(path, "w") as out:
            json.dump(data, out)
        return path

    def standin_calls(self):
        return e2e.read(self.standin_log).splitlines() if os.path.exists(self.standin_log) else []

    def play(self, project, source, env=None, extra=(), ends_well=True):
        """Plays the game with the linked runner; gives its debug log. The
        run must end with code 0 unless ends_well is false."""
        game = g.build(e2e.GAMEPACK, self.game_dir, project, source)
        log = os.path.join(self.dir, project + ".log")
        run_env = self.runner_env()
        run_env.pop("RUNNER_STEAM_LIBRARY", None)
        run_env.pop("RUNNER_STEAM_CONFIG", None)
        run_env.update(env or {})
        proc = e2e.subprocess.run([self.runner, "-game", game, "-debugoutput", log, *extra], cwd=self.dir,
                                  env=run_env, capture_output=True, timeout=120)
        err = proc.stderr.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertNotIn("runtime error:", err, err)
        text = e2e.read(log) if os.path.exists(log) else ""
        if ends_well:
            self.assertEqual(proc.returncode, 0, text + err)
        else:
            self.assertNotEqual(proc.returncode, 0, text + err)
        return text

    def started_env(self, **sections):
        return {"RUNNER_STEAM_LIBRARY": LIBRARY, "RUNNER_STEAM_CONFIG": self.settings(**sections)}


PROFILE = {
    "user": {"logged_on": True, "steam_id": MY_ID},
    "friends": {"persona": "Player \u00d6ne", "names": {str(FRIEND): "Ada"}, "to_fetch": [STRANGER]},
    "utils": {"app_id": 480, "overlay_enabled": True},
    "apps": {"language": "french", "available": "english,french,german"},
}


class SteamOff(SteamCase):
    def test_app_id_0_never_loads_the_library(self):
        source = g.start_up_game("zero_app", show_kind("init", "steam_initialised"))
        log = self.play("zero_app", source, env=self.started_env(**PROFILE))
        self.assertFalse(os.path.exists(self.marker), "the library was loaded")
        self.assertEqual(g.results(log)["init"], "0")
        self.assertNotIn("steam", log.lower(), log)
        self.assertFalse(os.path.exists(os.path.join(self.bin, "steam_appid.txt")))

    def test_without_a_library_every_builtin_gives_its_not_initialised_value(self):
        lines = []
        for name, count, _ in FAMILY:
            lines += show_kind(name, name, *([0] * count))
        source = with_app_id(g.start_up_game("steam_nolib", lines), 480)
        log = self.play("steam_nolib", source, env={"RUNNER_STEAM_LIBRARY": os.path.join(self.dir, "none.so")})
        appid = os.path.join(self.bin, "steam_appid.txt")
        with open(appid, "rb") as got:
            self.assertEqual(got.read(), b"480")
        os.remove(appid)
        self.assertInOrder(log, ["steamfile:%s\n" % appid, "Steam_Init\n", "ERROR: Failed to load steam_api.dll error ",
                                 "Failed LoadSteamLib() call: Error loading steam_api.dll\n",
                                 "SteamInit failed: Error loading steam_api.dll\n"])
        got = g.results(log)
        for name, _, answer in FAMILY:
            with self.subTest(name):
                self.assertEqual((got[name], got[name + " kind"]), expected_kind(answer))

    def test_the_family_is_registered_in_order_with_its_counts(self):
        check_family(self, [(name, count) for name, count, _ in FAMILY])



class SteamRefused(SteamCase):
    def test_refused_libraries_leave_steam_off(self):
        # label, library, settings (None: none), the lines, in order
        cases = [
            ("one export missing", "steam_api_no_pipe.so", PROFILE,
             ["ERROR: Failed to find function SteamAPI_GetHSteamPipe error ",
              "Failed LoadSteamLib() call: Failed to find steam api functions\n",
              "SteamInit failed: Failed to find steam api functions\n"]),
            ("another layout", "steam_api_no_layout.so", PROFILE,
             ["ERROR: Failed to find function RunnerSteam_Layout error ",
              "SteamInit failed: Failed to find steam api functions\n"]),
            ("init safe false", "steam_api.so", dict(PROFILE, init_safe=False),
             ["Steam - SteamAPI_InitSafe\n", "SteamAPI_InitSafe() failed\n", "Steam_Init\n",
              "SteamInit failed: Steam must be running to play this game (SteamAPI_InitSafe() failed)\n"]),
        ]
        for n, (label, library, sections, expected) in enumerate(cases):
            with self.subTest(label):
                project = "steam_refused%d" % n
                source = with_app_id(g.start_up_game(project, show_kind("init", "steam_initialised") +
                                                     show_kind("name", "steam_get_persona_name")), 480)
                env = {"RUNNER_STEAM_LIBRARY": os.path.join(STANDIN, library),
                       "RUNNER_STEAM_CONFIG": self.settings(**sections)}
                log = self.play(project, source, env=env)
                self.assertInOrder(log, expected)
                self.assertEqual(len(lines_of(log, "ERROR: Failed to find function")), 1 if n < 2 else 0, log)
                self.assertNotIn("LoadSteamLib and _steamInit both ok", log)
                got = g.results(log)
                self.assertEqual((got["init"], got["name"], got["name kind"]), ("0", "", "string"))

    def test_a_failed_start_stays_failed_in_the_next_pass(self):
        env = {"RUNNER_STEAM_LIBRARY": os.path.join(self.dir, "none.so")}
        first = with_app_id(g.start_up_game("steam_fail1", show_kind("pass1", "steam_initialised")), 480)
        second = with_app_id(g.start_up_game("steam_fail2", show_kind("pass2", "steam_initialised")), 480)
        back = g.build(e2e.GAMEPACK, self.game_dir, "steam_fail2", second)
        log = self.play("steam_fail1", first, env=env, extra=("-exit", back))
        self.assertEqual(log.count("SteamInit failed"), 1, log)
        self.assertInOrder(log, ["SteamInit failed", "@pass1=0", "Steam already initialised\n", "@pass2=0"])


class SteamStarted(SteamCase):
    def test_start_up_lines_and_the_user_queries(self):
        # The library beside the runner and the settings beside the game:
        # the places looked in without the test knobs.
        os.link(LIBRARY, os.path.join(self.bin, "steam_api.so"))
        path = self.settings(**PROFILE)
        os.rename(path, os.path.join(self.game_dir, "steam_standin.json"))
        cases = [("init", "steam_initialised", ()), ("persona", "steam_get_persona_name", ()),
                 ("id", "steam_get_user_steam_id", ()), ("account", "steam_get_user_account_id", ()),
                 ("app", "steam_get_app_id", ()), ("logged", "steam_is_user_logged_on", ()),
                 ("language", "steam_current_game_language", (0,)), ("languages", "steam_available_languages", (0,)),
                 ("overlay enabled", "steam_is_overlay_enabled", ()),
                 ("overlay active", "steam_is_overlay_activated", ())]
        lines = []
        for label, name, args in cases:
            lines += show_kind(label, name, *args)
        source = with_app_id(g.start_up_game("steam_up", lines), 480)
        log = self.play("steam_up", source)
        self.assertTrue(os.path.exists(self.marker))
        self.assertInOrder(log, [
            "steamfile:%s/steam_appid.txt\n" % self.bin, "Steam_Init\n", "Steam - SteamAPI_InitSafe\n",
            "Steam - SteamClient()->SetWarningMessageHook()\n", "Steam - Steam_UserStats_Init()\n",
            "Steam - Steam_RemoteStorage_Init()\n", "Steam - Steam_Screenshots_Init()\n",
            "Steam - Steam_Friends_Init()\n", "Steam - Steam_UGC_Init()\n",
            "g_bSteamInitialised being set to trueSteam_Init\n", "LoadSteamLib and _steamInit both ok\n",
            "@init=1", "Steam_Shutdown\n"])
        got = g.results(log)
        expected = {"init": ("1", "number"), "persona": ("Player \u00d6ne", "string"),
                    "id": (str(MY_ID), "int64"), "account": (str(MY_ID & 0xFFFFFFFF), "number"),
                    "app": ("480", "number"), "logged": ("1", "number"), "language": ("french", "string"),
                    "languages": ("english,french,german", "string"), "overlay enabled": ("1", "number"),
                    "overlay active": ("0", "number")}
        for label, want in expected.items():
            with self.subTest(label):
                self.assertEqual((got[label], got[label + " kind"]), want)
        # Twenty interfaces asked for; the friends callback, then the
        # workshop's three, go before the library shuts down.
        calls = self.standin_calls()
        self.assertEqual(len([c for c in calls if c.startswith("GetInterface ")]), 19, calls)
        self.assertIn("GetUtilsInterface SteamUtils007", calls)
        self.assertEqual(calls[-5:], ["UnregisterCallback 331", "UnregisterCallback 3405", "UnregisterCallback 1322",
                                      "UnregisterCallback 1321", "SteamAPI_Shutdown registered 0"], calls)
        self.assertLess(calls.index("SteamAPI_InitSafe"), calls.index("RegisterCallback 331"))

    def test_a_fatal_error_still_shuts_steam_down(self):
        # A run-time error in game code ends the run with the fatal errors'
        # exit, through the ordered shutdown, which shuts the library down.
        lines = (g.value(1) + g.value("a") + ["sub.v.v", "popz.v"] + g.do("show_debug_message", "after"))
        source = with_app_id(g.start_up_game("steam_fatal", lines), 480)
        log = self.play("steam_fatal", source, env=self.started_env(**PROFILE), ends_well=False)
        self.assertNotIn("after\n", log)
        self.assertEqual(self.standin_calls()[-1], "SteamAPI_Shutdown registered 0")

    def test_overlay_dialogs_and_pages(self):
        lines = []
        for t in (0, 1, 2, 3, 4, 5, 6, -1):
            lines += show_kind("ov %d" % t, "steam_activate_overlay", t)
        lines += show_kind("browser", "steam_activate_overlay_browser", "https://example.org/a?b=1")
        lines += show_kind("user", "steam_activate_overlay_user", "steamid", FRIEND)
        lines += show_kind("store", "steam_activate_overlay_store", 480)
        source = with_app_id(g.start_up_game("steam_ov", lines), 480)
        got = g.results(self.play("steam_ov", source, env=self.started_env(**PROFILE)))
        for t in range(-1, 7):
            with self.subTest(type=t):
                self.assertEqual(got["ov %d" % t], "1" if 0 <= t <= 5 else "0")
        self.assertEqual([got["browser"], got["user"], got["store"]], ["1", "1", "1"])
        opened = [c for c in self.standin_calls() if c.startswith("ActivateGameOverlay")]
        self.assertEqual(opened, [
            "ActivateGameOverlay Friends", "ActivateGameOverlay Community", "ActivateGameOverlay Players",
            "ActivateGameOverlay Settings", "ActivateGameOverlay OfficialGameGroup",
            "ActivateGameOverlay Achievements", "ActivateGameOverlayToWebPage https://example.org/a?b=1",
            "ActivateGameOverlayToUser steamid %d" % FRIEND, "ActivateGameOverlayToStore 480 0"])


class SteamCallbacks(SteamCase):
    def test_overlay_callbacks_toggle_the_flag_and_warnings_reach_the_log(self):
        every = g.show_each_frame("active", g.call("steam_is_overlay_activated"))
        source = with_app_id(g.frame_game("steam_cb", {}, 6, every=every), 480)
        overlay = [{"run": 2, "active": True}, {"run": 4, "active": False}]
        sections = dict(PROFILE, friends=dict(PROFILE["friends"], overlay=overlay), warning="careful now\n")
        log = self.play("steam_cb", source, env=self.started_env(**sections))
        got = g.results(log)
        self.assertEqual([got["active%d" % n] for n in range(1, 6)], ["0", "1", "1", "0", "0"], log)
        self.assertInOrder(log, ["careful now\n", "Steam overlay now active\n", "@active2=1",
                                 "Steam overlay now inactive\n", "@active4=0"])

    def test_a_delay_holds_a_callback_back_for_its_runs(self):
        every = g.show_each_frame("active", g.call("steam_is_overlay_activated"))
        source = with_app_id(g.frame_game("steam_delay", {}, 6, every=every), 480)
        sections = dict(PROFILE, friends=dict(PROFILE["friends"], overlay=[{"run": 1, "active": True}]),
                        callbacks={"delays": {"331": 3}})
        got = g.results(self.play("steam_delay", source, env=self.started_env(**sections)))
        self.assertEqual([got["active%d" % n] for n in range(1, 6)], ["0", "0", "0", "1", "1"])

    def test_persona_names_raise_one_event_with_the_request_id(self):
        def find(key):
            return ['push.s "%s"' % key, "conv.s.v", "push.v builtin.async_load", "call.i ds_map_find_value 2"]
        event = (g.show_value("ev id", find("id")) + g.show_value("ev type", find("event_type")) +
                 g.show_value("ev name", find("persona_name")) + g.show_value("ev steamid", find("steamid")) +
                 g.show_value("ev steamid kind", find("steamid") + ["call.i typeof 1"]) +
                 g.show_value("ev frame", ["push.v global.frame"]))
        frames = {
            2: g.show("known", "steam_get_user_persona_name", FRIEND),
            3: g.show("to fetch", "steam_get_user_persona_name", STRANGER) +
               g.show("other", "http_get", "http://127.0.0.1:9/"),
        }
        source = g.frame_game("steam_persona", frames, 6)
        source = source.replace("event step 0 {", "event other 69 {\n%s\n}\nevent step 0 {" %
                                "\n".join("    " + l for l in event))
        log = self.play("steam_persona", with_app_id(source, 480), env=self.started_env(**PROFILE))
        got = g.results(log)
        self.assertEqual(log.count("@ev id="), 1, log)
        self.assertEqual(got["ev id"], got["known"])
        self.assertEqual((got["ev type"], got["ev name"], got["ev frame"]), ("user_persona_name", "Ada", "2"))
        self.assertEqual((got["ev steamid"], got["ev steamid kind"]), (str(FRIEND), "int64"))
        known = int(got["known"])
        self.assertEqual(int(got["to fetch"]), known + 1)
        self.assertEqual(int(got["other"]), known + 2)
        self.assertIn("RequestUserInformation %d 1" % STRANGER, self.standin_calls())

    def test_each_pass_of_a_game_change_starts_steam_again(self):
        first = with_app_id(g.start_up_game("steam_pass1", show_kind("pass1", "steam_initialised")), 480)
        second = with_app_id(g.start_up_game("steam_pass2", show_kind("pass2", "steam_initialised")), 480)
        back = g.build(e2e.GAMEPACK, self.game_dir, "steam_pass2", second)
        log = self.play("steam_pass1", first, env=self.started_env(**PROFILE), extra=("-exit", back))
        self.assertInOrder(log, ["LoadSteamLib and _steamInit both ok\n", "@pass1=1", "Steam_Shutdown\n",
                                 "LoadSteamLib and _steamInit both ok\n", "@pass2=1", "Steam_Shutdown\n"])
        self.assertNotIn("Steam already initialised", log)
        calls = self.standin_calls()
        self.assertEqual(calls.count("SteamAPI_InitSafe"), 2, calls)
        self.assertEqual(calls.count("SteamAPI_Shutdown registered 0"), 2, calls)


if __name__ == "__main__":
    unittest.main()
