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
import test_input_e2e as recording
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
        if ch == " ":
            continue
        levels = glyph_levels(ch)
        for y in range(CELL_H):
            for x in range(CELL_W):
                if 0 <= x0 + x < width and 0 <= y + dy < rows:
                    cover[y + dy][x0 + x] = max(cover[y + dy][x0 + x], levels[y * CELL_W + x] / 15)
    return cover


def render_line(text, width, rows, x0=0, y0=0, background=BACKGROUND[0]):
    """Grey levels of the line outlined at (x0, y0) over a flat background:
    the text laid out at the four diagonal offsets darkens (black outline),
    then the text is blended in white."""
    passes = [coverage(text, width, rows, x0 + dx, y0 + dy) for dx, dy in ((-1, -1), (1, -1), (-1, 1), (1, 1))]
    text_cover = coverage(text, width, rows, x0, y0)
    image = []
    for y in range(rows):
        row = []
        for x in range(width):
            v = float(background)
            for p in passes:
                v *= 1 - p[y][x]
            a = text_cover[y][x]
            row.append(255 * a + v * (1 - a))
        image.append(row)
    return image


class OverlayGame(e2e.RunnerCase):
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


class Overlay(OverlayGame):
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

        # The bars: marker colours down to row 19 (rows 10-13 lie under the
        # line's glyphs), nothing below. The first marker starts within the
        # frame's first quarter, not exactly at x 0: the frame's start and
        # its first marker are two clock reads, and a loaded machine can
        # preempt between them (one pixel is about 0.2 ms).
        bar_x = next((x for x in range(80) if pixel(x, 14) in MARKER_RGB), None)
        self.assertIsNotNone(bar_x, "no bar in the first quarter of row 14")
        for y in range(14, 20):
            self.assertIn(pixel(bar_x, y), MARKER_RGB, "bar at (%d, %d)" % (bar_x, y))
        for y in (21, 25):
            self.assertEqual(pixel(bar_x, y), BACKGROUND, "below the bars at (%d, %d)" % (bar_x, y))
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


# The runner's tap sequences (grid cells of 32 x 12 pixels over the 320 x 120
# surface), as documented beside them in src/runner/debug_overlay_banner.cpp.
BANNER_TAPS = [(0, 0), (9, 0), (9, 9), (0, 9), (5, 5), (5, 5), (0, 0)]
MENU_TAPS = [(5, 0), (5, 9), (0, 5), (9, 5), (0, 0), (9, 9), (9, 0), (0, 9)]
BANNER_GREY = round(0x40 * (1 - 0xC0 / 255))


