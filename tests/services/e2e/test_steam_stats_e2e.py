"""Steam stats, achievements and leaderboards through the real runner, with
the stand-in client library: its call log and its stats file show what the
runner asked for; python3's json and base64 read the events' maps and the
downloaded entries text."""
import base64
import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_games as g  # noqa: E402
from test_steam_e2e import MY_ID, FRIEND, PROFILE, SteamCase, with_app_id  # noqa: E402

STATS = {"ints": {"kills": 5}, "floats": {"distance": 2.5}, "avg_rates": {"pace": 0.0},
         "achievements": {"ACH_WIN": False, "ACH_LOSE": True}}

# Prints "EV " and async_load as json_encode gives it, in every Steam event.
EVENT = g.value("EV ") + ["push.v builtin.async_load", "call.i json_encode 1", "add.v.v",
                          "call.i show_debug_message 1", "popz.v"]


def steam_game(project, frames, last, create=()):
    source = g.frame_game(project, frames, last, create=create)
    source = source.replace("event step 0 {", "event other 69 {\n%s\n}\nevent step 0 {" %
                            "\n".join("    " + l for l in EVENT))
    return with_app_id(source, 480)


def events(log):
    return [json.loads(line[3:]) for line in log.splitlines() if line.startswith("EV ")]


def global_var(name):
    return g.Raw("push.v global.%s" % name)


class StatsCase(SteamCase):
    def stats_file(self):
        return os.path.join(self.dir, "stats.json")

    def run_stats(self, project, frames, last, stats=None, callbacks=None, profile=PROFILE):
        sections = dict(profile, stats=dict(STATS, file=self.stats_file(), **(stats or {})))
        if callbacks:
            sections["callbacks"] = callbacks
        log = self.play(project, steam_game(project, frames, last), env=self.started_env(**sections))
        return log, g.results(log)


class SteamStatsReady(StatsCase):
    def test_before_the_stats_arrive_every_operation_gives_0_and_changes_nothing(self):
        ops = [("set ach", "steam_set_achievement", "ACH_WIN"), ("get ach", "steam_get_achievement", "ACH_LOSE"),
               ("clear ach", "steam_clear_achievement", "ACH_LOSE"), ("set int", "steam_set_stat_int", "kills", 9),
               ("set float", "steam_set_stat_float", "distance", 7.5),
               ("set avg", "steam_set_stat_avg_rate", "pace", 10, 4), ("get int", "steam_get_stat_int", "kills"),
               ("get float", "steam_get_stat_float", "distance"), ("get avg", "steam_get_stat_avg_rate", "pace"),
               ("reset", "steam_reset_all_stats_achievements"), ("ready", "steam_stats_ready")]
        early = []
        for label, name, *args in ops:
            early += g.show("early " + label, name, *args)
        later = (g.show("ready2", "steam_stats_ready") + g.show("kills", "steam_get_stat_int", "kills") +
                 g.show("lose", "steam_get_achievement", "ACH_LOSE") +
                 g.show("distance", "steam_get_stat_float", "distance"))
        log, got = self.run_stats("stats_early", {1: early, 5: later}, 7, callbacks={"delays": {"1101": 2}})
        for label, *_ in ops:
            with self.subTest(label):
                self.assertEqual(got["early " + label], "0")
        self.assertEqual([got["ready2"], got["kills"], got["lose"], got["distance"]], ["1", "5", "1", "2.50"])
        calls = self.standin_calls()
        self.assertFalse([c for c in calls if c.startswith(("Set", "Clear", "Update", "Reset", "StoreStats"))],
                         calls)
        self.assertNotIn("StoreStats called", log)
        self.assertInOrder(log, ["@early ready=0", "Received stats and achievements from Steam\n", "@ready2=1"])

    def test_a_failed_or_foreign_stats_answer_leaves_the_stats_unready(self):
        # label, stats settings, the line logged (None: nothing)
        cases = [("refused", {"receive_result": 2}, "RequestStats - failed: 2\n"),
                 ("another game", {"game_id": 481}, None)]
        for n, (label, stats, line) in enumerate(cases):
            with self.subTest(label):
                frames = {3: g.show("ready", "steam_stats_ready") + g.show("set", "steam_set_stat_int", "kills", 3)}
                log, got = self.run_stats("stats_unready%d" % n, frames, 4, stats=stats)
                if line is not None:
                    self.assertIn(line, log)
                self.assertNotIn("Received stats and achievements", log)
                self.assertEqual([got["ready"], got["set"]], ["0", "0"])
                calls = self.standin_calls()
                self.assertEqual(calls.count("RequestCurrentStats"), 1)
                # Registered stored, achievement, received; unregistered the
                # other way round before the screenshot, friends and workshop
                # callbacks and the library.
                self.assertEqual([c for c in calls if "Callback " in c], [
                    "RegisterCallback 1102", "RegisterCallback 1103", "RegisterCallback 1101", "RegisterCallback 2302",
                    "RegisterCallback 331", "RegisterCallback 1321", "RegisterCallback 1322", "RegisterCallback 3405",
                    "UnregisterCallback 1101", "UnregisterCallback 1103", "UnregisterCallback 1102",
                    "UnregisterCallback 2302", "UnregisterCallback 331", "UnregisterCallback 3405",
                    "UnregisterCallback 1322", "UnregisterCallback 1321"])
                os.remove(self.standin_log)


