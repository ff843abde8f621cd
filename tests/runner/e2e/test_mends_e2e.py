"""Games that push the runner where it used to go wrong: files written
outside the save area, sizes that ran the process out of memory, a run-time
error exit that skipped the shutdown, options.ini read but never applied, a
carried persistent instance losing its place, the game-start hooks and the
splash. Each game is built by gamepack from tests/games and played by the
real runner binary."""
import os
import shutil
import subprocess
import time
import unittest

import fixtures as f
import test_runner_e2e as e2e


def listing(top):
    """Every folder and file under `top`, as paths relative to it."""
    found = set()
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), top))
    return found


class Mends(e2e.RunnerCase):
    build = e2e.Gamepack.build
    run_built = e2e.Gamepack.run_built

    def test_writes_and_sizes_stay_inside_their_limits(self):
        # The runner runs two folders below the test folder, so a name
        # climbing two levels out of the save area would land beside it.
        cwd = os.path.join(self.dir, "a", "b")
        os.makedirs(cwd)
        absolute = os.path.join(self.dir, "absolute", "deep", "abs.ini")
        os.environ["MENDS_ABSOLUTE_INI"] = absolute
        self.addCleanup(os.environ.pop, "MENDS_ABSOLUTE_INI", None)
        path = self.build("runner_limits.gsrc")
        log = os.path.join(self.dir, "g.log")
        before = listing(self.dir)
        code, out, err = self.run_runner("-game", path, "-debugoutput", log, cwd=cwd)
        text = e2e.read(log)
        self.assertEqual(code, 0, text + err)
        save = os.path.join("data", "runner_limits")
        new = {p for p in listing(self.dir) - before if p != "g.log"}
        outside = {p for p in new if p != "data" and not (p + "/").startswith(save + "/") and p != save}
        self.assertEqual(outside, set(), "made outside the save area")
        self.assertIn(os.path.join(save, "inside", "kept.ini"), new)
        with open(os.path.join(self.dir, save, "bin.dat"), "rb") as data:
            self.assertEqual(data.read(), b"\x07", "the refused seek left the position at 0")
        self.assertInOrder(text, [
            "ini done\n",
            "ds_list_set: position 1000000000 is past the largest list size (16777216 entries)",
            "0\n",                      # the list did not grow
            "3\n",                      # a position inside the limit still grows it
            "Invalid grid size [100000,100000]",
            "buffer_create: Illegal size", "-1\n",
            "buffer_resize: Illegal size", "16\n",
            "file_bin_seek: position 1099511627776 is past the largest binary file (268435456 bytes)",
            "1\n",                      # the byte went to position 0
            "-1\n",                     # event_data outside a described event
            "end\n"])

    def test_run_time_error_exit_runs_the_shutdown(self):
        # The sanitizer build reports every block still held at exit: the
        # world, the data structures and the buffer must be freed first.
        code, log, err, _ = self.run_built("runner_error_exit.gsrc")
        self.assertNotEqual(code, 0, log + err)
        self.assertIn("before the error\n", log)
        self.assertIn("Cannot operate on string type", log + err)
        self.assertNotIn("after the error", log)
        self.assertNotIn("LeakSanitizer", err)

    def test_options_ini_is_applied_and_dropped_by_the_next_game(self):
        # The debug address of options.ini is read (its console line), and
        # the game the -exit switch runs next, in a folder without one,
        # starts without it.
        with open(os.path.join(self.game_dir, "options.ini"), "w") as ini:
            ini.write("[DEFAULT]\ndebugIP=10.1.2.3:6510\n")
        first = self.write_game(f.minimal_game().build(), "first.win")
        other = os.path.join(self.dir, "other")
        os.mkdir(other)
        back = os.path.join(other, "back.win")
        with open(back, "wb") as data:
            data.write(f.minimal_game().build())
        log = os.path.join(self.dir, "o.log")
        code, out, err = self.run_runner("-game", first, "-exit", back, "-debugoutput", log)
        text = e2e.read(log) + out
        self.assertEqual(code, 0, text + err)
        self.assertInOrder(text, ["Game file: %s\n" % first, "debugIP=10.1.2.3 Port=6510\n",
                                  "Game file: %s\n" % back])
        back_pass = text.split("Game file: %s\n" % back, 1)[1].split("QBG Game launching", 1)[0]
        self.assertIn("Entering main loop.", back_pass)
        self.assertNotIn("debugIP=", back_pass)

    def test_carried_instance_keeps_its_place_in_the_revisited_room(self):
        code, log, err, _ = self.run_built("rooms_carried_order.gsrc")
        self.assertEqual(code, 0, log + err)
        starts = [line for line in log.splitlines() if line in ("P room start", "Q room start", "away")]
        self.assertEqual(starts, ["P room start", "Q room start", "away", "P room start", "Q room start"], log)

    def test_async_event_code_keeps_the_map_it_made_in_place_of_async_load(self):
        library = os.environ.get("TEST_LIBRARY")
        self.assertTrue(library and os.path.exists(library), "TEST_LIBRARY names the test library")
        shutil.copy(library, os.path.join(self.game_dir, "testlib.so"))
        code, log, err, _ = self.run_built("runner_async_map.gsrc")
        self.assertEqual(code, 0, log + err)
        # The library posted map 0; the event saw it ({"id": 5}), destroyed it
        # and made map 0 again, which outlived the event; async_load is -1
        # again.
        self.assertInOrder(log, ["Script_Prepare() \n", "0\n", "Entering main loop.", "5\n", "0\n", "1\n",
                                 "1\n", "-1\n"])

    def test_buffers_read_and_write_surfaces(self):
        code, log, err, _ = self.run_built("runner_buffer_surface.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertNotIn("surface does not exist", log)
        # The last pixel's bytes round trip; surface_getpixel gives c_red.
        self.assertInOrder(log, ["Script_Prepare() \n", "%d\n" % 0xFF0000FF, "255\n", "end\n"])

    def test_visible_rects_of_the_displays(self):
        # The offscreen video driver has one display at 0, 0.
        code, log, err, _ = self.run_built("runner_visible_rects.gsrc")
        self.assertEqual(code, 0, log + err)
        lines = log.splitlines()
        start = lines.index("Script_Prepare() ") + 1
        numbers = [float(v) for v in lines[start:start + 17]]
        self.assertEqual(numbers[0], 8, log)
        inside, outside = numbers[1:9], numbers[9:17]
        self.assertEqual(inside[:4], [10, 20, 30, 40])
        self.assertEqual(inside[4:6], [0, 0])
        self.assertGreater(inside[6], 30)
        self.assertGreater(inside[7], 40)
        self.assertEqual(outside, [0, 0, 0, 0] + inside[4:])

    def test_game_start_prints_the_memory_total(self):
        code, log, err, _ = self.run_built("rooms_carried_order.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, ["Total memory used = ", "P room start\n"])


class Splash(e2e.RunnerCase):
    """The start-up splash: the runner's own picture for header flag
    0x10000, else the game folder's splash.png, each shown for five presents
    half a second apart; nothing without either, nothing with -headless, and
    a splash.png that does not decode is passed over. The test watches the
    debug log grow: the splash lies between its "Splash!" and "Start Frame"
    lines, so the run's start-up time does not count."""

    def splash_seconds(self, data, *extra):
        path = self.write_game(data)
        log = os.path.join(self.dir, "splash.log")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.dir, "data"), TMPDIR=self.dir,
                   SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy",
                   ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0:exitcode=%d" % e2e.SANITIZER_EXIT,
                   UBSAN_OPTIONS="halt_on_error=1:exitcode=%d" % e2e.SANITIZER_EXIT)
        runner = subprocess.Popen([e2e.RUNNER, "-game", path, "-debugoutput", log, *extra], cwd=self.dir, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: runner.poll() is None and (runner.kill(), runner.wait()))
        seen = {}
        while runner.poll() is None and len(seen) < 2:
            text = e2e.read(log) if os.path.exists(log) else ""
            for line in ("Splash!\n", "Start Frame\n"):
                if line in text and line not in seen:
                    seen[line] = time.monotonic()
            time.sleep(0.01)
        err = runner.communicate(timeout=120)[1].decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertEqual(runner.returncode, 0, err)
        self.assertEqual(len(seen), 2, e2e.read(log))
        return seen["Start Frame\n"] - seen["Splash!\n"]

    def test_splash_sources_and_their_absence(self):
        own = f.minimal_game(width=320, height=240, flags=0x10000).build()
        plain = f.minimal_game(width=320, height=240).build()
        times = {"none": self.splash_seconds(plain), "own": self.splash_seconds(own),
                 "headless": self.splash_seconds(own, "-headless")}
        png = os.path.join(self.game_dir, "splash.png")
        subprocess.run(["convert", "-size", "64x32", "xc:#ff0000", png], check=True)
        times["splash.png"] = self.splash_seconds(plain)
        with open(png, "wb") as broken:
            broken.write(b"\x89PNG\r\n\x1a\n not a picture")
        times["undecodable"] = self.splash_seconds(plain)
        for shown in ("own", "splash.png"):
            with self.subTest(shown):
                self.assertGreaterEqual(times[shown], 2.0, times)
        for skipped in ("none", "headless", "undecodable"):
            with self.subTest(skipped):
                self.assertLess(times[skipped], 1.0, times)


if __name__ == "__main__":
    unittest.main()