class Taps(OverlayGame):
    """Taps from a -playback file (device 0's left button released at window
    positions) show the banner and its menu and work its switches."""

    def playback(self, taps, frames=80):
        """A playback file: an idle first frame, then for each window position
        a frame pressing the left button there and one releasing it (None:
        two idle frames)."""
        records = []

        def frame(mouse, down, pressed, released):
            s = recording.State()
            s.mouse = mouse
            s.mdown[0], s.mpressed[0], s.mreleased[0] = down, pressed, released
            s.button = [1 if down else 0] + [0] * 9
            s.lastbutton = [1] + [0] * 9
            records.append(s)

        frame((0, 0), 0, 0, 0)
        for position in taps:
            if position is None:
                frame((0, 0), 0, 0, 0)
                frame((0, 0), 0, 0, 0)
                continue
            frame(position, 1, 1, 0)
            frame(position, 0, 0, 1)
        while len(records) < frames:
            frame((0, 0), 0, 0, 0)
        path = os.path.join(self.dir, "taps.rec")
        with open(path, "wb") as f:
            f.write(b"".join(r.pack() for r in records))
        return path

    def assertText(self, pixel, text, x0, y0, background, what, rows=CELL_H + 2):
        """The outlined text at (x0, y0) over a flat background matches the
        DejaVu Sans Mono render within one coverage level, in `rows` rows from
        y0 - 1."""
        width = x0 + len(text) * CELL_W + 2
        expected = render_line(text, width, y0 + CELL_H + 2, x0, y0, background)
        worst = (0, None)
        for y in range(max(0, y0 - 1), y0 - 1 + rows):
            for x in range(max(0, x0 - 1), width):
                diff = max(abs(c - expected[y][x]) for c in pixel(x, y))
                if diff > worst[0]:
                    worst = (diff, (x, y, pixel(x, y), round(expected[y][x])))
        self.assertLessEqual(worst[0], LEVEL + 2, "%s %r: worst pixel (x, y, found, expected) %r" % (what, text,
                                                                                                      worst[1]))

    @staticmethod
    def cells(taps):
        return [(x * 32 + 16, y * 12 + 6) for x, y in taps]

    def pixels_of(self, picture):
        width, _, data = picture
        return lambda x, y: tuple(data[(y * width + x) * 4:(y * width + x) * 4 + 3])

    def test_sequences_open_the_banner_and_menu_whose_lines_switch_flags(self):
        # Both sequences end at frame 31; FPS and AUDIO are tapped at frames
        # 39 and 41 (after overlay.png), CLOSE at frame 63 (after late.png).
        taps = self.cells(BANNER_TAPS + MENU_TAPS) + [None] * 3 + [(20, 15), (20, 35)] + [None] * 10 + [(270, 88)]
        path = self.playback(taps)
        _, _, pics = self.play("-playback", path, files=("short",))
        shown = self.pixels_of(pics["overlay.png"])
        # Frame 34: the banner band with the menu open.
        self.assertLessEqual(max(abs(c - BANNER_GREY) for c in shown(300, 5)), 1, shown(300, 5))
        self.assertEqual(shown(300, 100), BACKGROUND)
        game = "Game : Overlay Frames v3.7"
        self.assertText(shown, game, (320 - len(game) * CELL_W + 1) // 2, 54, BANNER_GREY, "game line")
        self.assertText(shown, "CLOSE", 240, 80, BANNER_GREY, "close button")
        self.assertText(shown, "FPS : OFF", 10, 10, BANNER_GREY, "menu")
        # Its lower rows lie under the version line.
        self.assertText(shown, "AUDIO : OFF", 10, 30, BANNER_GREY, "menu", rows=9)
        # FPS and AUDIO tapped: flag 16 shows in the menu, flag 2 in the
        # frame-rate tick under the banner's band.
        late = self.pixels_of(pics["late.png"])
        self.assertText(late, "AUDIO : ON", 10, 30, BANNER_GREY, "menu", rows=9)
        self.assertEqual({shown(x, 16) for x in (239, 240, 241)}, {(BANNER_GREY,) * 3}, "no tick before FPS")
        self.assertTrue(any(late(x, 16)[0] > 40 for x in (239, 240, 241)), "a tick at x 240 under the band")
        # CLOSE hid the banner; the frame-rate line stays.
        last = self.pixels_of(pics["last.png"])
        self.assertEqual(last(300, 50), BACKGROUND)
        self.assertTrue(any(last(x, 16) == (255, 255, 255) for x in (239, 240, 241)), "tick at x 240")

    def test_a_wrong_tap_resets_the_progress(self):
        wrong = BANNER_TAPS[:3] + [(5, 5)] + BANNER_TAPS[3:]
        # The wrong sequence ends at frame 17; a tap off the window resets
        # what its last tap began, and the whole sequence ends at frame 55.
        path = self.playback(self.cells(wrong) + [None] * 10 + [(-10, -10)] + self.cells(BANNER_TAPS))
        _, _, pics = self.play("-playback", path, files=("short",))
        self.assertEqual(self.pixels_of(pics["overlay.png"])(300, 5), BACKGROUND, "no banner after a wrong tap")
        late = self.pixels_of(pics["late.png"])
        self.assertLessEqual(max(abs(c - BANNER_GREY) for c in late(300, 5)), 1, "the whole sequence shows it")
        version = "Quob Games Runner v1.0(999)[r32908] "
        self.assertText(late, version, (320 - len(version) * CELL_W + 1) // 2, 40, BANNER_GREY, "version line")
        self.assertEqual(late(12, 12), (BANNER_GREY,) * 3, "the menu stays closed")


if __name__ == "__main__":
    unittest.main()