class SteamStatsReset(StatsCase):
    def test_resets_with_and_without_achievements(self):
        frames = {2: g.show("reset", "steam_reset_all_stats") + g.show("kills", "steam_get_stat_int", "kills") +
                  g.show("lose", "steam_get_achievement", "ACH_LOSE"),
                  3: g.show("reset all", "steam_reset_all_stats_achievements") +
                  g.show("lose2", "steam_get_achievement", "ACH_LOSE")}
        log, got = self.run_stats("stats_reset", frames, 5)
        self.assertEqual([got["reset"], got["kills"], got["lose"], got["reset all"], got["lose2"]],
                         ["0", "0", "1", "0", "0"])
        self.assertInOrder("\n".join(self.standin_calls()), ["ResetAllStats 0", "StoreStats", "ResetAllStats 1",
                                                            "StoreStats"])


class SteamStatsStore(StatsCase):
    def test_changes_of_one_frame_are_stored_once_and_last_to_the_next_run(self):
        writes = (g.show("set int", "steam_set_stat_int", "kills", 12) +
                  g.show("set float", "steam_set_stat_float", "distance", 7.25) +
                  g.show("set avg", "steam_set_stat_avg_rate", "pace", 10, 4) +
                  g.show("set ach", "steam_set_achievement", "ACH_WIN") +
                  g.show("clear ach", "steam_clear_achievement", "ACH_LOSE") +
                  g.show("unknown", "steam_set_stat_int", "nope", 1) +
                  g.show("kills", "steam_get_stat_int", "kills") + g.show("distance", "steam_get_stat_float", "distance") +
                  g.show("pace", "steam_get_stat_avg_rate", "pace") + g.show("win", "steam_get_achievement", "ACH_WIN") +
                  g.show("lose", "steam_get_achievement", "ACH_LOSE") + g.do("show_debug_message", "frame 2 done"))
        log, got = self.run_stats("stats_write", {2: writes}, 5)
        self.assertEqual([got[k] for k in ("set int", "set float", "set avg", "set ach", "clear ach", "unknown")],
                         ["1", "1", "1", "1", "1", "0"])
        self.assertEqual([got[k] for k in ("kills", "distance", "pace", "win", "lose")],
                         ["12", "7.25", "2.50", "1", "0"])
        self.assertEqual(log.count("StoreStats called\n"), 1, log)
        self.assertEqual(self.standin_calls().count("StoreStats"), 1)
        self.assertInOrder(log, ["frame 2 done\n", "StoreStats called\n", "StoreStats - success\n",
                                 "achievement store SUCCESS\n"])
        with open(self.stats_file()) as f:
            stored = json.load(f)
        self.assertEqual(stored["ints"], {"kills": 12})
        self.assertEqual(stored["achievements"], {"ACH_WIN": True, "ACH_LOSE": False})
        self.assertAlmostEqual(stored["avg_rates"]["pace"], 2.5)

        reads = (g.show("kills2", "steam_get_stat_int", "kills") + g.show("win2", "steam_get_achievement", "ACH_WIN") +
                 g.show("distance2", "steam_get_stat_float", "distance"))
        log, got = self.run_stats("stats_read", {2: reads}, 3)
        self.assertEqual([got["kills2"], got["win2"], got["distance2"]], ["12", "1", "7.25"])
        self.assertNotIn("StoreStats called", log)

    def test_a_failed_store_is_retried_next_frame_and_results_are_logged(self):
        frames = {2: g.do("steam_set_stat_int", "kills", 1), 6: g.do("steam_set_achievement", "ACH_WIN")}
        store = [{"returns": False}, {"result": 8}, {"result": 2}]
        log, _ = self.run_stats("stats_retry", frames, 9, stats={"store": store})
        self.assertEqual(log.count("StoreStats called\n"), 3, log)
        self.assertEqual(self.standin_calls().count("StoreStats"), 3)
        self.assertInOrder(log, ["StoreStats called\n", "StoreStats called\n", "StoreStats - some failed to validate\n",
                                 "StoreStats called\n", "Error storing stats\n"])
        self.assertNotIn("StoreStats - success", log)


