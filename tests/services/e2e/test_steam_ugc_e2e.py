"""The Steam workshop through the real runner, with the stand-in client
library answering from its settings: items with folders written here,
queries paged from them, update, subscription and download results, and
item callbacks at given runs. python3's json reads the events' maps and
the maps game code filled; hashlib compares downloaded files."""
import hashlib
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_games as g  # noqa: E402
from test_steam_e2e import FAMILY, MY_ID, PROFILE, SteamCase, expected_kind, show_kind  # noqa: E402
from test_steam_stats_e2e import events, global_var, steam_game  # noqa: E402

M = global_var("m")


def keep(name, lines):
    """Runs `lines` and keeps the value in global.<name>."""
    return lines + ["pop.v.v global.%s" % name]


def show_json(label, var):
    return g.show_value(label, ["push.v global.%s" % var, "call.i json_encode 1"])


PROBES = [0]


def open_probe(label, path):
    """Shows the handle file_text_open_read gives (-1 when refused) and the
    first line when it opened."""
    PROBES[0] += 1
    skip = "skip_probe%d" % PROBES[0]
    return (keep("fh", g.call("file_text_open_read", path)) + g.show_value(label + " fh", ["push.v global.fh"]) +
            ["push.v global.fh", "push.i 0", "set.i.v ge", "bf " + skip] +
            g.show(label, "file_text_read_string", global_var("fh")) + g.do("file_text_close", global_var("fh")) +
            [skip + ":"])


def of_type(evs, kind):
    return [e for e in evs if e.get("event_type") == kind]


def detail_map(item_id, title, owner=MY_ID, **over):
    """The item detail keys as the stand-in fills them for an item."""
    d = {"published_file_id": item_id, "result": 1, "file_type": 0, "creator_app_id": 480, "consumer_app_id": 480,
         "title": title, "description": "", "steam_id_owner": owner, "time_created": 0, "time_updated": 0,
         "time_added_to_user_list": 0, "visibility": 0, "banned": 0, "accepted_for_use": 1, "tags_truncated": 0,
         "tags": "", "handle_file": item_id + 100000, "handle_preview_file": item_id + 200000, "filename": "",
         "file_size": 0, "preview_file_size": 0, "url": "", "votes_up": 0, "votes_down": 0, "score": 0,
         "num_children": 0, "account_id_owner": owner & 0xFFFFFFFF}
    d.update(over)
    return d


class UgcCase(SteamCase):
    def setUp(self):
        super().setUp()
        # Workshop folders lie outside the game's folders and the directory
        # the runner starts in, where only the allow list opens them.
        self.items_tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.items_tmp.cleanup)
        self.items = self.items_tmp.name

    def folder(self, name, files=()):
        path = os.path.join(self.items, name)
        os.makedirs(path, exist_ok=True)
        for file_name, text in files:
            with open(os.path.join(path, file_name), "w") as f:
                f.write(text + "\n")
        return path

    def run_ugc(self, project, frames, last, ugc, profile=PROFILE, callbacks=None, create=()):
        sections = dict(profile, ugc=ugc)
        if callbacks:
            sections["callbacks"] = callbacks
        log = self.play(project, steam_game(project, frames, last, create=create), env=self.started_env(**sections))
        return log, g.results(log), events(log)


