"""The platform family of built-ins through the real runner: games built by
gamepack call the digest, Base64, URL, OS, GUI, release-mode and launching
built-ins and print the results, which are checked against python3's
hashlib and base64, md5sum and sha1sum, a stub xdg-open, the kernel's
version and the GUI mapping worked out here from the window's size."""
import base64
import hashlib
import math
import os
import random
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
import test_runner_e2e as e2e  # noqa: E402
import platform_games as g  # noqa: E402

BUILTINS = os.environ.get("BUILTINS", os.path.join(e2e.BUILT, "builtins"))


class PlatformCase(e2e.RunnerCase):
    def save_area(self, project):
        path = os.path.join(self.dir, "data", project)
        os.makedirs(path, exist_ok=True)
        return path

    def play(self, project, source, *extra, env=None):
        game = g.build(e2e.GAMEPACK, self.game_dir, project, source)
        log = os.path.join(self.dir, project + ".log")
        saved = dict(os.environ)
        os.environ.update(env or {})
        try:
            code, out, err = self.run_runner("-game", game, "-debugoutput", log, *extra)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + out + err)
        self.stdout = out
        return text + out + err


def utf16_low_units(text):
    """One little-endian 16-bit unit per code point: its low 16 bits."""
    return b"".join((ord(c) & 0xFFFF).to_bytes(2, "little") for c in text)


TEXTS = ["", "abc", "h\u00e9llo w\u00f6rld", "\u65e5\u672c\u8a9e", "astral \U0001F600 \U0001D11E end", "x" * 3000]


class PlatformDigests(PlatformCase):
    def test_text_digests_match_hashlib(self):
        lines = []
        for i, t in enumerate(TEXTS):
            for name in ("md5_string_utf8", "md5_string_unicode", "sha1_string_utf8", "sha1_string_unicode"):
                lines += g.show("%s %d" % (name, i), name, t)
        got = g.results(self.play("plat_digests", g.start_up_game("plat_digests", lines)))
        for i, t in enumerate(TEXTS):
            with self.subTest(text=t[:20]):
                utf8, units = t.encode("utf-8"), utf16_low_units(t)
                self.assertEqual(got["md5_string_utf8 %d" % i], hashlib.md5(utf8).hexdigest())
                self.assertEqual(got["sha1_string_utf8 %d" % i], hashlib.sha1(utf8).hexdigest())
                self.assertEqual(got["md5_string_unicode %d" % i], hashlib.md5(units).hexdigest())
                self.assertEqual(got["sha1_string_unicode %d" % i], hashlib.sha1(units).hexdigest())
        # The unicode form of abc hashes the six bytes 61 00 62 00 63 00.
        self.assertEqual(got["md5_string_unicode 1"], hashlib.md5(b"a\0b\0c\0").hexdigest())

    def test_base64_round_trips_and_decoding_ends_at_a_nul(self):
        lines = []
        for i, t in enumerate(TEXTS):
            lines += g.show("enc %d" % i, "base64_encode", t)
            lines += g.show("dec %d" % i, "base64_decode", base64.b64encode(t.encode("utf-8")).decode())
        lines += g.show("nul", "base64_decode", base64.b64encode(b"ab\0cd").decode())
        lines += g.show("bad", "base64_decode", "YWJj!!!!")
        got = g.results(self.play("plat_base64", g.start_up_game("plat_base64", lines)))
        for i, t in enumerate(TEXTS):
            with self.subTest(text=t[:20]):
                self.assertEqual(got["enc %d" % i], base64.b64encode(t.encode("utf-8")).decode())
                self.assertEqual(got["dec %d" % i], t)
        self.assertEqual(got["nul"], "ab")
        self.assertEqual(got["bad"], "abc")

    def test_file_digests_match_md5sum_and_prefer_the_save_area(self):
        project = "plat_files"
        rng = random.Random(98)
        plain = bytes(rng.getrandbits(8) for _ in range(70000))
        with open(os.path.join(self.game_dir, "plain.bin"), "wb") as out:
            out.write(plain)
        with open(os.path.join(self.game_dir, "shadow.bin"), "wb") as out:
            out.write(b"game folder copy")
        with open(os.path.join(self.save_area(project), "shadow.bin"), "wb") as out:
            out.write(b"save area copy\n" * 300)
        lines = []
        for name in ("plain.bin", "shadow.bin", "missing.bin", "../../outside.bin"):
            lines += g.show("md5 " + name, "md5_file", name)
            lines += g.show("sha1 " + name, "sha1_file", name)
        with open(os.path.join(self.dir, "outside.bin"), "wb") as out:
            out.write(b"outside the sandbox")
        got = g.results(self.play(project, g.start_up_game(project, lines)))

        def tool(cmd, path):
            try:
                done = subprocess.run([cmd, path], capture_output=True, text=True, check=True)
            except FileNotFoundError:
                self.fail("%s is missing: install the Debian package coreutils" % cmd)
            return done.stdout.split()[0]

        for name, path in (("plain.bin", os.path.join(self.game_dir, "plain.bin")),
                           ("shadow.bin", os.path.join(self.save_area(project), "shadow.bin"))):
            self.assertEqual(got["md5 " + name], tool("md5sum", path), name)
            self.assertEqual(got["sha1 " + name], tool("sha1sum", path), name)
        for name in ("missing.bin", "../../outside.bin"):
            self.assertEqual(got["md5 " + name], "", name)
            self.assertEqual(got["sha1 " + name], "", name)


