"""2D primitives drawn by the real runner (tests/games/draw_primitives.gsrc)
against ImageMagick's drawing of the same shapes with anti-aliasing off;
and the colour built-ins' values (tests/games/draw_colours.gsrc) against
python3's own arithmetic and colorsys.

GL puts pixel p's centre at p + 0.5 and ImageMagick at p, so a shape with
vertices at V is drawn by ImageMagick at V - 0.5. Rasterisation rules at an
edge differ between the two, so the pictures are compared where the
reference is the same over a pixel's whole 3 x 3 neighbourhood (every
interior), and the rectangle's edges are checked exactly on their own.
"""
import colorsys
import os
import re
import struct
import subprocess
import unittest

import test_drawing_e2e as drawing
import test_runner_e2e as e2e


def hexcolour(bgr):
    """ImageMagick's #RRGGBB for a 0xBBGGRR colour."""
    return "#%02X%02X%02X" % (bgr & 0xFF, bgr >> 8 & 0xFF, bgr >> 16 & 0xFF)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def merge(a, b, t):
    """Per channel round(a x (1 - t) + b x t) in single precision, halves to even."""
    out = 0
    for shift in (0, 8, 16):
        ca, cb = a >> shift & 0xFF, b >> shift & 0xFF
        out |= round(f32(f32(ca * f32(1 - t)) + f32(cb * t))) << shift
    return out