class SteamUgcFolders(UgcCase):
    def test_subscribed_items_folders_open_at_start_once_each(self):
        a = self.folder("item11", [("a.txt", "eleven")])
        b = self.folder("item12", [("b.txt", "twelve")])
        c = self.folder("item14", [("c.txt", "fourteen")])
        items = [{"id": 11, "subscribed": True, "state": 4, "folder": a},
                 # A legacy item's path names its file: its folder is opened.
                 {"id": 12, "subscribed": True, "state": 6, "folder": os.path.join(b, "legacy.bin")},
                 {"id": 13, "subscribed": True, "state": 4, "folder": a},
                 {"id": 14, "state": 4, "folder": c, "size_on_disk": 77}]
        frames = {2: open_probe("a", os.path.join(a, "a.txt")) + open_probe("b", os.path.join(b, "b.txt")) +
                  open_probe("c before", os.path.join(c, "c.txt")) +
                  g.show("num", "steam_ugc_num_subscribed_items") +
                  keep("l", g.call("ds_list_create")) + g.show("subs", "steam_ugc_get_subscribed_items", global_var("l")) +
                  g.show_value("first kind", g.call("ds_list_find_value", global_var("l"), 0) + ["call.i typeof 1"]) +
                  g.show("list", "ds_list_find_value", global_var("l"), 2) +
                  keep("m", g.call("ds_map_create")) +
                  g.show("info", "steam_ugc_get_item_install_info", 14, M) + show_json("info map", "m") +
                  open_probe("c after", os.path.join(c, "c.txt")) +
                  g.show("info again", "steam_ugc_get_item_install_info", 14, -1) +
                  g.show("info none", "steam_ugc_get_item_install_info", 99, M) + show_json("none map", "m")}
        log, got, _ = self.run_ugc("ugc_folders", frames, 4, {"items": items})
        self.assertInOrder(log, ["Steam - Steam_UGC_Init()\n", "Logged in steam user id %d\n" % (MY_ID & 0xFFFFFFFF),
                                 "Found 3 subscribed items\n", "Adding Workshop Item to whitelist: %s\n" % a,
                                 "Adding Workshop Item to whitelist: %s\n" % b, "g_bSteamInitialised"])
        self.assertEqual([got["a"], got["b"], got["c before fh"]], ["eleven", "twelve", "-1"])
        self.assertEqual([got["num"], got["subs"], got["first kind"], got["list"]], ["3", "3", "int64", "13"])
        self.assertEqual(got["info"], "1")
        self.assertEqual(json.loads(got["info map"]), {"size_on_disk": 77, "legacy_item": 0, "folder": c})
        self.assertEqual(got["c after"], "fourteen")
        self.assertEqual([got["info again"], got["info none"], json.loads(got["none map"])], ["1", "0", {}])
        # One line per folder: item 13's folder and item 14's second look
        # were on the list already.
        added = [l for l in log.splitlines() if l.startswith("Adding Workshop Item to whitelist: ")]
        self.assertEqual(added, ["Adding Workshop Item to whitelist: " + p for p in (a, b, c)])



class SteamUgcLongFolder(UgcCase):
    def test_a_folder_that_fills_the_buffer_is_neither_reported_nor_opened(self):
        # 520 characters: cut at 511 it would name another folder, and
        # opened as a prefix, every folder beginning with it.
        base = self.folder("long")
        long_folder = base
        while len(long_folder) < 520:
            long_folder += "/" + "d" * min(200, 520 - len(long_folder) - 1)
        os.makedirs(long_folder)
        with open(os.path.join(long_folder, "x.txt"), "w") as f:
            f.write("hidden\n")
        sibling = long_folder[:511] + "zz"
        os.makedirs(sibling)
        with open(os.path.join(sibling, "y.txt"), "w") as f:
            f.write("sibling\n")
        frames = {2: keep("m", g.call("ds_map_create")) + g.do("ds_map_add", M, "old", 1) +
                  g.show("info", "steam_ugc_get_item_install_info", 52, M) + show_json("map", "m") +
                  open_probe("x", os.path.join(long_folder, "x.txt")) +
                  open_probe("y", os.path.join(sibling, "y.txt"))}
        log, got, _ = self.run_ugc("ugc_long", frames, 4, {"items": [{"id": 52, "state": 4, "folder": long_folder}]})
        self.assertEqual([got["info"], json.loads(got["map"]), got["x fh"], got["y fh"]], ["0", {}, "-1", "-1"])
        self.assertNotIn("Adding Workshop Item to whitelist", log)