class PlatformQueries(PlatformCase):
    def test_variables_and_fixed_answers(self):
        lines = []
        for v in ("os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"):
            lines += g.show_value(v, g.value(g.builtin(v)))
        for name in ("window_get_width", "window_get_height", "Quob_GetDevice", "Quob_GetPlatform",
                     "code_is_compiled", "extension_stubfunc_real", "extension_stubfunc_string",
                     "qbg_player_restarted", "device_get_tilt_x", "Quob_IsKeypadOpen"):
            lines += g.show(name, name)
        lines += g.show("url_get_domain", "url_get_domain", "ignored")
        lines += g.show("config", "os_get_config")
        lines += g.show("config twin", "Quob_GetConfig")
        lines += g.call("os_get_info") + ["pop.v.v global.info"]
        lines += g.show("udid", "ds_map_find_value", g.Raw("push.v global.info"), "udid")
        lines += g.show("adapter", "ds_map_exists", g.Raw("push.v global.info"), "video_adapter_description")
        src = g.start_up_game("plat_vars", lines).replace('display_name', 'config "Release Build"\ndisplay_name')
        got = g.results(self.play("plat_vars", src))
        release = os.uname().release.split(".")
        want = {
            "os_type": "0", "os_device": "-1", "os_browser": "-1",
            "os_version": str(int(release[0]) * 65536 + int(release[1].split("-")[0])),
            "browser_width": got["window_get_width"], "browser_height": got["window_get_height"],
            "Quob_GetDevice": "-1", "Quob_GetPlatform": "0", "code_is_compiled": "0",
            "extension_stubfunc_real": "0", "extension_stubfunc_string": "", "qbg_player_restarted": "0",
            "device_get_tilt_x": "0", "Quob_IsKeypadOpen": "0", "url_get_domain": "localhost",
            "config": "Release Build", "config twin": "Release Build",
        }
        # Without a machine identifier the map has no "udid" (not compared).
        if os.path.exists("/etc/machine-id"):
            with open("/etc/machine-id") as ids:
                want["udid"] = ids.readline().strip()
        want["adapter"] = "1"
        for k, v in want.items():
            self.assertEqual(got.get(k), v, k)

    def test_timer_follows_the_monotonic_clock(self):
        # Two readings 0.3 s apart (busy-waited on the game's own timer):
        # their difference matches python's clock around the whole run
        # within what the run itself took.
        lines = g.show("t0", "get_timer") + [
            "loop:", "call.i get_timer 0", "push.v global.shown", "sub.v.v", "push.d 300000.0", "set.d.v lt",
            "bt loop"] + g.show("t1", "Quob_GetTimer")
        before = time.monotonic()
        got = g.results(self.play("plat_timer", g.start_up_game("plat_timer", lines)))
        elapsed_us = (time.monotonic() - before) * 1e6
        t0, t1 = float(got["t0"]), float(got["t1"])
        self.assertGreaterEqual(t0, 0)
        self.assertGreaterEqual(t1 - t0, 300000)
        self.assertLess(t1, elapsed_us)

    def test_gui_size_takes_its_numbers_as_integers(self):
        inf = g.Raw("push.d 1e308", "push.d 1e308", "mul.d.d", "conv.d.v")
        nan = g.Raw("push.d 1e308", "push.d 1e308", "mul.d.d", "push.d 1e308", "push.d 1e308", "mul.d.d",
                    "sub.d.d", "conv.d.v")
        cases = [("plain", 320.7, 240.2, "320", "240"), ("infinite", inf, 200, "0", "200"),
                 ("nan", nan, 100, "0", "100"), ("wrapped", 4294967296 + 7, 1e20, "7", "0")]
        lines = []
        for label, w, h, _, _ in cases:
            lines += g.do("display_set_gui_size", w, h)
            lines += g.show(label + " w", "display_get_gui_width") + g.show(label + " h", "display_get_gui_height")
        got = g.results(self.play("plat_guisize", g.start_up_game("plat_guisize", lines)))
        for label, _, _, w, h in cases:
            self.assertEqual((got[label + " w"], got[label + " h"]), (w, h), label)