def board(entries, sort=2):
    return {"sort": sort, "display": 1, "entries": entries}


class LeaderboardCase(StatsCase):
    def lb_run(self, project, frames, last, leaderboards=None, callbacks=None, profile=PROFILE):
        sections = dict(profile, leaderboards=leaderboards or {})
        if callbacks:
            sections["callbacks"] = callbacks
        log = self.play(project, steam_game(project, frames, last), env=self.started_env(**sections))
        return log, g.results(log)

    def calls(self, prefix):
        return [c for c in self.standin_calls() if c.startswith(prefix)]


class SteamLeaderboardQueue(LeaderboardCase):
    def test_uploads_to_an_unknown_board_wait_for_one_find_and_go_newest_first_keeping_the_best(self):
        boards = {"hi": board([{"steam_id": FRIEND, "score": 60}])}
        frames = {2: g.show("post1", "steam_upload_score_ext", "hi", 50, 1) + g.show("post2", "steam_upload_score", "hi", 70),
                  6: g.show("post3", "steam_upload_score_ext", "hi", 10, 1)}
        log, got = self.lb_run("lb_upload", frames, 9, boards)
        self.assertEqual([got["post1"], got["post2"], got["post3"]], ["1", "2", "3"])
        self.assertEqual(self.calls("Find"), ["FindLeaderboard hi"])
        self.assertEqual(self.calls("UploadLeaderboardScore"), [
            "UploadLeaderboardScore hi 1 70 0 []", "UploadLeaderboardScore hi 1 50 0 []",
            "UploadLeaderboardScore hi 2 10 0 []"])
        self.assertInOrder(log, ["found leaderboard: hi\n", "Sending queued LB post: hi, 70 \n",
                                 "Sending queued LB post: hi, 50 \n", "uploaded score 70 to lb hi - score was updated\n",
                                 "uploaded score 50 to lb hi - score was not updated\n",
                                 "uploaded score 10 to lb hi - score was updated\n"])
        self.assertEqual(events(log), [
            {"event_type": "leaderboard_upload", "lb_name": "hi", "success": 1, "updated": 1, "post_id": 2, "score": 70},
            {"event_type": "leaderboard_upload", "lb_name": "hi", "success": 1, "updated": 0, "post_id": 1, "score": 50},
            {"event_type": "leaderboard_upload", "lb_name": "hi", "success": 1, "updated": 1, "post_id": 3, "score": 10}])

    def test_create_twice_before_the_handle_makes_one_find_or_create(self):
        frames = {2: g.show("c1", "steam_create_leaderboard", "new board", 1, 2) +
                  g.show("c2", "steam_create_leaderboard", "new board", 2, 1),
                  5: g.show("c3", "steam_create_leaderboard", "new board", 2, 1) +
                  g.show("dl", "steam_download_scores", "new board", 1, 10)}
        log, got = self.lb_run("lb_create", frames, 8)
        self.assertEqual([got["c1"], got["c2"], got["c3"]], ["1", "1", "1"])
        self.assertEqual(self.calls("Find"), ["FindOrCreateLeaderboard new board 1 2"])
        self.assertEqual(events(log), [{"event_type": "leaderboard_download", "id": int(got["dl"]), "status": 0,
                                        "lb_name": "new board", "num_entries": 0, "entries": "{\n\"entries\": [\n]}"}])

    def test_a_missing_board_fails_its_downloads_drops_its_uploads_and_is_looked_up_again(self):
        frames = {2: g.show("dl", "steam_download_scores", "nope", 1, 10) + g.show("up", "steam_upload_score", "nope", 5) +
                  g.show("persona", "steam_get_user_persona_name", FRIEND),
                  6: g.show("dl2", "steam_download_friends_scores", "nope")}
        log, got = self.lb_run("lb_missing", frames, 9)
        dl = int(got["dl"])
        self.assertEqual(int(got["persona"]), dl + 1)  # one id sequence with the other requests
        self.assertEqual(self.calls("Find"), ["FindLeaderboard nope", "FindLeaderboard nope"])
        self.assertEqual(log.count("Failed to find leaderboard \"nope\"\n"), 2, log)
        failed = {"event_type": "leaderboard_download", "status": -1, "lb_name": 0, "num_entries": 0, "entries": 0}
        got_events = [e for e in events(log) if e["event_type"] != "user_persona_name"]
        self.assertEqual(got_events, [dict(failed, id=dl), dict(failed, id=int(got["dl2"]))])
        self.assertEqual(self.calls("Upload"), [])