class SteamUgcProgress(UgcCase):
    def test_update_info_and_update_progress_maps(self):
        items = [{"id": 61, "state": 4 | 8 | 16, "bytes_downloaded": 300, "bytes_total": 900},
                 {"id": 62, "state": 2 | 32, "download_info": False}]
        frames = {2: keep("m", g.call("ds_map_create")) +
                  g.show("upd", "steam_ugc_get_item_update_info", 61, M) + show_json("upd map", "m") +
                  g.show("upd none", "steam_ugc_get_item_update_info", 62, M) + show_json("none map", "m") +
                  g.show("prog", "steam_ugc_get_item_update_progress", 7001, M) + show_json("prog map", "m") +
                  g.do("ds_map_clear", M) + g.do("ds_map_add", M, "kept", 1) +
                  g.show("prog none", "steam_ugc_get_item_update_progress", 7001, -1) + show_json("kept map", "m")}
        _, got, _ = self.run_ugc("ugc_update_info", frames, 4, {"items": items, "progress_status": 5,
                                                                "progress_processed": 10, "progress_total": 40})
        self.assertEqual(got["upd"], "1")
        upd = json.loads(got["upd map"])
        self.assertEqual(upd, {"needs_update": 1, "is_downloading": 1, "bytes_downloaded": 300, "bytes_total": 900,
                               "is_legacy": 0, "is_download_pending": 0, "is_installed": 1})
        self.assertEqual([got["upd none"], json.loads(got["none map"])], ["0", {}])
        self.assertEqual(got["prog"], "1")
        self.assertEqual(json.loads(got["prog map"]), {"status_code": 5, "status_string": "CommittingChanges",
                                                       "bytes_processed": 10, "bytes_total": 40})
        self.assertEqual([got["prog none"], json.loads(got["kept map"])], ["1", {"kept": 1}])


class SteamUgcEvents(UgcCase):
    def test_item_callbacks_and_subscriptions_become_events(self):
        installed = self.folder("item23", [("i.txt", "installed")])
        ugc = {"items": [{"id": 23, "state": 4, "folder": installed}], "unsubscribe_result": 2,
               "events": [{"run": 3, "kind": "subscribed", "id": 21}, {"run": 3, "kind": "unsubscribed", "id": 22},
                          {"run": 3, "kind": "installed", "id": 23},
                          {"run": 3, "kind": "subscribed", "id": 24, "app_id": 999}]}
        frames = {2: g.show("sub", "steam_ugc_subscribe_item", 31) + g.show("http", "http_get", "http://127.0.0.1:9/") +
                  g.show("unsub", "steam_ugc_unsubscribe_item", 32) +
                  g.show("num", "steam_ugc_num_subscribed_items"),
                  6: open_probe("i", os.path.join(installed, "i.txt"))}
        log, got, evs = self.run_ugc("ugc_events", frames, 8, ugc)
        sub = int(got["sub"])
        # Workshop and HTTP requests draw ids from one sequence.
        self.assertEqual([int(got["http"]), int(got["unsub"])], [sub + 1, sub + 2])
        self.assertEqual(got["num"], "1")
        self.assertEqual(of_type(evs, "ugc_subscribe_item"),
                         [{"id": sub, "event_type": "ugc_subscribe_item", "result": 1, "published_file_id": 31}])
        self.assertEqual(of_type(evs, "ugc_unsubscribe_item"),
                         [{"id": sub + 2, "event_type": "ugc_unsubscribe_item", "result": 2, "published_file_id": 32}])
        item_events = [e for e in evs if e["event_type"].startswith("ugc_item_")]
        self.assertEqual(item_events, [{"event_type": "ugc_item_subscribed", "published_file_id": 21},
                                       {"event_type": "ugc_item_unsubscribed", "published_file_id": 22},
                                       {"event_type": "ugc_item_installed", "published_file_id": 23}])
        self.assertInOrder(log, ["Steam UGC - an item was subscribed (21)\n",
                                 "Steam UGC - an item was unsubscribed (22)\n", "SteamUGC - an item was installed (17)\n",
                                 "Adding Workshop Item to whitelist: %s\n" % installed])
        self.assertNotIn("(24)", log)
        self.assertEqual(got["i"], "installed")


