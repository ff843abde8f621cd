"""Text through the real runner: tests/games/text_draw.gsrc draws with a
FONT-chunk font whose glyphs are solid rectangles of distinct colours, and
its pictures are compared with ImageMagick compositions of those rectangles
at the pen positions worked out here by hand; text_measure.gsrc prints the
line splitter's results through string_height_ext and string_width_ext;
text_truetype.gsrc draws DejaVu Sans, compared with python3-pil drawing
each character with the same font at the same pen positions.
"""
import os
import re
import shutil
import subprocess
import unittest

import test_drawing_e2e as drawing
import test_fonts_e2e as fonts
import test_primitives_e2e as primitives
import test_runner_e2e as e2e

BACKGROUND = 0x202020  # the rooms' colour, 0xRRGGBB


def font_table(source):
    """{code: (x, y, width, height, shift, offset)} of the first font of
    `source` and {(x, y): 0xRRGGBB} of the first texture page's rectangles."""
    text = e2e.read(os.path.join(e2e.GAMES, source))
    section = text.split("[font ", 1)[1].split("\n\n", 1)[0]
    glyphs = {int(m[0]): tuple(map(int, m[1:])) for m in
              re.findall(r"^glyph (\d+) (-?\d+) (-?\d+) (-?\d+) (-?\d+) (-?\d+) (-?\d+)", section, re.M)}
    page = text.split("[texture_page]", 1)[1].split("\n\n", 1)[0]
    colours = {(int(m[0]), int(m[1])): int(m[2], 16) & 0xFFFFFF for m in
               re.findall(r"^rect (\d+) (\d+) \d+ \d+ 0x([0-9A-Fa-f]{8})", page, re.M)}
    return glyphs, {code: colours[(g[0], g[1])] for code, g in glyphs.items()}


def hexcolour(rgb):
    return "#%06X" % rgb


def rect_steps(x, y, w, h, rgb):
    return ["(", "-size", "%dx%d" % (w, h), "xc:" + hexcolour(rgb), ")", "-geometry", "%+d%+d" % (x, y),
            "-composite"]