class SteamLeaderboardEntries(LeaderboardCase):
    def test_downloaded_entries_text(self):
        odd = 2002
        names = {str(FRIEND): "Ada", str(odd): 'say "hi"\\ \tnow\n'}
        profile = dict(PROFILE, friends=dict(PROFILE["friends"], names=names))
        entries = [{"steam_id": odd, "score": 1000, "details": [1, -2, 0x01020304], "ugc": 77}]
        entries += [{"steam_id": 5000 + n, "score": 900 - n} for n in range(149)]
        frames = {2: g.show("dl", "steam_download_scores", "big", 1, 150)}
        log, got = self.lb_run("lb_text", frames, 6, {"big": board(entries)}, profile=profile)
        (ev,) = events(log)
        self.assertEqual((ev["id"], ev["status"], ev["lb_name"], ev["num_entries"]), (int(got["dl"]), 0, "big", 100))
        text = ev["entries"]
        self.assertTrue(text.startswith("{\n\"entries\": [\n") and text.endswith("\n]}"), text[:80])
        self.assertEqual(len(text.splitlines()), 103)  # the head, 100 entries, the end
        rows = json.loads(text)["entries"]
        self.assertEqual(len(rows), 100)
        first = rows[0]
        self.assertEqual((first["name"], first["score"], first["rank"]), ('say "hi"\\ \tnow\n', 1000, 1))
        self.assertEqual(base64.b64decode(first["data"]), struct.pack("<3i", 1, -2, 0x01020304))
        self.assertEqual(rows[1], {"name": "[unknown]", "score": 900, "rank": 2})
        self.assertEqual(text.splitlines()[3], '{ "name":"[unknown]" , "score":900 , "rank":2 },')
        self.assertEqual(rows[99]["rank"], 100)
        self.assertIn("got scores for lb:big 100 entries\n", log)

    def test_uploads_from_buffers_carry_the_bytes_written(self):
        make = g.call("buffer_create", 400, 0, 1) + ["pop.v.v global.buf"]
        for b in (0x41, 0x42, 0x43, 0x44, 0x45):
            make += g.do("buffer_write", global_var("buf"), 1, b)
        make += g.call("buffer_create", 300, 0, 1) + ["pop.v.v global.big"] + g.do("buffer_seek", global_var("big"), 0, 300)
        frames = {2: make + g.show("five", "steam_upload_score_buffer", "hi", 40, global_var("buf")) +
                  g.show("none", "steam_upload_score_buffer_ext", "hi", 41, 99, 1),
                  5: g.show("dl", "steam_download_friends_scores", "hi"),
                  7: g.show("big", "steam_upload_score_buffer_ext", "hi", 42, global_var("big"), 1)}
        log, got = self.lb_run("lb_buffer", frames, 10, {"hi": board([], sort=1)})
        self.assertIn("buffer index 99 does not exist - no data will be uploaded\n", log)
        self.assertIn("steam_upload_score_buffer: requested upload of 300 bytes was truncated to max of 256 bytes\n", log)
        words = struct.unpack("<2i", b"ABCDE\0\0\0")
        self.assertEqual(self.calls("UploadLeaderboardScore"), [
            "UploadLeaderboardScore hi 1 41 0 []", "UploadLeaderboardScore hi 1 40 2 [%d,%d]" % words,
            "UploadLeaderboardScore hi 2 42 64 [%s]" % ",".join(["0"] * 64)])
        self.assertEqual(self.calls("DownloadLeaderboardEntries"), ["DownloadLeaderboardEntries hi 2 0 0"])
        (dl,) = [e for e in events(log) if e["event_type"] == "leaderboard_download"]
        (row,) = json.loads(dl["entries"])["entries"]
        self.assertEqual((row["score"], row["rank"]), (40, 1))
        self.assertEqual(base64.b64decode(row["data"]), b"ABCDE\0\0\0")