class SteamUgcQueries(UgcCase):
    ITEMS = [{"id": 41, "title": "First", "owner": MY_ID, "tags": "maps,hard", "votes_up": 3, "score": 0.5,
              "file_size": 1234, "file_name": "first.dat", "url": "https://example.org/41", "time_created": 1000},
             {"id": 42, "title": "Unreadable", "readable": False},
             {"id": 43, "title": "Third", "owner": 5}]

    def test_queries_results_and_release(self):
        q = global_var("q")
        setters = [("required", "steam_ugc_query_add_required_tag", "maps"),
                   ("excluded", "steam_ugc_query_add_excluded_tag", "easy"),
                   ("long", "steam_ugc_query_set_return_long_description", 1),
                   ("total", "steam_ugc_query_set_return_total_only", 0),
                   ("cached", "steam_ugc_query_set_allow_cached_response", 60),
                   ("filter", "steam_ugc_query_set_cloud_filename_filter", "first.dat"),
                   ("any", "steam_ugc_query_set_match_any_tag", 1),
                   ("search", "steam_ugc_query_set_search_text", "fir"),
                   ("trend", "steam_ugc_query_set_ranked_by_trend_days", 7)]
        lines = keep("q", g.call("steam_ugc_create_query_all", 0, 0, 1)) + g.show_value("q", ["push.v global.q"])
        for label, name, value in setters:
            lines += g.show(label, name, q, value)
        lines += g.show("bad handle", "steam_ugc_query_add_required_tag", 999, "maps")
        lines += g.show("send all", "steam_ugc_send_query", q)
        lines += keep("q2", g.call("steam_ugc_create_query_user", 0, 0, 0, 2)) + g.show_value("q2 kind", [
            "push.v global.q2", "call.i typeof 1"])
        lines += g.show("send user", "steam_ugc_send_query", global_var("q2"))
        lines += keep("q3", g.call("steam_ugc_create_query_user_ex", 1, 2, 3, 1, 77, 480, 481))
        lines += keep("q4", g.call("steam_ugc_create_query_all_ex", 4, 5, 1, 480, 482))
        lines += g.show("details", "steam_ugc_request_item_details", 41, 30)
        lines += g.show("details none", "steam_ugc_request_item_details", 99, 30)
        log, got, evs = self.run_ugc("ugc_query", {2: lines}, 6, {"items": self.ITEMS})
        self.assertEqual(got["q"], "1")
        self.assertEqual([got[label] for label, _, _ in setters], ["1"] * len(setters))
        self.assertEqual([got["bad handle"], got["q2 kind"]], ["0", "int64"])
        queries = of_type(evs, "ugc_query")
        self.assertEqual(len(queries), 2, evs)
        first, second = queries
        results = first.pop("results_list")
        self.assertEqual(first, {"id": int(got["send all"]), "event_type": "ugc_query", "result": 1, "num_results": 3,
                                 "total_matching": 3, "ugc_query_handle": 1, "cached_data": 0})
        # The unreadable result is left out: two maps for three results.
        self.assertEqual(results, [
            detail_map(41, "First", tags="maps,hard", votes_up=3, score=0.5, file_size=1234, filename="first.dat",
                       url="https://example.org/41", time_created=1000),
            detail_map(43, "Third", owner=5)])
        # Page 2 of three items: result 1 with no results, so no list.
        self.assertEqual(second, {"id": int(got["send user"]), "event_type": "ugc_query", "result": 1,
                                  "num_results": 0, "total_matching": 3, "ugc_query_handle": 2, "cached_data": 0})
        calls = self.standin_calls()
        self.assertIn("CreateQueryAllUGCRequest 0 0 0 480 1", calls)
        self.assertIn("CreateQueryUserUGCRequest %d 0 0 0 0 480 2" % (MY_ID & 0xFFFFFFFF), calls)
        self.assertIn("CreateQueryUserUGCRequest 77 1 2 3 480 481 1", calls)
        self.assertIn("CreateQueryAllUGCRequest 4 5 480 482 1", calls)
        self.assertIn("SetAllowCachedResponse 1 60", calls)
        self.assertIn("SetMatchAnyTag 1 1", calls)
        self.assertEqual([c for c in calls if c.startswith("ReleaseQueryUGCRequest")],
                         ["ReleaseQueryUGCRequest 1", "ReleaseQueryUGCRequest 2"])
        details = of_type(evs, "ugc_item_details")
        self.assertEqual(details[0], dict({"id": int(got["details"]), "event_type": "ugc_item_details",
                                           "cached_data": 0},
                                          **detail_map(41, "First", tags="maps,hard", votes_up=3, score=0.5,
                                                       file_size=1234, filename="first.dat",
                                                       url="https://example.org/41", time_created=1000)))
        self.assertEqual(details[1], {"id": int(got["details none"]), "event_type": "ugc_item_details", "result": 9,
                                      "cached_data": 0})



