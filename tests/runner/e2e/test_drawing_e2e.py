"""Drawn scenes: games from tests/games/draw_*.gsrc, played by the real runner
under the offscreen video driver, save what they drew (screen_save,
screen_save_part, surface_save) into their save area (each game's project is
named like its file); each picture is compared with one ImageMagick composes
from the scene's description.

References are made with `convert`: sprite frames are `xc:` squares, scaled
with `-sample`, turned with `-rotate`, tinted and faded with `-evaluate`, and
put together with `-composite`. PNG files are read back through
`convert FILE rgba:-`.
"""
import os
import subprocess
import unittest

import test_runner_e2e as e2e


def read_png(path):
    """(width, height, RGBA bytes) of a PNG file, read by ImageMagick."""
    size = subprocess.run(["convert", path, "-format", "%w %h", "info:"], check=True, capture_output=True,
                          text=True).stdout.split()
    pixels = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    width, height = int(size[0]), int(size[1])
    assert len(pixels) == width * height * 4, (path, len(pixels))
    return width, height, pixels


def square(size, colour, *steps):
    """Convert arguments for a solid sprite frame of `size` ("WxH"), with
    `steps` applied to it alone."""
    return ["(", "-size", size, "xc:" + colour, *steps, ")"]


def interior_differences(shot, want, tolerance=0, radius=1):
    """Compares RGB where the reference is the same over a pixel's whole
    (2 radius + 1)-square neighbourhood, 3 x 3 by default (rasterisation at
    edges differs between GL and ImageMagick). Returns (the reference colours
    compared, [(x, y, drawn, reference)] of the pixels off by more than
    `tolerance` in a channel)."""
    width, height = want[0], want[1]
    px = lambda pic, x, y: tuple(pic[2][(y * width + x) * 4:(y * width + x) * 4 + 3])
    compared, bad = [], []
    span = range(-radius, radius + 1)
    for y in range(radius, height - radius):
        for x in range(radius, width - radius):
            ref = px(want, x, y)
            if any(px(want, x + dx, y + dy) != ref for dx in span for dy in span):
                continue
            compared.append(ref)
            got = px(shot, x, y)
            if any(abs(a - b) > tolerance for a, b in zip(got, ref)):
                bad.append((x, y, got, ref))
    return compared, bad