class Text(e2e.RunnerCase):
    play = drawing.Drawing.play
    compose = drawing.Drawing.compose
    assertPicture = drawing.Drawing.assertPicture

    def setUp(self):
        super().setUp()
        self.glyphs, self.colours = font_table("text_draw.gsrc")

    def run_steps(self, x, y, text, xscale=1, yscale=1):
        """Composition steps for one line drawn at (x, y): each glyph's
        rectangle at pen + offset x scale, the pen moving by shift x scale."""
        steps = []
        for ch in text:
            gx, gy, w, h, shift, offset = self.glyphs[ord(ch)]
            steps += rect_steps(x + offset * xscale, y, w * xscale, h * yscale, self.colours[ord(ch)])
            x += shift * xscale
        return steps

    def line_image(self, text, *steps):
        """A transparent picture of one line at (0, 0), 9 pixels high, with
        `steps` applied to it alone; and the line's length."""
        length = sum(self.glyphs[ord(c)][4] for c in text)
        return ["(", "-size", "%dx9" % length, "xc:none", *self.run_steps(0, 0, text), *steps, ")"], length

    def test_layout_alignment_wrapping_values_and_fonts(self):
        _, (shot,) = self.play("text_draw.gsrc", "plain.png")
        runs = [
            (4, 4, "AB"), (4, 13, "C"),                    # a hash breaks the line
            (4, 26, "A#B"),                                # a backslash keeps it
            (30, 4, "AB"), (30, 16, "C"), (30, 40, "D"),   # CR LF one break; LF LF an empty line
            (60, 21, "A"), (60, 34, "B"), (60, 47, "C"),   # middle: 3 lines x 13 / 2 = 19 above
            (87, 4, "BE"),                                 # centred: width 7 starts 3 to the left
            (111, 14, "AB"),                               # right: width 9
            (4, 60, "12"), (4, 70, "0.50"), (4, 80, "3.50"), (4, 90, "undefined"), (4, 100, "1"),
            (4, 110, "{ { 0,0 },  }"),                     # an array of two zeros
            (90, 60, "AB C"),                              # draw_text_ext with -1, -1
            (90, 75, "AB"), (90, 84, "CD"),                # wrapped at the space
            (90, 95, "  ABC"),                             # leading spaces drawn, not measured
        ]
        steps = ["-size", "200x150", "xc:" + hexcolour(BACKGROUND)]
        for x, y, text in runs:
            steps += self.run_steps(x, y, text)
        # The font of scale 2; transformed drawing uses its own scales instead.
        steps += self.run_steps(140, 30, "AB", 2, 2) + self.run_steps(140, 60, "AB")
        # A quarter turn anticlockwise about the line's start.
        line, length = self.line_image("ABC", "-rotate", "-90")
        steps += [*line, "-geometry", "+170%+d" % (100 - length), "-composite"]
        # Centred at x scale 2: 7 x 2 / 2 to the left; 0.0005 degrees is upright.
        steps += self.run_steps(143, 120, "BE", 2, 1)
        # The sprite font: frame 0 for X, 1 for Y, 4 + 1 apart, the added space as wide.
        for x, rgb in ((4, 0xFF4040), (9, 0x40FFFF), (19, 0xFF4040)):
            steps += rect_steps(x, 125, 4, 5, rgb)
        self.assertPicture(shot, self.compose(*steps))

    def test_gradients_zero_width_and_the_font_scale_in_colour(self):
        _, (shot,) = self.play("text_draw.gsrc", "colour.png")
        width, height, pixels = shot
        want = [[(BACKGROUND >> 16, BACKGROUND >> 8 & 0xFF, BACKGROUND & 0xFF)] * width for _ in range(height)]

        def rgb(bgr):
            return (bgr & 0xFF, bgr >> 8 & 0xFF, bgr >> 16)

        def paint(x, y, w, h, corners):
            """The quad's colours interpolated at pixel centres from the
            corners (top-left, top-right, bottom-right, bottom-left, 0xBBGGRR)."""
            tl, tr, br, bl = map(rgb, corners)
            for j in range(h):
                for i in range(w):
                    u, v = (i + 0.5) / w, (j + 0.5) / h
                    top = [a + (b - a) * u for a, b in zip(tl, tr)]
                    bottom = [a + (b - a) * u for a, b in zip(bl, br)]
                    want[y + j][x + i] = tuple(round(t + (b - t) * v) for t, b in zip(top, bottom))

        def gradient(x, y, text, c1, c2, c3, c4, scale=1):
            total = sum(self.glyphs[ord(c)][4] for c in text)
            before = 0
            for ch in text:
                _, _, w, h, shift, offset = self.glyphs[ord(ch)]
                t0 = before / total if total else 0.0
                t1 = (before + shift) / total if total else 0.0
                merge = primitives.merge
                paint(x + offset * scale, y, w * scale, h * scale,
                      (merge(c1, c2, t0), merge(c1, c2, t1), merge(c4, c3, t1), merge(c4, c3, t0)))
                before += shift
                x += shift * scale

        gradient(4, 4, "WWW", 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF)
        gradient(4, 20, "W", 0x00FF00, 0x00FF00, 0xFF00FF, 0xFF00FF)
        # Glyphs of zero shift blend at 0: the left colours, not black.
        gradient(4, 40, "``", 0x00FF00, 0x0000FF, 0x0000FF, 0x00FF00)
        gradient(40, 4, "WW", *[0x00FFFF] * 4, scale=2)
        gradient(40, 30, "WW", *[0xFFFF00] * 4)
        flat = bytes(c for row in want for p in row for c in (*p, 255))
        # Colours interpolated across a quad round either way: 2 levels.
        self.assertPicture(shot, (width, height, flat), tolerance=2)

    def test_splitter_and_measuring_through_the_built_ins(self):
        code, log, err = fonts.Fonts.play(self, "text_measure.gsrc")
        self.assertEqual(code, 1, log + err)
        lines = fonts.script_lines(log)
        # (text, wrap width): height with separation 100 (9 per line + 100
        # per further line), width of the widest line.
        cases = [
            ("A CR LF B", 109, 5), ("A LF LF B", 209, 5), ("A CR B", 109, 5),
            ("A CR B wrapped: CR is a character", 9, 9),
            ("AB CD at 12: split at the space", 109, 10),
            ("ABC at 8: one word stays whole", 9, 15),
            ("AB at 3: below the first glyph", 0, 0),
            ("  AB at 9: leading spaces not counted", 9, 17),
            ("A#B", 109, 5), ("A\\#B", 9, 16), ("empty", 0, 0),
        ]
        got = lines[:2 * len(cases)]
        for i, (name, h, w) in enumerate(cases):
            with self.subTest(name):
                self.assertEqual(got[2 * i:2 * i + 2], [str(h), str(w)])
        rest = lines[2 * len(cases):]
        self.assertEqual(rest[:9], [
            "15",   # string_width: the widest line
            "0",    # string_height of an empty text
            "9",    # one line: the line height ...
            "9",    # ... whatever the separation
            "10",   # string_width(12) measures "12"
            "9",    # the current font ...
            "16",   # ... deleted: the debug font's 8 + 8
            "13",
            "undefined next"])
        self.assertIn("string_width argument 1 incorrect type (undefined) expecting a String", log)

    def test_truetype_line_matches_pil(self):
        try:
            import freetype
            from PIL import Image, ImageDraw, ImageFont
        except ImportError:
            self.fail("python3-pil and python3-freetype are needed: install those Debian packages")
        if not os.path.exists(fonts.DEJAVU):
            self.fail("DejaVu Sans is missing: install the Debian package fonts-dejavu-core")
        shutil.copy(fonts.DEJAVU, self.game_dir)
        _, (shot,) = self.play("text_truetype.gsrc", "ttf.png")
        # 12 points at 96 dpi is 16 pixels; pens advance by whole pixels (advances rounded up).
        face = freetype.Face(fonts.DEJAVU)
        face.set_char_size(12 * 64, 0, 96, 96)
        line_height = (face.size.height + 63) >> 6
        font = ImageFont.truetype(fonts.DEJAVU, 16, layout_engine=ImageFont.Layout.BASIC)
        image = Image.new("L", (96, 64), 0)
        draw = ImageDraw.Draw(image)
        for x, y, text in ((4, 4, "Hagy Wo"), (4, 30, "Line"), (4, 30 + line_height, "two")):
            for ch in text:
                draw.text((x, y), ch, fill=255, font=font, anchor="la")
                face.load_char(ch)
                x += (face.glyph.advance.x + 63) >> 6
        self.assertGreater(sum(1 for v in image.getdata() if v == 255), 100)
        want = bytes(c for v in image.getdata() for c in (v, v, v, 255))
        self.assertPicture(shot, (96, 64, want), tolerance=3)


if __name__ == "__main__":
    unittest.main()
