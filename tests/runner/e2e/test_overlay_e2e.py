"""The debug overlay through the real runner: tests/games/overlay_frames.gsrc
played offscreen with -debug saves the screen as a finished frame left it.
The frames-per-second line is read back glyph by glyph against DejaVu Sans
Mono rendered by ImageMagick exactly as scripts/make-debug-font renders the
debug font (fonts-dejavu-core, imagemagick); the timing bars and ticks are
found in their band; show_debug_overlay(false) removes both; the game's own
drawing is the same with and without the overlay; the shutdown prints the
rate statistics.
"""
import os
import re
import subprocess
import time
import unittest

import test_drawing_e2e as drawing
import test_runner_e2e as e2e

CELL_W, CELL_H = 8, 13
BACKGROUND = (0x40, 0x40, 0x40)
LEVEL = 255 / 15  # one coverage level of the font
# Marker colours of the runner (ARGB written as RGB on screen).
MARKER_RGB = {(0x00, 0x00, 0x80), (0x00, 0xFF, 0xFF), (0x00, 0x00, 0xFF), (0x00, 0xFF, 0x00), (0x00, 0x80, 0x80),
              (0x80, 0x80, 0x80), (0x80, 0x40, 0x40)}
STATS = re.compile(r"-{63}\nminFPS, maxFPS, avgFPS\n(-?\d+), (-?\d+), (-?\d+)\n-{63}\n")


def glyph_levels(ch, cache={}):
    """The 8 x 13 coverage of `ch` in 4-bit levels, as the font generator
    makes it from DejaVu Sans Mono."""
    if ch not in cache:
        if ch == " ":
            cache[ch] = [0] * (CELL_W * CELL_H)
        else:
            out = subprocess.run(["convert", "-size", "%dx%d" % (CELL_W, CELL_H), "xc:black", "-font",
                                  "DejaVu-Sans-Mono", "-pointsize", "11", "-fill", "white", "-annotate", "+1+10",
                                  ch, "-colorspace", "gray", "-depth", "8", "gray:-"],
                                 capture_output=True)
            if out.returncode != 0 or len(out.stdout) != CELL_W * CELL_H:
                raise AssertionError("ImageMagick with DejaVu Sans Mono is needed (Debian packages imagemagick, "
                                     "fonts-dejavu-core): " + out.stderr.decode(errors="replace"))
            cache[ch] = [v >> 4 for v in out.stdout]
    return cache[ch]