class SteamUgcQueryFaults(UgcCase):
    ITEMS = SteamUgcQueries.ITEMS

    def test_a_failed_query_or_io_failure_has_no_list_and_is_still_released(self):
        cases = [("refused", {"query_result": 2}, None, 2), ("io failure", {}, {"io_failures": [3401]}, 0)]
        for n, (label, settings, callbacks, result) in enumerate(cases):
            with self.subTest(label):
                lines = keep("q", g.call("steam_ugc_create_query_all", 0, 0, 1)) + g.show(
                    "send", "steam_ugc_send_query", global_var("q"))
                _, got, evs = self.run_ugc("ugc_query_fail%d" % n, {2: lines}, 5, dict(settings, items=self.ITEMS),
                                           callbacks=callbacks)
                query, = of_type(evs, "ugc_query")
                self.assertEqual(query["result"], result)
                self.assertNotIn("results_list", query)
                self.assertIn("ReleaseQueryUGCRequest 1", self.standin_calls())
                os.remove(self.standin_log)


class SteamUgcUpdates(UgcCase):
    def test_create_update_and_submit(self):
        project = "ugc_update"
        save_content = os.path.join(self.dir, "data", project, "content")
        os.makedirs(save_content)
        game_content = os.path.join(self.game_dir, "gcontent")
        os.makedirs(game_content)
        with open(os.path.join(self.game_dir, "preview.png"), "wb") as f:
            f.write(b"png")
        h = global_var("h")
        tags = (keep("t", g.call("array_create", 3, 5)) + g.do("array_set", global_var("t"), 0, "alpha") +
                g.do("array_set", global_var("t"), 2, "beta"))
        frames = {2: g.show("create", "steam_ugc_create_item", 480, 0) +
                  g.show("create again", "steam_ugc_create_item", 480, 0) +
                  keep("h", g.call("steam_ugc_start_item_update", 480, 5000)) +
                  g.show_value("h", ["push.v global.h"]) + g.show_value("h kind", ["push.v global.h", "call.i typeof 1"]) +
                  g.show("title", "steam_ugc_set_item_title", h, "My item") +
                  g.show("title bad", "steam_ugc_set_item_title", 1, "x") +
                  g.show("desc", "steam_ugc_set_item_description", h, "About it") +
                  g.show("vis", "steam_ugc_set_item_visibility", h, 2) + tags +
                  g.show("tags", "steam_ugc_set_item_tags", h, global_var("t")) +
                  g.show("tags text", "steam_ugc_set_item_tags", h, "alpha") +
                  g.show("tags numbers", "steam_ugc_set_item_tags", h, g.Raw(*g.call("array_create", 2, 1))) +
                  g.show("tags empty", "steam_ugc_set_item_tags", h, g.Raw(*g.call("array_create", 0))) +
                  g.labelled_calls([("content save", "steam_ugc_set_item_content", [h, "content"]),
                                    ("content game", "steam_ugc_set_item_content", [h, "gcontent"]),
                                    ("content none", "steam_ugc_set_item_content", [h, "nope"]),
                                    ("preview", "steam_ugc_set_item_preview", [h, "preview.png"]),
                                    ("preview none", "steam_ugc_set_item_preview", [h, "none.png"])]) +
                  g.show("submit", "steam_ugc_submit_item_update", h, "first")}
        log, got, evs = self.run_ugc(project, frames, 6, {"legal_agreement": True, "created_id": 5000},
                                     callbacks={"io_failures_first": {"3403": 1}})
        created = of_type(evs, "ugc_create_item")
        # The first answer failed in transport: result 0.
        self.assertEqual(created, [
            {"id": int(got["create"]), "event_type": "ugc_create_item", "result": 0, "legal_agreement_required": 1,
             "published_file_id": 5000},
            {"id": int(got["create again"]), "event_type": "ugc_create_item", "result": 1,
             "legal_agreement_required": 1, "published_file_id": 5000}])
        self.assertEqual([got["h"], got["h kind"]], ["7001", "int64"])
        self.assertEqual([got[k] for k in ("title", "title bad", "desc", "vis")], ["1", "0", "1", "1"])
        self.assertEqual([got[k] for k in ("tags", "tags text", "tags numbers", "tags empty")], ["1", "0", "0", "0"])
        calls = self.standin_calls()
        self.assertEqual([c for c in calls if c.startswith("SetItemTags")], ["SetItemTags 7001 2 alpha,beta"])
        self.assertIn("SetItemTitle 7001 My item", calls)
        self.assertIn("SetItemVisibility 7001 2", calls)
        cases = [("content save", "1", "Found content directory: %s\nSetItemContent result=1\n" % save_content),
                 ("content game", "1", "Found content directory: %s\nSetItemContent result=1\n" % game_content),
                 ("content none", "0", "ERROR:failed to find content directory nope\n"),
                 ("preview", "1", "found preview file: %s\nSetItemPreview result=1\n" %
                  os.path.join(self.game_dir, "preview.png")),
                 ("preview none", "0", "ERROR:failed to find preview file none.png\n")]
        for label, answer, printed in cases:
            with self.subTest(label):
                self.assertEqual(got[label], answer)
                self.assertTrue(g.printed_by(log, label).endswith(printed), g.printed_by(log, label))
        self.assertEqual([c for c in calls if c.startswith("SetItemContent")],
                         ["SetItemContent 7001 " + save_content, "SetItemContent 7001 " + game_content])
        self.assertEqual(of_type(evs, "ugc_update_item"), [
            {"id": int(got["submit"]), "event_type": "ugc_update_item", "result": 1, "legal_agreement_required": 1}])
        self.assertIn("SubmitItemUpdate 7001 first", calls)


