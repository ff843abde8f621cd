"""The display reset on a real X server: a window grown by the game is
photographed (the screen target must follow the new size), centred by the
reset, and left where the user put it once xdotool moved it; the game's
client-size limits reach the window manager's size hints."""
import os
import subprocess
import time
import unittest

import test_drawing_e2e as drawing
import test_runner_e2e as e2e


class Display(e2e.XvfbCase):
    def wait_for(self, log, text, count, runner, err):
        """Waits until `text` stands `count` times in the debug log."""
        for _ in range(600):
            if os.path.exists(log) and e2e.read(log).count(text) >= count:
                return
            if runner.poll() is not None:
                break
            time.sleep(0.1)
        found = e2e.read(log) if os.path.exists(log) else ""
        self.fail("%r not seen %d times\n%s%s" % (text, count, found, err()))

    def geometry(self, window):
        """(x, y, width, height) of the window's client area, from xwininfo."""
        info = self.x("xwininfo", "-id", window).stdout
        field = {}
        for row in info.splitlines():
            key, _, value = row.strip().partition(":")
            field[key] = value.strip()
        return (int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"]), int(field["Width"]),
                int(field["Height"]))

    def test_resize_rebuilds_the_screen_centres_and_respects_a_user_move(self):
        game = os.path.join(self.game_dir, "display_resize.win")
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "display_resize.gsrc"), "-o", game],
                       check=True, capture_output=True)
        log = os.path.join(self.dir, "debug.log")
        area = os.path.join(self.dir, "data", "display_resize")
        os.makedirs(area)
        stderr = os.path.join(self.dir, "stderr.txt")
        with open(stderr, "wb") as err_file:
            runner = subprocess.Popen([e2e.RUNNER, "-game", game, "-debugoutput", log], cwd=self.dir,
                                      env=self.x_env(), stdout=subprocess.DEVNULL, stderr=err_file)
        err = lambda: e2e.read(stderr)
        wait = lambda text, count: self.wait_for(log, text, count, runner, err)
        centred = lambda w, h: ((1024 - w) // 2, (768 - h) // 2, w, h)  # on Xvfb's 1024 x 768 screen
        try:
            found = self.x("xdotool", "search", "--sync", "--name", "Display Resize")
            self.assertEqual(found.returncode, 0, found.stderr)
            window = found.stdout.split()[0]
            wait("Entering main loop.", 1)
            time.sleep(1)  # the window shown and its first events pumped
            self.assertEqual(self.geometry(window), centred(160, 120))
            # The game's limits are the window's size hints.
            hints = self.x("xprop", "-id", window, "WM_NORMAL_HINTS").stdout
            self.assertIn("minimum size: 100 by 80", hints)
            self.assertIn("maximum size: 400 by 300", hints)
            # The user grows the window: after the countdown the display is
            # reset at the new size (the swap chain made again) and, as the
            # user sized it, it is not centred.
            self.x("xdotool", "windowsize", "--sync", window, "320", "240")
            wait("Resizing swap chain...", 1)
            open(os.path.join(area, "shoot"), "w").close()
            wait("grown", 1)
            self.assertEqual(self.geometry(window), centred(160, 120)[:2] + (320, 240))
            self.assertNotIn("Resizing window...", e2e.read(log))
            # Fullscreen and back (Alt+Return): the reset of each announces
            # its centring and the windowed one centres the window.
            self.x("xdotool", "key", "--window", window, "alt+Return")
            wait("Resizing fullscreen window...", 1)
            time.sleep(0.5)
            self.x("xdotool", "key", "--window", window, "alt+Return")
            wait("Resizing window...", 1)
            self.assertEqual(self.geometry(window), centred(320, 240))
            # Moved by the user, the window is not centred by the next reset
            # (fullscreen asked for again); that reset clears the mark, so
            # the one after it centres again.
            moved = self.x("xdotool", "windowmove", "--sync", window, "10", "20")
            self.assertEqual(moved.returncode, 0, moved.stderr)
            time.sleep(0.5)
            self.x("xdotool", "key", "--window", window, "alt+Return")
            time.sleep(1)
            self.x("xdotool", "key", "--window", window, "alt+Return")
            wait("Resizing window...", 2)
            self.assertEqual(e2e.read(log).count("Resizing fullscreen window..."), 1)
            self.assertEqual(self.geometry(window), centred(320, 240))
            open(os.path.join(area, "end"), "w").close()
            runner.wait(timeout=60)
        finally:
            if runner.poll() is None:
                runner.kill()
                runner.wait()
        self.assertNotIn("Sanitizer", err(), err())
        self.assertEqual(runner.returncode, 0, err())
        # The whole room stretched over the grown window, every room pixel
        # 2 x 2 (before the mend the screen target stayed 160 x 120: the
        # picture showed the room's top-left quarter magnified).
        room = ["-size", "160x120", "xc:#102040",
                *drawing.square("8x8", "#FF0000"), "-geometry", "+0+0", "-composite",
                *drawing.square("8x8", "#00FF00"), "-geometry", "+152+112", "-composite",
                *drawing.square("8x8", "#FF0000"), "-geometry", "+40+40", "-composite"]
        shot = drawing.read_png(os.path.join(area, "grown.png"))
        want = os.path.join(self.dir, "want.png")
        subprocess.run(["convert", *room, "-sample", "200%", "-depth", "8", "PNG32:" + want], check=True)
        drawing.Drawing.assertPicture(self, shot, drawing.read_png(want))


if __name__ == "__main__":
    unittest.main()