class SteamLeaderboardFaults(LeaderboardCase):
    def test_io_failures_retry_finds_fail_downloads_and_report_uploads(self):
        boards = {"hi": board([{"steam_id": FRIEND, "score": 3}])}
        frames = {2: g.show("dl", "steam_download_scores", "hi", 1, 5),
                  6: g.show("up", "steam_upload_score", "hi", 9) + g.show("dl2", "steam_download_scores", "hi", 1, 5)}
        failures = {"io_failures_first": {"1104": 1, "1105": 1, "1106": 1}}
        log, got = self.lb_run("lb_io", frames, 10, boards, callbacks=failures)
        self.assertEqual(self.calls("Find"), ["FindLeaderboard hi", "FindLeaderboard hi"])
        self.assertInOrder(log, ["IO Error finding leaderboard \"hi\" - retrying\n", "found leaderboard: hi\n",
                                 "Sending queued LB get: hi, %s, 0, 1, 5 \n" % got["dl"],
                                 "Download leaderboard scores: IO Failure\n", "IO Error uploading score 9 to \"hi\"\n",
                                 "got scores for lb:hi 2 entries\n"])
        downloads = [e for e in events(log) if e["event_type"] == "leaderboard_download"]
        uploads = [e for e in events(log) if e["event_type"] == "leaderboard_upload"]
        self.assertEqual(downloads[0], {"event_type": "leaderboard_download", "id": int(got["dl"]), "status": -1,
                                        "lb_name": 0, "num_entries": 0, "entries": 0})
        self.assertEqual((downloads[1]["id"], downloads[1]["status"], downloads[1]["num_entries"]),
                         (int(got["dl2"]), 0, 2))  # the stand-in kept the score it lost the answer for
        self.assertEqual(uploads, [{"event_type": "leaderboard_upload", "lb_name": "hi", "success": 0, "updated": 0,
                                    "post_id": 1, "score": 9}])

    def test_not_logged_on_nothing_is_queued(self):
        profile = dict(PROFILE, user={"logged_on": False, "steam_id": MY_ID})
        frames = {2: g.show("create", "steam_create_leaderboard", "hi", 1, 1) +
                  g.show("dl", "steam_download_scores_around_user", "hi", -2, 2) +
                  g.show("up", "steam_upload_score_buffer", "hi", 1, -1)}
        log, got = self.lb_run("lb_offline", frames, 5, profile=profile)
        self.assertEqual([got["create"], got["dl"], got["up"]], ["0", "-1", "-1"])
        self.assertInOrder(log, ["Create leaderboard failed: must be logged on\n",
                                 "Download scores failed: must be logged on\n",
                                 "Upload score failed: must be logged on\n"])
        self.assertEqual(self.calls(("Find", "Download", "Upload")), [])
        self.assertEqual(events(log), [])


if __name__ == "__main__":
    unittest.main()