class SteamUgcDownload(UgcCase):
    def test_download_to_the_save_area_and_a_refused_name(self):
        source = os.path.join(self.dir, "shared.bin")
        with open(source, "wb") as f:
            f.write(bytes(range(256)) * 40)
        project = "ugc_download"
        frames = {2: g.show("dl", "steam_ugc_download", 555, "dl/got.bin") +
                  g.labelled_calls([("up", "steam_ugc_download", [556, "../x"])])}
        log, got, evs = self.run_ugc(project, frames, 5, {"download_file": source, "download_name": "orig.bin"})
        self.assertEqual(of_type(evs, "ugc_download"), [
            {"id": int(got["dl"]), "event_type": "ugc_download", "result": 1, "original_filename": "orig.bin",
             "dest_filename": "dl/got.bin", "ugc_handle": 555}])
        target = os.path.join(self.dir, "data", project, "dl", "got.bin")
        with open(source, "rb") as a, open(target, "rb") as b:
            self.assertEqual(hashlib.sha256(b.read()).hexdigest(), hashlib.sha256(a.read()).hexdigest())
        # "../x" would leave the save area: refused, nothing started.
        self.assertEqual(got["up"], "-1")
        self.assertIn("steam_ugc_download: refused destination ../x\n", g.printed_by(log, "up"))
        downloads = [c for c in self.standin_calls() if c.startswith("UGCDownloadToLocation")]
        self.assertEqual(downloads, ["UGCDownloadToLocation 555 %s 0" % target])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "data", "x")))


class SteamUgcAbsent(UgcCase):
    def test_without_a_ugc_interface_the_rows_answer_their_not_initialised_values(self):
        rows = [(name, count, answer) for name, count, answer in FAMILY if name.startswith("steam_ugc_")]
        lines = []
        for name, count, _ in rows:
            lines += show_kind(name, name, *([0] * count))
        log, got, _ = self.run_ugc("ugc_absent", {2: lines}, 3, {"missing": True})
        self.assertInOrder(log, ["Steam - Steam_UGC_Init()\n", "SteamUGC is NULL, stopping init\n",
                                 "LoadSteamLib and _steamInit both ok\n"])
        self.assertNotIn("subscribed items", log)
        for name, _, answer in rows:
            with self.subTest(name):
                self.assertEqual((got[name], got[name + " kind"]), expected_kind(answer))


if __name__ == "__main__":
    unittest.main()
