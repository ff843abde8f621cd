"""Steam cloud files through the real runner, with the stand-in client
library keeping them in a folder of its own: python3 reads that folder and
the stand-in's call log to see what the runner wrote and asked for."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import platform_games as g  # noqa: E402
from test_steam_e2e import PROFILE, SteamCase, with_app_id  # noqa: E402


def write_save_file(name, text):
    """Game code writing a text file into the save area."""
    return (g.call("file_text_open_write", name) + ["pop.v.v global.fh"] +
            g.do("file_text_write_string", g.Raw("push.v global.fh"), text) +
            g.do("file_text_close", g.Raw("push.v global.fh")))


class CloudCase(SteamCase):
    def setUp(self):
        super().setUp()
        self.cloud = os.path.join(self.dir, "cloud")
        os.mkdir(self.cloud)

    def run_cloud(self, project, frames, last, cloud=None, profile=PROFILE, **sections):
        settings = dict(profile, cloud=dict({"folder": self.cloud}, **(cloud or {})), **sections)
        source = with_app_id(g.frame_game(project, frames, last), 480)
        log = self.play(project, source, env=self.started_env(**settings))
        return log, g.results(log)

    def cloud_file(self, name):
        with open(os.path.join(self.cloud, name), "rb") as f:
            return f.read()


class SteamCloudFiles(CloudCase):
    def test_write_read_query_and_delete(self):
        frames = {2: g.show("write", "steam_file_write", "save.txt", "hello world", 11) +
                  g.show("exists", "steam_file_exists", "save.txt") + g.show("size", "steam_file_size", "save.txt") +
                  g.show("persisted", "steam_file_persisted", "save.txt") +
                  g.show("read", "steam_file_read", "save.txt") +
                  g.show("rewrite", "steam_file_write", "save.txt", "bye", 3) +
                  g.show("read2", "steam_file_read", "save.txt") +
                  g.show("kept", "steam_file_persisted", "local_only.txt") +
                  g.show("delete", "steam_file_delete", "save.txt") +
                  g.show("gone", "steam_file_exists", "save.txt") +
                  g.do("show_debug_message", "<missing") + g.show("missing", "steam_file_read", "save.txt") +
                  g.show("delete again", "steam_file_delete", "save.txt") +
                  g.show("total", "steam_get_quota_total") + g.show("free", "steam_get_quota_free") +
                  g.show("account", "steam_is_cloud_enabled_for_account") +
                  g.show("app", "steam_is_cloud_enabled_for_app")}
        with open(os.path.join(self.cloud, "local_only.txt"), "w") as f:
            f.write("x")
        log, got = self.run_cloud("cloud_files", frames, 3,
                                  cloud={"quota_total": 5000, "quota_available": 1234, "app_enabled": False,
                                         "not_persisted": ["local_only.txt"]})
        self.assertEqual([got[k] for k in ("write", "exists", "size", "persisted", "read", "rewrite", "read2")],
                         ["1", "1", "11", "1", "hello world", "1", "bye"])
        self.assertEqual([got[k] for k in ("kept", "delete", "gone", "missing", "delete again")],
                         ["0", "1", "0", "", "0"])
        self.assertEqual(g.printed_by(log, "missing"), "File read failed: file does not exist\n")
        self.assertEqual([got[k] for k in ("total", "free", "account", "app")], ["5000", "1234", "1", "0"])
        self.assertFalse(os.path.exists(os.path.join(self.cloud, "save.txt")))
        # Every write forgets the file first and syncs it to every platform.
        writes = [c for c in self.standin_calls() if c.split(" ")[0] in ("FileForget", "FileWrite", "SetSyncPlatforms")]
        self.assertEqual(writes, ["FileForget save.txt", "FileWrite save.txt 11", "SetSyncPlatforms save.txt ffffffff",
                                  "FileForget save.txt", "FileWrite save.txt 3", "SetSyncPlatforms save.txt ffffffff"])

    def test_the_size_from_game_code_never_reads_past_the_text(self):
        # name, size given, bytes stored
        cases = [("short", 3, b"abc"), ("exact", 6, b"abcdef"), ("beyond", 99, b"abcdef"), ("negative", -5, b""),
                 ("zero", 0, b"")]
        frames = {2: sum((g.show(name, "steam_file_write", name, "abcdef", size) for name, size, _ in cases), []) +
                  g.show("empty read", "steam_file_read", "zero") + g.show("empty size", "steam_file_size", "zero")}
        _, got = self.run_cloud("cloud_sizes", frames, 3)
        for name, _, stored in cases:
            with self.subTest(name):
                self.assertEqual(got[name], "1")
                self.assertEqual(self.cloud_file(name), stored)
        self.assertEqual([got["empty read"], got["empty size"]], ["", "0"])

    def test_a_failed_write_gives_0(self):
        frames = {2: g.show("bad", "steam_file_write", "no/such", "abc", 3)}
        _, got = self.run_cloud("cloud_refused", frames, 3)
        self.assertEqual(got["bad"], "0")
        self.assertNotIn("SetSyncPlatforms no/such ffffffff", self.standin_calls())


class SteamCloudLocalFiles(CloudCase):
    def test_write_file_prefers_the_save_area_then_the_game_folder(self):
        frames = {2: write_save_file("both.txt", "from the save area") +
                  g.show("both", "steam_file_write_file", "c_both", "both.txt") +
                  g.show("bundle", "steam_file_write_file", "c_bundle", "bundle_only.bin") +
                  g.do("show_debug_message", "<none") + g.show("none", "steam_file_write_file", "c_none", "nope.txt")}
        os.makedirs(self.game_dir, exist_ok=True)
        for name, data in (("both.txt", b"from the game folder"), ("bundle_only.bin", b"a\x00b\xffc")):
            with open(os.path.join(self.game_dir, name), "wb") as f:
                f.write(data)
        log, got = self.run_cloud("cloud_local", frames, 3)
        self.assertEqual([got["both"], got["bundle"], got["none"]], ["1", "1", "0"])
        self.assertEqual(self.cloud_file("c_both"), b"from the save area")
        # The whole file, NUL bytes included.
        self.assertEqual(self.cloud_file("c_bundle"), b"a\x00b\xffc")
        self.assertEqual(g.printed_by(log, "none"), "Failed to find local file nope.txt\n")
        self.assertFalse(os.path.exists(os.path.join(self.cloud, "c_none")))


class SteamCloudShare(CloudCase):
    def test_shares_log_their_answers(self):
        # label, settings, the line after the upload line
        cases = [("success", {}, {}, "File share success\n"),
                 ("refused", {"share_result": 2}, {}, "File share failed with error: 2\n"),
                 ("io failure", {}, {"io_failures": [1307]}, "File share failed : IO Failure\n")]
        for n, (label, cloud, callbacks, line) in enumerate(cases):
            with self.subTest(label):
                frames = {2: g.do("steam_file_write", "s.txt", "data", 4) + g.show("share", "steam_file_share", "s.txt")}
                log, got = self.run_cloud("cloud_share%d" % n, frames, 5, cloud=cloud, callbacks=callbacks)
                self.assertEqual(got["share"], "1")
                self.assertInOrder(log, ["Uploading s.txt to cloud...\n", "@share=1", line])
                self.assertIn("FileShare s.txt", self.standin_calls())
                os.remove(self.standin_log)

    def test_a_share_needs_the_player_logged_on_and_a_written_file(self):
        cases = [("logged off", dict(PROFILE, user={"logged_on": False}), "File share failed: must be logged on\n"),
                 ("missing", PROFILE, "File share failed: \"s.txt\" does not exist, must write first\n")]
        for n, (label, profile, line) in enumerate(cases):
            with self.subTest(label):
                frames = {2: g.labelled_calls([("share", "steam_file_share", ["s.txt"])])}
                log, got = self.run_cloud("cloud_noshare%d" % n, frames, 3, profile=profile)
                self.assertEqual(got["share"], "0")
                self.assertEqual(g.printed_by(log, "share"), line)
                self.assertNotIn("FileShare s.txt", self.standin_calls())
                os.remove(self.standin_log)


def publish(label, preview):
    return g.show(label, "steam_publish_workshop_file", "item.dat", preview, "My item", "About it")


class SteamCloudPublish(CloudCase):
    def write_items(self):
        return g.do("steam_file_write", "item.dat", "item", 4) + g.do("steam_file_write", "preview.png", "png", 3)

    def published(self):
        return [c for c in self.standin_calls() if c.startswith(("FileShare", "PublishWorkshopFile"))]

    def test_an_empty_preview_shares_one_file_then_publishes(self):
        frames = {2: self.write_items() + publish("pub", "") + publish("busy", ""), 8: publish("again", "")}
        log, got = self.run_cloud("cloud_publish", frames, 12)
        self.assertEqual([got["pub"], got["busy"], got["again"]], ["1", "0", "1"])
        self.assertEqual(self.published(), ["FileShare item.dat", "PublishWorkshopFile item.dat||480|My item|About it|0|no tags|0",
                                            "FileShare item.dat", "PublishWorkshopFile item.dat||480|My item|About it|0|no tags|0"])
        self.assertInOrder(log, ["workshop publish - uploading to cloud...\n", "@pub=1",
                                 "Workshop publish already in progress...\n", "@busy=0", "File share success\n",
                                 "workshop publish success\n", "@again=1", "workshop publish success\n"])

    def test_a_failed_preview_share_publishes_nothing_and_frees_the_next_publish(self):
        frames = {2: self.write_items() + publish("pub", "preview.png"), 6: publish("again", "preview.png")}
        log, got = self.run_cloud("cloud_publish_fail", frames, 10, cloud={"share_results": [1, 2]})
        self.assertEqual([got["pub"], got["again"]], ["1", "1"])
        self.assertEqual(self.published(), ["FileShare item.dat", "FileShare preview.png", "FileShare item.dat",
                                            "FileShare preview.png",
                                            "PublishWorkshopFile item.dat|preview.png|480|My item|About it|0|no tags|0"])
        self.assertInOrder(log, ["File share success\n", "File share failed with error: 2\n", "@again=1",
                                 "workshop publish success\n"])
        self.assertEqual(log.count("workshop publish success"), 1)

    def test_refused_publishes_and_a_failed_publish_result(self):
        cases = [("missing file", "nope.dat", "", "Write file \"nope.dat\" to remote storage first\n"),
                 ("missing preview", "item.dat", "nope.png", "Write file \"nope.png\" to remote storage first\n")]
        frames = {2: self.write_items() + g.labelled_calls(
                      [(label, "steam_publish_workshop_file", [f, p, "t", "d"]) for label, f, p, _ in cases]) +
                  publish("pub", "")}
        log, got = self.run_cloud("cloud_publish_refused", frames, 6, cloud={"publish_result": 9})
        for label, _, _, line in cases:
            with self.subTest(label):
                self.assertEqual(got[label], "0")
                self.assertEqual(g.printed_by(log, label), line)
        self.assertEqual(got["pub"], "1")
        self.assertIn("Error publishing to workshop - error code 9\n", log)

    def test_publishing_needs_the_player_logged_on(self):
        frames = {2: self.write_items() + g.labelled_calls([("pub", "steam_publish_workshop_file",
                                                               ["item.dat", "", "t", "d"])])}
        log, got = self.run_cloud("cloud_publish_off", frames, 4, profile=dict(PROFILE, user={"logged_on": False}))
        self.assertEqual(got["pub"], "0")
        self.assertEqual(g.printed_by(log, "pub"), "Workshop publish error - user must be logged on\n")
        self.assertEqual(self.published(), [])


class SteamScreenshots(CloudCase):
    def test_a_request_is_seen_once_and_files_go_to_the_library(self):
        every = g.show_each_frame("req", g.call("steam_is_screenshot_requested"))
        frames = {2: write_save_file("shot.png", "save") +
                  g.show("save", "steam_send_screenshot", "shot.png", 64, 48) +
                  g.show("bundle", "steam_send_screenshot", "bundle.png", 32, 16) +
                  g.labelled_calls([("missing", "steam_send_screenshot", ["none.png", 1, 1])])}
        with open(os.path.join(self.game_dir, "bundle.png"), "wb") as f:
            f.write(b"png")
        source = with_app_id(g.frame_game("shots", frames, 7, every=every), 480)
        settings = dict(PROFILE, screenshots={"requests": [3]})
        log = self.play("shots", source, env=self.started_env(**settings))
        got = g.results(log)
        self.assertEqual([got["save"], got["bundle"], got["missing"]], ["1", "2", "-1"])
        self.assertEqual(g.printed_by(log, "missing"), "steam_send_screenshot: failed to find file none.png\n")
        asked = [line.split("=")[1] for line in log.splitlines() if line.startswith("@req")]
        self.assertGreater(len(asked), 3, log)
        self.assertEqual(asked.count("1"), 1, asked)
        self.assertEqual(asked.count("0"), len(asked) - 1, asked)
        calls = self.standin_calls()
        self.assertIn("HookScreenshots 1", calls)
        added = [c for c in calls if c.startswith("AddScreenshotToLibrary")]
        self.assertEqual(len(added), 2)
        self.assertTrue(added[0].endswith("shot.png - 64 48") and "/data/" in added[0], added)
        self.assertEqual(added[1], "AddScreenshotToLibrary %s - 32 16" % os.path.join(self.game_dir, "bundle.png"))


if __name__ == "__main__":
    unittest.main()