def layout(text, start=0):
    """[(x, ch)] of the glyphs of `text` from x `start`: 8 pixels each, a tab
    to the next multiple of 64 (so the outline's one-pixel offsets meet
    again after a tab)."""
    x, out = start, []
    for ch in text:
        if ch == "\t":
            x = (x // 64 + 1) * 64
            continue
        out.append((x, ch))
        x += CELL_W
    return out


def coverage(text, width, rows, dx, dy):
    """Font coverage (0..1) of `text` laid out from (dx, dy)."""
    cover = [[0.0] * width for _ in range(rows)]
    for x0, ch in layout(text, dx):
        levels = glyph_levels(ch)
        for y in range(CELL_H):
            for x in range(CELL_W):
                if 0 <= x0 + x < width and 0 <= y + dy < rows:
                    cover[y + dy][x0 + x] = levels[y * CELL_W + x] / 15
    return cover


def render_line(text, width, rows):
    """Grey levels of the outlined line over the background: the text laid
    out at the four diagonal offsets darkens (black outline), then the text
    is blended in white."""
    passes = [coverage(text, width, rows, dx, dy) for dx, dy in ((-1, -1), (1, -1), (-1, 1), (1, 1))]
    text_cover = coverage(text, width, rows, 0, 0)
    image = []
    for y in range(rows):
        row = []
        for x in range(width):
            v = float(BACKGROUND[0])
            for p in passes:
                v *= 1 - p[y][x]
            a = text_cover[y][x]
            row.append(255 * a + v * (1 - a))
        image.append(row)
    return image


class Overlay(e2e.RunnerCase):
    def play(self, *flags, files=(), while_running=None):
        """Builds and plays overlay_frames offscreen; returns (standard output,
        debug log, {saved picture: (width, height, pixels)})."""
        game = os.path.join(self.game_dir, "overlay_frames.win")
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "overlay_frames.gsrc"), "-o", game],
                       check=True, capture_output=True)
        area = os.path.join(self.dir, "data", "overlay_frames")
        os.makedirs(area, exist_ok=True)
        for name in os.listdir(area):
            os.remove(os.path.join(area, name))
        for name in files:
            open(os.path.join(area, name), "w").close()
        log = os.path.join(self.dir, "debug.log")
        if os.path.exists(log):
            os.remove(log)
        runner = subprocess.Popen([e2e.RUNNER, *flags, "-game", game, "-debugoutput", log], cwd=self.dir,
                                  env=self.runner_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if while_running is not None:
            while_running(runner, log, area)
        out, err = runner.communicate(timeout=120)
        self.assertEqual(runner.returncode, 0, err)
        pictures = {name: drawing.read_png(os.path.join(area, name)) for name in os.listdir(area)
                    if name.endswith(".png")}
        return out, e2e.read(log), pictures

    def turn_off_after_ready(self, runner, log, area):
        for _ in range(600):
            if os.path.exists(log) and "ready" in e2e.read(log).split("\n"):
                open(os.path.join(area, "off"), "w").close()
                return
            if runner.poll() is not None:
                break
            time.sleep(0.05)
        self.fail("the game never printed ready")

    def stats(self, out):
        found = STATS.findall(out)
        self.assertEqual(len(found), 1, out[-2000:])
        return tuple(int(v) for v in found[0])

    def read_line(self, pixel, width):
        """Decodes the frames-per-second line glyph by glyph (each cell's best
        match among the characters it can hold), then requires every pixel of
        rows 0-9 (above the bars; tick columns left out where the ticks start,
        rows 8-9) to match the line rendered from the decoded text."""
        rows = 10

        def best(x0, choices):
            scored = []
            for ch in choices:
                expected = render_line(ch, CELL_W + 2, rows)
                error = sum(abs(pixel(x0 + x, y)[0] - expected[y][x]) for y in range(8)
                            for x in range(CELL_W) if x0 + x < width)
                scored.append((error, ch))
            return min(scored)[1]

        text, x = "", 0
        while len(text) < 8:
            ch = best(x, "0123456789f")
            if ch == "f":
                break
            text += ch
            x += CELL_W
        text += "fps\t\t"
        x = 128
        for _ in range(2):
            text += "("
            x += CELL_W
            while len(text) < 40:
                ch = best(x, "0123456789)")
                text += ch
                x += CELL_W
                if ch == ")":
                    break
        expected = render_line(text, width, rows)
        ticks = {t + d for t in (0, 80, 160, 240, 320) for d in (-1, 0, 1)}
        worst = (0, None)
        for y in range(rows):
            for xx in range(width):
                if y >= 8 and xx in ticks:
                    continue
                for c in pixel(xx, y)[:3]:
                    diff = abs(c - expected[y][xx])
                    if diff > worst[0]:
                        worst = (diff, (xx, y, pixel(xx, y), round(expected[y][xx])))
        self.assertLessEqual(worst[0], LEVEL + 1, "%r: worst pixel (x, y, found, expected) %r" % (text, worst[1]))
        return text

    def test_debug_line_bars_switch_off_state_and_statistics(self):
        out, log, pics = self.play("-debug", while_running=self.turn_off_after_ready)
        width, height, pixels = pics["overlay.png"]
        self.assertEqual((width, height), (320, 120))
        pixel = lambda x, y: tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 3])

        # The line: "<rate>fps", tabs, "(<binds>)(<draw calls>)".
        text = self.read_line(pixel, width)
        match = re.fullmatch(r"(\d+)fps\t\t\((\d+)\)\((\d+)\)", text)
        self.assertIsNotNone(match, repr(text))
        self.assertGreater(int(match.group(1)), 0)
        self.assertGreaterEqual(int(match.group(3)), 1, "the frame drew at least the room")

        # The bars: marker colours from x 0 down to row 19 (rows 10-13 lie
        # under the line's glyphs), nothing below.
        for y in range(14, 20):
            self.assertIn(pixel(2, y), MARKER_RGB, "bar at (2, %d)" % y)
        for y in (21, 25):
            self.assertEqual(pixel(2, y), BACKGROUND, "below the bars at (2, %d)" % y)
        # The ticks: white from y 8 at a quarter of the width each; nothing
        # between them.
        white = lambda x, y: pixel(x, y) == (255, 255, 255)
        for q in (80, 240):
            for y in (8, 9, 14, 19):
                self.assertTrue(any(white(x, y) for x in (q - 1, q, q + 1)), "tick %d at y %d" % (q, y))
            self.assertFalse(any(white(x, 7) for x in (q - 1, q, q + 1)), "tick %d starts at y 8" % q)
            self.assertFalse(any(white(x, 21) for x in (q - 1, q, q + 1)), "tick %d ends at y 20" % q)
        self.assertFalse(any(white(x, 15) for x in range(100, 140)), "no tick between quarters")

        # fps_real as the game read it.
        lines = log.split("\n")
        fps_real = float(lines[lines.index("ready") + 1])
        self.assertGreater(fps_real, 0)

        # show_debug_overlay(false): nothing of the overlay is left.
        self.assertIn("off", lines)
        w2, h2, off = pics["off.png"]
        top = [tuple(off[i:i + 3]) for i in range(0, w2 * 30 * 4, 4)]
        self.assertEqual(set(top), {BACKGROUND})

        # The statistics of a 200-frame run have moved from their start values.
        low, high, average = self.stats(out)
        self.assertLess(0, low)
        self.assertLessEqual(low, high)
        self.assertLessEqual(min(low, 30), average)
        self.assertLessEqual(average, high)

        # The game's own drawing is the same as without the overlay: the
        # overlay put back every state and matrix it changed.
        _, _, plain = self.play()
        self.assertEqual(pics["frame.png"], plain["frame.png"])
        plain_top = plain["overlay.png"][2][:320 * 30 * 4]
        self.assertEqual({tuple(plain_top[i:i + 3]) for i in range(0, len(plain_top), 4)}, {BACKGROUND},
                         "no overlay without -debug")

    def test_run_shorter_than_the_counted_frames_prints_the_start_values(self):
        out, _, _ = self.play("-debug", files=("short",))
        self.assertEqual(self.stats(out), (2147483647, -2147483648, 30))


if __name__ == "__main__":
    unittest.main()