def covered(lo, hi):
    """The pixels whose centres (p + 0.5) lie in [lo, hi)."""
    first = -int(-(lo - 0.5) // 1)
    last = -int(-(hi - 0.5) // 1) - 1
    return first, last


def nudge(v):
    return v + 0.01 if float(v).is_integer() else v


class Primitives(e2e.RunnerCase):
    play = drawing.Drawing.play
    compose = drawing.Drawing.compose

    def healthbar_steps(self):
        """ImageMagick steps for the twelve bars: back, then the bar."""
        low, high = 0x0000FF, 0x00FF00
        mid = merge(low, high, 0.5)
        steps = []
        for d in range(4):
            for j, amount in enumerate((0, 50, 75)):
                x1, y1 = 84 + 25 * j, 40 + 10 * d
                x2, y2 = x1 + 20, y1 + 6
                steps += ["-fill", "#404040", "-draw", "rectangle %d,%d %d,%d" % (x1, y1, x2, y2)]
                if amount == 0:
                    continue
                f = amount / 100
                bx1, by1, bx2, by2 = x1, y1, x2, y2
                if d == 1:
                    bx1 = x2 - f * (x2 - x1)
                elif d == 2:
                    by2 = y1 + f * (y2 - y1)
                elif d == 3:
                    by1 = y2 - f * (y2 - y1)
                else:
                    bx2 = x1 + f * (x2 - x1)
                colour = merge(mid, high, (amount - 50) / 50) if amount > 50 else merge(low, mid, amount / 50)
                left, right = covered(bx1, nudge(bx2 + 1))
                top, bottom = covered(by1, nudge(by2 + 1))
                steps += ["-fill", hexcolour(colour), "-draw", "rectangle %d,%d %d,%d" % (left, top, right, bottom)]
        return steps

    def test_shapes_alpha_button_and_health_bars(self):
        log, (shot,) = self.play("draw_primitives.gsrc", "primitives.png")
        alpha = 127 / 255  # draw_set_alpha(0.5) keeps 127
        want = self.compose(
            "-size", "160x96", "xc:black", "+antialias",
            "-fill", "#FF0000", "-draw", "rectangle 2,2 12,12",
            "-fill", "#00FF00", "-draw", "polygon 20.5,2.5 44.5,2.5 20.5,26.5",
            "-fill", "#0000FF", "-draw", "circle 64.5,14.5 75.5,14.5",
            "-fill", "#FFFF00", "-draw", "ellipse 19.5,41.5 17,9 0,360",
            "-fill", "#00FFFF", "-draw", "roundrectangle 44.5,32.5 80.51,56.51 8,6",
            "-fill", "rgba(255,255,255,%.6f)" % alpha, "-draw", "rectangle 90,2 110,12",
            # draw_primitive_end twice: the fan is blended twice.
            "-fill", "rgba(255,0,255,%.6f)" % alpha, "-draw", "rectangle 114,2 149,11",
            "-draw", "rectangle 114,2 149,11",
            "-fill", "#FFFFFF", "-draw", "polygon 2.5,56.5 30.5,56.5 2.5,80.5",
            "-fill", "#808080", "-draw", "polygon 2.5,80.5 30.5,56.5 30.5,80.5",
            "-fill", "#FF0000", "-draw", "rectangle 4,58 28,78",
            *self.healthbar_steps())
        width, height = want[0], want[1]
        self.assertEqual(shot[:2], want[:2])
        px = lambda pic, x, y: tuple(pic[2][(y * width + x) * 4:(y * width + x) * 4 + 3])
        compared, bad = drawing.interior_differences(shot, want, 1)
        self.assertGreater(len(compared), width * height // 2)
        self.assertFalse(bad, "%d interior pixels differ, first (x, y, drawn, ImageMagick): %s" % (len(bad), bad[:8]))
        # draw_rectangle(2, 2, 12, 12) covers 2..12 in both directions exactly.
        red = (255, 0, 0)
        self.assertEqual([px(shot, x, 7) == red for x in range(0, 16)], [False] * 2 + [True] * 11 + [False] * 3)
        self.assertEqual([px(shot, 7, y) == red for y in range(0, 16)], [False] * 2 + [True] * 11 + [False] * 3)
        # The pixel read back through draw_getpixel and draw_getpixel_ext.
        self.assertIn("pixel=255\n", log)
        self.assertIn("pixel_ext=%d\n" % 0xFF0000FF, log)

    def test_getpixel_maps_through_the_view_onto_its_port(self):
        # The port is twice the view's size: room (44, 28) is surface pixel
        # (24, 24), inside the red square; unmapped it would be the
        # background. The background 0x402010 reads back as it was given.
        log, _ = self.play("draw_pixel_view.gsrc")
        self.assertIn("red_through_view=255\n", log)
        self.assertIn("red_ext_through_view=%d\n" % 0xFF0000FF, log)
        self.assertIn("back_through_view=%d\n" % 0x402010, log)

    def test_colour_values_clears_and_an_illegal_texture(self):
        game = os.path.join(self.game_dir, "draw_colours.win")
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "draw_colours.gsrc"), "-o", game],
                       check=True, capture_output=True)
        log_path = os.path.join(self.dir, "colours.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log_path)
        log = e2e.read(log_path)
        v = dict(re.findall(r"^(\w+)=(.*)$", log, re.M))

        def hsv(h, s, value):
            r, g, b = colorsys.hsv_to_rgb(h / 255, s / 255, value / 255)
            return round(b * 255) << 16 | round(g * 255) << 8 | round(r * 255)

        expected = {
            "rgb300": 300, "rgb_blue256": 16777216,
            "hsv0": hsv(0, 255, 255), "hsv256": hsv(0, 255, 255),
            # Python's signed remainder takes the divisor's sign: the 32-bit
            # one takes the dividend's, so -1 % 256 is -1.
            "red_minus1": -1, "green": 0x34, "blue_white": 255,
            "merge": 0x800080,
            "colour_white": 16777215,
            "alpha_test": 1, "alpha_ref": 77,
            # draw_clear ignores the draw alpha (0.25 then): opaque; the
            # clear with alpha 0.5 keeps 127 in the top byte.
            "clear": 0xFF336699, "clear_alpha": 0x7F336699,
        }
        got = {k: int(float(v[k])) if k in v else None for k in expected}
        self.assertEqual(got, expected, log + err)
        # An arbitrary colour through hsv and back, against colorsys within
        # one level per channel.
        mid = int(float(v["hsv_mid"]))
        want = hsv(100, 200, 150)
        for shift in (0, 8, 16):
            self.assertLessEqual(abs((mid >> shift & 0xFF) - (want >> shift & 0xFF)), 1, (mid, want))
        h, s, value = colorsys.rgb_to_hsv(0xC0 / 255, 0x80 / 255, 0x30 / 255)
        self.assertLessEqual(abs(float(v["hue"]) - h * 255), 1)
        self.assertLessEqual(abs(float(v["sat"]) - s * 255), 1)
        self.assertLessEqual(abs(float(v["val"]) - value * 255), 1)
        self.assertEqual(float(v["alpha_over"]), 1.0)
        # A missing path is reported and the game goes on; a number that
        # names no texture is fatal and ends the game.
        self.assertIn("Trying to drawn non-existing path.", log)
        self.assertIn("before_illegal\n", log)
        self.assertIn("FATAL ERROR", log.split("before_illegal\n", 1)[1])
        self.assertIn("Illegal texture supplied.", log.split("before_illegal\n", 1)[1])


if __name__ == "__main__":
    unittest.main()