class Drawing(e2e.RunnerCase):
    """Scenes drawn by the runner against ImageMagick compositions."""

    def play(self, source, *pictures):
        """Builds tests/games/SOURCE, plays it and returns its log and the
        pictures it saved, read from its save area (named by the project)."""
        game = os.path.join(self.game_dir, source.replace(".gsrc", ".win"))
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, source), "-o", game], check=True,
                       capture_output=True)
        log = os.path.join(self.dir, "draw.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        area = os.path.join(self.dir, "data", source.replace(".gsrc", ""))
        shots = []
        for name in pictures:
            path = os.path.join(area, name)
            self.assertTrue(os.path.exists(path), "%s was not saved\n%s%s" % (name, text, err))
            shots.append(read_png(path))
        return text, shots

    def compose(self, *args):
        """The picture ImageMagick draws from `convert ARGS` (8-bit RGBA)."""
        path = os.path.join(self.dir, "reference.png")
        subprocess.run(["convert", *args, "-depth", "8", "PNG32:" + path], check=True, capture_output=True)
        return read_png(path)

    def assertPicture(self, got, want, tolerance=0):
        """Same size, and every channel of every pixel within `tolerance`."""
        self.assertEqual(got[:2], want[:2], "picture size")
        width, pixels, wanted = got[0], got[2], want[2]
        bad = []
        for i in range(0, len(pixels), 4):
            if any(abs(pixels[i + c] - wanted[i + c]) > tolerance for c in range(4)):
                bad.append((i // 4 % width, i // 4 // width, tuple(pixels[i:i + 4]), tuple(wanted[i:i + 4])))
        self.assertFalse(bad, "%d pixels differ by more than %d, first (x, y, drawn, composed): %s" %
                         (len(bad), tolerance, bad[:8]))

    def test_depth_order_and_the_default_draw(self):
        _, (shot,) = self.play("draw_depth.gsrc", "depth.png")
        # Highest depth first whatever the room's order; blue's origin is its
        # centre; the scaled blue goes through the full sprite path; yellow
        # draws itself 16 to the right; the hidden one is not drawn.
        want = self.compose(
            "-size", "64x48", "xc:#102040",
            *square("8x8", "#FF0000"), "-geometry", "+2+2", "-composite",
            *square("8x8", "#00FF00"), "-geometry", "+5+5", "-composite",
            *square("8x8", "#0000FF"), "-geometry", "+8+8", "-composite",
            *square("8x8", "#FF0000"), "-geometry", "+26+2", "-composite",
            *square("8x8", "#0000FF", "-sample", "200%x100%"), "-geometry", "+22+0", "-composite",
            *square("8x8", "#FFFF00"), "-geometry", "+20+30", "-composite")
        self.assertPicture(shot, want)

    def test_draw_sprite_ext_scale_rotation_colour_and_alpha(self):
        _, (shot,) = self.play("draw_sprite_ext.gsrc", "ext.png")
        two = ["-size", "4x4", "xc:#FF0000", "xc:#FFFF00", "+append"]
        tint = ["-channel", "G", "-evaluate", "multiply", str(0x80 / 255), "+channel"]
        half = ["-alpha", "set", "-channel", "A", "-evaluate", "multiply", "0.5", "+channel"]
        want = self.compose(
            "-size", "64x48", "xc:#102040",
            "(", *two, "-sample", "200%x300%", ")", "-geometry", "+2+2", "-composite",
            # Turned anticlockwise about its top-left origin: it stands on (24, 12).
            "(", *two, "-rotate", "-90", ")", "-geometry", "+24+4", "-composite",
            *square("8x8", "#80FF00"), "-geometry", "+36+2", "-composite",
            *square("8x8", "#FFFFFF", *half), "-geometry", "+48+2", "-composite",
            # Half a turn about (40, 40): it lies up and left of the origin.
            "(", *two, "-sample", "200%", "-rotate", "180", *tint, *half, ")", "-geometry", "+24+32",
            "-composite")
        # Blending by alpha 0.5 rounds either way on the renderer: 1 level.
        self.assertPicture(shot, want, tolerance=1)

    def test_views_with_ports_of_other_sizes(self):
        _, (shot,) = self.play("draw_view.gsrc", "view.png")
        # The room as ImageMagick draws it, then each view's part of it
        # sampled to its port: (32, 16, 64 x 48) at 2x over the window, the
        # whole room at 1/8 at (96, 0).
        room = ["(", "-size", "256x192", "xc:#102040",
                *square("16x16", "#FFFFFF"), "-geometry", "+24+8", "-composite",
                *square("8x8", "#FF0000"), "-geometry", "+40+24", "-composite",
                *square("8x8", "#00FF00"), "-geometry", "+80+48", "-composite",
                *square("8x8", "#0000FF"), "-geometry", "+88+56", "-composite",
                *square("8x8", "#FFFF00"), "-geometry", "+200+160", "-composite", ")"]
        want = self.compose(
            "-size", "128x96", "xc:black",
            *room[:-1], "-crop", "64x48+32+16", "+repage", "-sample", "200%", ")", "-geometry", "+0+0",
            "-composite",
            *room[:-1], "-sample", "12.5%", ")", "-geometry", "+96+0", "-composite")
        self.assertPicture(shot, want)

    def test_application_surface_letterboxed_in_both_directions(self):
        _, (window, picture, window_wide, surface_wide, picture_wide) = self.play(
            "draw_letterbox.gsrc", "window.png", "letterbox.png", "window_wide.png", "surface_wide.png",
            "letterbox_wide.png")
        room = ["-size", "40x30", "xc:#102040",
                *square("8x8", "#FF0000"), "-geometry", "+0+0", "-composite",
                *square("8x8", "#00FF00"), "-geometry", "+32+22", "-composite"]
        # 4:3 in 160 x 60: 80 x 60 at left = (160 - 80) / 2, the bars in the
        # window colour (0x203040 as 0xBBGGRR); screen_save takes the
        # application surface's rectangle alone.
        shown = ["(", *room, "-sample", "200%", ")"]
        self.assertPicture(window, self.compose("-size", "160x60", "xc:#403020", *shown, "-geometry", "+40+0",
                                                "-composite"))
        self.assertPicture(picture, self.compose(*shown[1:-1]))
        # Resized to 4:1 the room is drawn into 40 x 10, shown 160 x 40 at
        # top = (60 - 40) / 2.
        self.assertPicture(surface_wide, self.compose(*room, "-sample", "40x10!"))
        shown = ["(", *room, "-sample", "40x10!", "-sample", "400%", ")"]
        self.assertPicture(window_wide, self.compose("-size", "160x60", "xc:#403020", *shown, "-geometry",
                                                     "+0+10", "-composite"))
        self.assertPicture(picture_wide, self.compose(*shown[1:-1]))

    def test_surface_drawn_into_and_back_and_the_stack_limit(self):
        log, (saved, screen) = self.play("draw_surface.gsrc", "surface.png", "screen.png")
        surface = ["(", "-size", "24x16", "xc:#FFFFFF",
                   *square("8x8", "#FF0000"), "-geometry", "+0+0", "-composite",
                   *square("8x8", "#00FF00"), "-geometry", "+16+8", "-composite", ")"]
        self.assertPicture(saved, self.compose(*surface[1:-1]))
        # Seven pushes over the application surface's level take, the eighth
        # is refused and leaves surface 6 the target (it gets the eighth fill);
        # the seven resets end on the application surface and its view, so
        # the frame is shown and no unbalanced stack is reported.
        self.assertIn("\n1\n1\n1\n1\n1\n1\n1\nERROR!!! :: surface stack is full - ensure surface_reset_target() is "
                      "called for each surface_set_target().\n0\n", log)
        self.assertNotIn("Unbalanced surface stack", log)
        fills = ["#%02X8000" % (28 * (i + 1)) for i in range(8)]
        fills[6] = fills[7]
        row = []
        for i, fill in enumerate(fills[:7]):
            row += [*square("8x8", fill), "-geometry", "+%d+44" % (4 + 12 * i), "-composite"]
        want = self.compose(
            "-size", "96x64", "xc:#102040",
            *surface, "-geometry", "+4+4", "-composite",
            *surface[:-1], "-sample", "200%", ")", "-geometry", "+40+4", "-composite",
            *square("8x8", "#0000FF"), "-geometry", "+4+24", "-composite",
            *row,
            *square("8x8", "#0000FF"), "-geometry", "+84+52", "-composite")
        self.assertPicture(screen, want)

    def test_surface_tiled_by_texture_id_and_the_tile_cap(self):
        import time
        started = time.monotonic()
        log, (shot,) = self.play("draw_tiled.gsrc", "tiled.png")
        # The 16 x 16 tile repeated over the room from (4, 4), so the room's
        # edges cut tiles on every side.
        want = self.compose(
            "-size", "16x16", "xc:#FF0000", "-size", "8x16", "xc:#00FF00", "-geometry", "+8+0", "-composite",
            "-write", "mpr:tile", "+delete", "-size", "64x48", "tile:mpr:tile", "-roll", "+4+4")
        self.assertPicture(shot, want)
        # 16.7 million one-pixel tiles are past the cap: not drawn, and the
        # frames that ask for them stay quick (one draw call per tile before).
        self.assertIn("flooded\n", log)
        self.assertLess(time.monotonic() - started, 60)


if __name__ == "__main__":
    unittest.main()