class PlatformLocale(PlatformCase):
    def test_language_and_region_follow_lang(self):
        lines = g.show("language", "os_get_language") + g.show("region", "os_get_region")
        src = g.start_up_game("plat_lang", lines)
        cases = [("da_DK.UTF-8", "da", "DK"), ("xx_YY.UTF-8", "--", "YY")]
        for lang, language, region in cases:
            with self.subTest(lang=lang):
                got = g.results(self.play("plat_lang", src, env={"LANG": lang, "LC_ALL": "", "LC_MESSAGES": ""}))
                self.assertEqual((got["language"], got["region"]), (language, region))

    def test_release_mode_swaps_the_grid_handlers(self):
        # The checked ds_grid_get reports a read outside the grid; the
        # release handler does not; switching back reports again.
        lines = ["push.d 2", "conv.d.v", "push.d 2", "conv.d.v", "call.i ds_grid_create 2", "pop.v.v global.grid"]
        for label, mode in (("checked", None), ("release", 1), ("back", 0)):
            if mode is not None:
                lines += g.do("bvl_release_mode", mode)
            lines += g.do("show_debug_message", "@" + label)
            lines += g.do("ds_grid_get", g.Raw("push.v global.grid"), 5, 5)
        self.play("plat_release", g.start_up_game("plat_release", lines))
        # The report goes to the second console, standard output.
        text = self.stdout
        part = {k: text.split("@" + k)[1].split("@")[0] for k in ("checked", "release")}
        part["back"] = text.split("@back")[1]
        report = "index out of bounds reading [5,5]"
        self.assertIn(report, part["checked"], text)
        self.assertNotIn(report, part["release"], text)
        self.assertIn(report, part["back"], text)
    def test_virtual_key_rows_refuse_handles_outside_the_table(self):
        cases = [("add", "virtual_key_add", (10, 20, 30, 40, 65)), ("show 0", "virtual_key_show", (0,)),
                 ("hide 129", "Quob_HideVirtualKey", (129,)), ("show 1", "Quob_ShowVirtualKey", (1,)),
                 ("delete 1", "virtual_key_delete", (1,))]
        lines = []
        for label, name, args in cases:
            lines += g.do("show_debug_message", "<" + label) + g.show(label, name, *args)
        text = self.play("plat_vkeys", g.start_up_game("plat_vkeys", lines))
        self.assertEqual(g.results(text)["add"], "1")
        for label, _, _ in cases:
            between = text.split("<" + label + "\n")[1].split("@" + label + "=")[0]
            refused = label in ("show 0", "hide 129")
            self.assertEqual("Illegal virtual key handle" in between, refused, label + ":" + between)


