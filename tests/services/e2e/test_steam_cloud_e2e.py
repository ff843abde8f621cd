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


if __name__ == "__main__":
    unittest.main()
