"""The display and window built-ins on a real X server, against the X tools:
the display's size and depth against xdpyinfo, the screen mouse against
xdotool, the window's place and size against xwininfo, fullscreen on and
off (the window's own size, as Xvfb runs no window manager to grow the X
window); the timing method, the sleep margin, the visible rectangles, the draw
events switched off and on, a display mode the display cannot show, and
display_reset reaching the frame loop's reset, with a one-argument call
meeting the reader's error. The pictures saved (a surface part sticking out
of the surface, the window's top-left corner from -10, -10) are compared
with ImageMagick compositions."""
import os
import re
import shutil
import subprocess
import time
import unittest

import test_display_e2e as display
import test_drawing_e2e as drawing
import test_runner_e2e as e2e


class DisplayBuiltins(e2e.XvfbCase):
    def setUp(self):
        super().setUp()
        self.assertIsNotNone(shutil.which("xdpyinfo"), "xdpyinfo is missing: install the Debian package x11-utils")

    geometry = display.Display.geometry

    def settled(self, window, want):
        """The window's geometry once it is `want`, or as it stands after 5 s."""
        for _ in range(50):
            got = self.geometry(window)
            if got == want:
                break
            time.sleep(0.1)
        return got

    def root_mode(self):
        """(width, height, bits per pixel) of the screen, from xdpyinfo."""
        info = self.x("xdpyinfo").stdout
        width, height = map(int, re.search(r"dimensions:\s+(\d+)x(\d+) pixels", info).groups())
        depth = re.search(r"depth of root window:\s+(\d+) planes", info).group(1)
        bits = re.search(r"depth %s, bits_per_pixel (\d+)" % depth, info).group(1)
        return width, height, int(bits)

    def test_display_window_and_screen_capture(self):
        game = os.path.join(self.game_dir, "display_builtins.win")
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "display_builtins.gsrc"), "-o", game],
                       check=True, capture_output=True)
        log = os.path.join(self.dir, "debug.log")
        area = os.path.join(self.dir, "data", "display_builtins")
        os.makedirs(area)
        stderr = os.path.join(self.dir, "stderr.txt")
        with open(stderr, "wb") as err_file:
            runner = subprocess.Popen([e2e.RUNNER, "-game", game, "-noerrors", "-debugoutput", log], cwd=self.dir,
                                      env=self.x_env(), stdout=subprocess.DEVNULL, stderr=err_file)
        err = lambda: e2e.read(stderr)

        def logged():
            return e2e.read(log) if os.path.exists(log) else ""

        def wait(text):
            for _ in range(600):
                if text in logged():
                    return
                if runner.poll() is not None:
                    break
                time.sleep(0.05)
            self.fail("%r not seen\n%s%s" % (text, logged(), err()))

        def values():
            return dict(re.findall(r"(\w+)=(.*)$", logged(), re.M))

        def stage(n, before=0.0):
            time.sleep(before)
            open(os.path.join(area, "go%d" % n), "w").close()
            wait("stage %d\n" % n)

        try:
            found = self.x("xdotool", "search", "--sync", "--name", "Display Builtins")
            self.assertEqual(found.returncode, 0, found.stderr)
            window = found.stdout.split()[0]
            wait("corner_saved=1")
            width, height, bits = self.root_mode()
            v = values()
            self.assertEqual((v["width"], v["height"], v["depth"]), (str(width), str(height), str(bits)))
            self.assertEqual(v["frequency"], "-1", "Xvfb's modes carry no refresh rate")
            self.assertEqual(v["orientation"], "0")
            # The mode in force can be shown; one the display lists not.
            self.assertEqual((v["test_current"], v["test_unknown"]), ("1", "0"))
            self.assertEqual([v["timing_start"], v["timing_sleep"], v["timing_other"], v["timing_blanks"]],
                             ["1", "0", "0", "1"])
            self.assertEqual((v["margin_start"], v["margin_minus_one"]), ("10", "4294967295"))
            self.assertEqual((v["showborder"], v["visible"]), ("0", "1"))
            # One display: the rectangle on it whole with the display's
            # bounds; one off it gives zeros and the same bounds.
            self.assertEqual([v["on_count"]] + [v["on%d" % i] for i in range(8)],
                             ["8", "10", "20", "30", "40", "0", "0", str(width), str(height)])
            self.assertEqual([v["off_count"]] + [v["off%d" % i] for i in (0, 1, 2, 3, 6, 7)],
                             ["8", "0", "0", "0", "0", str(width), str(height)])

            # The screen mouse: read where xdotool put it, then moved there.
            time.sleep(0.5)  # the window shown and its first events pumped
            self.x("xdotool", "mousemove", "--sync", "321", "234")
            start = self.geometry(window)
            stage(1, before=0.5)
            v = values()
            self.assertEqual((v["mouse_x"], v["mouse_y"]), ("321", "234"))
            location = self.x("xdotool", "getmouselocation").stdout
            self.assertIn("x:200 y:150 ", location)
            self.assertEqual((int(v["window_x"]), int(v["window_y"]), int(v["window_w"]), int(v["window_h"])),
                             start)
            self.assertEqual(start, ((width - 160) // 2, (height - 120) // 2, 160, 120))
            # Placed and sized: the size comes with the display reset, and the
            # placed window is not centred by it.
            wait("Resizing swap chain...")
            self.assertEqual(self.settled(window, (50, 60, 200, 150)), (50, 60, 200, 150))
            stage(2)
            v = values()
            self.assertEqual((v["placed_x"], v["placed_y"], v["placed_w"], v["placed_h"]), ("50", "60", "200", "150"))
            self.assertEqual((v["fullscreen_before"], v["fullscreen_on"]), ("0", "1"))
            # Xvfb has no window manager to act on the fullscreen request, so
            # the X geometry stays; the window's own size is the screen's.
            wait("Resizing fullscreen window...")
            stage(3, before=1.0)  # the window system's reports of the change pumped
            v = values()
            self.assertEqual((v["full_w"], v["full_h"], v["fullscreen_off"]), (str(width), str(height), "0"))
            wait("Resizing window...")
            # Back to the windowed size, centred by this reset.
            back = ((width - 200) // 2, (height - 150) // 2, 200, 150)
            self.assertEqual(self.settled(window, back), back)
            stage(4)
            self.assertEqual((values()["back_w"], values()["back_h"]), ("200", "150"))
            # No Draw event runs while the draw events are off.
            stage(5, before=0.5)
            v = values()
            self.assertEqual(v["draws_while_off"], v["draws_before_off"])
            stage(6, before=0.3)
            v = values()
            self.assertGreater(int(v["draws_after_on"]), int(v["draws_while_off"]))
            # A mode the display cannot show answers 0 and still resets the
            # device: the surface made before is gone.
            self.assertEqual((v["set_unknown"], v["lost_exists"]), ("0", "0"))
            # display_reset(4, 1) reaches the frame loop's reset: the device
            # is reset again after the call.
            after = lambda: logged()[logged().index("reset_asked=1"):]
            for _ in range(100):
                if "Resizing swap chain..." in after():
                    break
                time.sleep(0.05)
            self.assertIn("Resizing swap chain...", after())
            # One argument: the padding meets the reader's error, the game ends.
            open(os.path.join(area, "go7"), "w").close()
            runner.wait(timeout=60)
        finally:
            if runner.poll() is None:
                runner.kill()
                runner.wait()
        self.assertNotIn("Sanitizer", err(), err())
        self.assertNotEqual(runner.returncode, 0, err())
        self.assertIn("display_reset argument 2 incorrect type (undefined) expecting a Number", logged() + err())
        self.assertNotIn("went_on", logged())

        # The surface part from (4, -2), 8 x 6: the surface's right half in
        # its lower four rows, transparent black outside the surface.
        want = os.path.join(self.dir, "part_want.png")
        subprocess.run(["convert", "-size", "8x6", "xc:none", *drawing.square("4x4", "#FF0000"), "-geometry", "+0+2",
                        "-composite", "-depth", "8", "PNG32:" + want], check=True)
        drawing.Drawing.assertPicture(self, drawing.read_png(os.path.join(area, "part.png")), drawing.read_png(want))
        # From (-10, -10), 100 x 100: the 90 x 90 top-left corner of the room.
        want = os.path.join(self.dir, "corner_want.png")
        subprocess.run(["convert", "-size", "90x90", "xc:#102040", *drawing.square("8x8", "#FF0000"),
                        "-geometry", "+0+0", "-composite", "-depth", "8", "PNG32:" + want], check=True)
        drawing.Drawing.assertPicture(self, drawing.read_png(os.path.join(area, "corner.png")),
                                      drawing.read_png(want))


if __name__ == "__main__":
    unittest.main()