class PlatformUrls(PlatformCase):
    def stub(self):
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        self.record = os.path.join(self.dir, "xdg-open.log")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as stub:
            stub.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.record)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        return bin_dir

    def opened(self, count):
        # The browser is started without waiting for it.
        deadline = time.monotonic() + 10
        got = []
        while time.monotonic() < deadline:
            got = e2e.read(self.record).splitlines() if os.path.exists(self.record) else []
            if len(got) >= count:
                break
            time.sleep(0.05)
        return got

    def test_url_open_rules(self):
        project = "plat_urls"
        save = self.save_area(project)
        with open(os.path.join(save, "note.txt"), "w") as out:
            out.write("note")
        with open(os.path.join(self.game_dir, "readme.txt"), "w") as out:
            out.write("readme")
        cases = [
            ("upper file", "url_open", ("FILE:/x",), "0", "file URI protocol not support."),
            ("missing", "url_open", ("nothing.txt",), "0", "Protocol missing from URL."),
            ("count", "url_open", ("http://a.example/", "x"), "0", "Illegal argument count"),
            ("type", "url_open", (5,), "0", "Illegal argument type"),
            ("save file", "url_open", ("note.txt",), "1", None),
            ("game file", "url_open_ext", ("readme.txt", "_blank"), "1", None),
            ("http", "url_open_full", ("http://a.example/p?q=1", "_blank", ""), "1", None),
            ("mailto", "Quob_OpenURL", ("mailto:someone@a.example",), "1", None),
        ]
        bin_dir = self.stub()
        text = self.play(project, g.start_up_game(project, g.labelled_calls(cases)),
                         env={"PATH": bin_dir + os.pathsep + os.environ["PATH"]})
        got = g.results(text)
        for label, _, _, result, error in cases:
            with self.subTest(label):
                self.assertEqual(got[label], result)
                between = g.printed_by(text, label)
                if error is None:
                    self.assertNotIn("ERROR", between)
                else:
                    self.assertIn(error, between)
        self.assertEqual(sorted(self.opened(4)), sorted([
            "file:" + os.path.join(save, "note.txt"), "file:" + os.path.join(self.game_dir, "readme.txt"),
            "http://a.example/p?q=1", "mailto:someone@a.example"]))


class PlatformLaunch(PlatformCase):
    def test_qbg_player_run_launches_the_other_game_and_comes_back(self):
        other = g.frame_game("plat_other", {
            1: g.show("B restarted", "qbg_player_restarted") +
            g.do("file_text_close", g.Raw(*g.call("file_text_open_write", "mark.txt"))),
        }, last=2)
        g.build(e2e.GAMEPACK, self.game_dir, "plat_other", other, name="other")
        first = g.frame_game("plat_first", {
            1: g.show("A restarted", "qbg_player_restarted") + g.show("A args", "qbg_player_launch_args"),
            # Only the first run launches: back from the other game it ends.
            2: g.call("qbg_player_restarted") + ["conv.v.b", "bt skip"] +
            g.do("qbg_player_run", "other.win", "other save", 0, 0) + ["skip:"],
        }, last=3)
        self.play("plat_first", first, "zeridede://hello/")
        text = self.stdout
        other_path = os.path.join(self.game_dir, "other.win")
        first_path = os.path.join(self.game_dir, "plat_first.win")
        self.assertInOrder(text, ["@A restarted=0\n", "@A args=hello\n", "Launching game from qbg_player_run..\n",
                                  '-game "%s" -exit "%s"\n' % (other_path, first_path), "@B restarted=1\n",
                                  "@A restarted=1\n"])
        self.assertEqual(text.count("Launching game from qbg_player_run"), 1, text)
        # The launched game saved in the folder it was given.
        self.assertTrue(os.path.exists(os.path.join(self.dir, "data", "plat_first", "other save", "mark.txt")),
                        text)

    def test_a_refused_game_file_launches_nothing(self):
        lines = {1: g.do("qbg_player_run", "/etc/passwd", "s", 0, 0) +
                 g.do("qbg_player_run", "other.win", "../../../escape", 0, 0)}
        text = self.play("plat_refused", g.frame_game("plat_refused", lines, last=3))
        self.assertNotIn("Launching game from qbg_player_run", text)
        self.assertIn("qbg_player_run: not launching /etc/passwd", text)
        self.assertIn("qbg_player_run: not launching ../../../escape", text)
        # No second pass of the runner started.
        self.assertEqual(self.stdout.count("Create Error Form"), 1, text)


def gui_matrix(window, rect, gui):
    """The window-to-GUI matrix's scale and translation terms (m[0], m[5],
    m[12], m[13]) for a window size, the application surface's rectangle
    and the GUI settings: {"size": (w, h)} or {"maximise": (xs, ys, xo, yo)},
    None for an offset not given."""
    w, h = window
    if "maximise" in gui:
        xs, ys, xoff, yoff = gui["maximise"]
        xo = -math.floor(w / 2) + (xoff or 0)
        yo = -math.floor(h / 2) + (yoff or 0)
    else:
        gw, gh = gui["size"]
        rw, rh = rect[2] - rect[0], rect[3] - rect[1]
        xs, ys = rw / gw, rh / gh
        xo, yo = -math.floor(rw / 2), -math.floor(rh / 2)
    return 1 / xs, 1 / ys, -(w / 2 + xo) / xs, -(h / 2 + yo) / ys


def to_gui(matrix, x, y):
    m0, m5, m12, m13 = matrix
    return math.floor(x * m0 + m12), math.floor(y * m5 + m13)


class PlatformWindow(e2e.XvfbCase):
    """A real window under Xvfb: the pointer moved by window_mouse_set, its
    GUI position under three GUI settings, and the pause after xdotool
    gives the focus to another program's window."""

    def game(self):
        pos = g.Raw("push.v global.pos")
        mouse = []
        for label, device in (("x0", 0), ("x10", 10)):
            mouse += g.show("gx " + label, "device_mouse_x_to_gui", device)
            mouse += g.show("gy " + label, "device_mouse_y_to_gui", device)
        frames = {
            1: g.do("window_mouse_set", 101, 61),
            8: (g.show("raw x", "device_mouse_raw_x", 0) + g.show("raw y", "Quob_MouseYRaw", 0) +
                g.show("raw x10", "device_mouse_raw_x", 10) + g.show("w", "window_get_width") +
                g.show("h", "window_get_height") + g.do("display_set_gui_size", 320, 200) +
                g.call("application_get_position") + ["pop.v.v global.pos"] +
                [l for i in range(4) for l in g.show("pos %d" % i, "array_get", pos, i)] +
                g.show("size gw", "display_get_gui_width") + g.show("size gh", "display_get_gui_height") +
                [l.replace("@gx", "@size gx").replace("@gy", "@size gy") for l in mouse]),
            9: (g.do("display_set_gui_maximise") + g.show("max gw", "display_get_gui_width") +
                g.show("max gh", "display_get_gui_height") +
                [l.replace("@gx", "@max gx").replace("@gy", "@max gy") for l in mouse]),
            10: (g.do("display_set_gui_maximise", 2, 4, 10, 20) +
                 [l.replace("@gx", "@four gx").replace("@gy", "@four gy") for l in mouse]),
        }
        every = g.show_each_frame("paused ", g.call("os_is_paused"))
        return g.frame_game("plat_window", frames, last=900, every=every)

    def test_gui_mapping_and_pause_on_a_real_window(self):
        game = g.build(e2e.GAMEPACK, self.game_dir, "plat_window", self.game())
        log = os.path.join(self.dir, "w.log")
        runner = subprocess.Popen([e2e.RUNNER, "-game", game, "-debugoutput", log], cwd=self.dir,
                                  env=self.x_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        other = None

        def printed():
            return e2e.read(log) if os.path.exists(log) else ""

        def wait_for(test, what):
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if test(printed()):
                    return
                if runner.poll() is not None:
                    self.fail("the runner exited early: " + runner.stderr.read().decode(errors="replace"))
                time.sleep(0.02)
            self.fail("no " + what + " in:\n" + printed())

        try:
            found = self.x("xdotool", "search", "--sync", "--name", "plat_window")
            self.assertEqual(found.returncode, 0, found.stderr)
            window = found.stdout.split()[0]
            self.x("xdotool", "windowfocus", "--sync", window)
            wait_for(lambda t: "@four gy x10=" in t, "GUI results")
            # Another program's window takes the focus.
            try:
                other = subprocess.Popen(["xmessage", "-title", "focus_taker", "taker"],
                                         env=dict(os.environ, DISPLAY=self.display))
            except FileNotFoundError:
                self.fail("xmessage is missing: install the Debian package x11-utils")
            taker = self.x("xdotool", "search", "--sync", "--name", "focus_taker")
            self.assertEqual(taker.returncode, 0, taker.stderr)
            self.x("xdotool", "windowfocus", "--sync", taker.stdout.split()[0])
            wait_for(lambda t: re.search(r"^@paused \d+=1\n(.*\n)*@paused \d+=0$", t, re.M), "pause")
            closed = self.x(sys.executable, os.path.join(os.path.dirname(os.path.abspath(e2e.__file__)),
                                                         "x_close.py"), window)
            self.assertEqual(closed.returncode, 0, closed.stderr)
            _, err = runner.communicate(timeout=60)
        finally:
            if other is not None:
                other.kill()
                other.wait()
            if runner.poll() is None:
                runner.kill()
                runner.wait()
        err = err.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertEqual(runner.returncode, 0, err)
        text = printed()
        got = g.results(text)

        self.assertEqual((got["raw x"], got["raw y"], got["raw x10"]), ("101", "61", "0"))
        window_size = (int(got["w"]), int(got["h"]))
        rect = [int(float(got["pos %d" % i])) for i in range(4)]
        self.assertEqual((got["size gw"], got["size gh"]), ("320", "200"))
        self.assertEqual((got["max gw"], got["max gh"]), tuple(str(v) for v in window_size))
        for label, gui in (("size", {"size": (320, 200)}), ("max", {"maximise": (1.0, 1.0, None, None)}),
                           ("four", {"maximise": (2.0, 4.0, 10.0, 20.0)})):
            with self.subTest(label):
                want = to_gui(gui_matrix(window_size, rect, gui), 101, 61)
                self.assertEqual((int(got[label + " gx x0"]), int(got[label + " gy x0"])), want)
                # Device 10 leaves the result as it was: the preset 0.
                self.assertEqual((got[label + " gx x10"], got[label + " gy x10"]), ("0", "0"))
        # Paused in exactly one frame: the first after the focus went.
        paused = [(int(f), v) for f, v in re.findall(r"^@paused (\d+)=(\d)$", text, re.M)]
        ones = [f for f, v in paused if v == "1"]
        self.assertEqual(len(ones), 1, paused)
        self.assertIn("Pause event has been registered for this frame\n", text)
        self.assertInOrder(text, ["@paused %d=1\n" % ones[0], "Pause event has been unregistered\n",
                                  "@paused %d=0\n" % (ones[0] + 1)])


# name, registered argument count, in the registrar's order: the family's
# rows other than the absent services'.
FAMILY = [
    ("Quob_AddVirtualKey", 5), ("virtual_key_add", 5), ("Quob_DeleteVirtualKey", 1), ("virtual_key_delete", 1),
    ("Quob_ShowVirtualKey", 1), ("virtual_key_show", 1), ("Quob_HideVirtualKey", 1), ("virtual_key_hide", 1),
    ("Quob_OpenURL", 1), ("url_open", 1), ("Quob_OpenURL_ext", 2), ("url_open_ext", 2),
    ("Quob_OpenURL_full", 3), ("url_open_full", 3), ("url_get_domain", 1),
    ("Quob_GetTimer", 0), ("get_timer", 0), ("Quob_GetPlatform", 0), ("Quob_GetSessionKey", 0),
    ("code_is_compiled", 0), ("os_check_permission", 1), ("os_request_permission", 1), ("Quob_GetCPUDetails", 0),
    ("Quob_GetDevice", 0), ("Quob_GetConfig", 0), ("os_get_config", 0), ("os_get_info", 0),
    ("os_get_language", 0), ("os_get_region", 0), ("os_is_network_connected", 0), ("os_is_paused", 0),
    ("Quob_OSPauseEvent", 0), ("window_has_focus", 0), ("os_powersave_enable", 1), ("os_lock_orientation", 1),
    ("display_get_dpi_x", 0), ("display_get_dpi_y", 0), ("display_get_gui_width", 0),
    ("display_get_gui_height", 0), ("display_set_gui_size", 2), ("display_set_gui_maximise", 2),
    ("device_mouse_x_to_gui", 1), ("device_mouse_y_to_gui", 1), ("device_mouse_raw_x", 1),
    ("device_mouse_raw_y", 1), ("Quob_MouseXRaw", 1), ("Quob_MouseYRaw", 1),
    ("device_get_tilt_x", 0), ("device_get_tilt_y", 0), ("device_get_tilt_z", 0), ("Quob_GetTiltX", 0),
    ("Quob_GetTiltY", 0), ("Quob_GetTiltZ", 0), ("device_is_keypad_open", 0), ("Quob_IsKeypadOpen", 0),
    ("Quob_MouseCheckButton", 2), ("Quob_MouseCheckButtonPressed", 2), ("Quob_MouseCheckButtonReleased", 2),
    ("Quob_MouseX", 1), ("Quob_MouseY", 1), ("device_mouse_check_button", 2),
    ("device_mouse_check_button_pressed", 2), ("device_mouse_check_button_released", 2),
    ("device_mouse_x", 1), ("device_mouse_y", 1),
    ("md5_string_utf8", 1), ("md5_string_unicode", 1), ("md5_file", 1), ("sha1_string_utf8", 1),
    ("sha1_string_unicode", 1), ("sha1_file", 1), ("base64_encode", 1), ("base64_decode", 1),
    ("application_surface_enable", 1), ("application_surface_is_enabled", 0),
    ("application_surface_draw_enable", 1), ("application_get_position", 0), ("bvl_release_mode", 1),
    ("qbg_player_run", 4), ("qbg_player_restarted", 0), ("qbg_player_launch_args", 0),
    ("extension_stubfunc_real", 0), ("extension_stubfunc_string", 0),
    ("clickable_add", 6), ("clickable_add_ext", 8), ("clickable_change", 4), ("clickable_change_ext", 5),
    ("clickable_delete", 1), ("clickable_exists", 1), ("clickable_set_style", 2),
]


def check_family(case, family):
    """Checks that every (name, registered count) of `family` is in the
    runner's built-in table once, with its count (-1: any), in the family's
    order; gives the table's names in order."""
    try:
        listed = subprocess.run([BUILTINS], capture_output=True, text=True, check=True).stdout.splitlines()
    except FileNotFoundError:
        case.fail("the builtins tool is missing: build its target (%s)" % BUILTINS)
    rows = [line.split()[:2] for line in listed]
    names = [r[0] for r in rows]
    for name, count in family:
        with case.subTest(name):
            case.assertEqual(names.count(name), 1, "rows named " + name)
            case.assertEqual(rows[names.index(name)][1], str(count) if count >= 0 else "any")
    members = {name for name, _ in family}
    case.assertEqual([n for n in names if n in members], [n for n, _ in family])
    return names


class PlatformRegistry(unittest.TestCase):
    def test_every_name_once_with_its_count_in_order(self):
        names = check_family(self, FAMILY)
        # The family sits between the layer-less families and the script-object
        # runtime's rows, which the registrar adds last.
        self.assertLess(names.index("clickable_set_style"), names.index("@@typeof@@"))
        self.assertLess(names.index("@@typeof@@"), names.index("win8_livetile_tile_notification"))


if __name__ == "__main__":
    unittest.main()
