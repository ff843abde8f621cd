"""Legacy backgrounds and tiles played by the real runner: the room's tiled
background, tiles in front of and behind an instance, a foreground, and the
draw_background* forms, against an ImageMagick composition; the tile
built-ins' results and reports; draw_background_tiled with a background
grabbed from the screen; and a damaged BGND chunk failing the load.
"""
import os
import struct
import subprocess
import unittest

import test_runner_e2e as e2e
import test_drawing_e2e as drawing
from test_drawing_e2e import square


def quads(*steps):
    """Background 1: blue, yellow over magenta, cyan (8 x 8 each), with
    `steps` applied to it alone."""
    return ["(", "(", *square("8x8", "#0000FF"), *square("8x8", "#FFFF00"), "+append", ")",
            "(", *square("8x8", "#FF00FF"), *square("8x8", "#00FFFF"), "+append", ")", "-append", *steps, ")"]


def halves(*steps):
    """Background 0: red on the left half, green on the right (16 x 16)."""
    return ["(", *square("8x16", "#FF0000"), *square("8x16", "#00FF00"), "+append", *steps, ")"]


class Played(e2e.RunnerCase):
    """The drawing group's helpers, without its tests."""
    play = drawing.Drawing.play
    compose = drawing.Drawing.compose
    assertPicture = drawing.Drawing.assertPicture


class BackgroundsDrawn(Played):

    def test_room_backgrounds_tiles_by_depth_and_draw_background_forms(self):
        _, (shot,) = self.play("backgrounds_legacy.gsrc", "backgrounds.png")
        want = self.compose(
            # Background 0 tiled from (4, 4) over the whole room.
            *halves(), "-write", "mpr:tile", "+delete", "-size", "64x48", "tile:mpr:tile", "-roll", "+4+4",
            # draw_background_stretched(0, 0, 0, 8, 4).
            *halves("-sample", "8x4!"), "-geometry", "+0+0", "-composite",
            # The yellow tile at depth 100 lies behind the instance's drawing,
            # which covers it: draw_background_ext(1, 16, 16, 2, 1, ...).
            *quads("-sample", "200%x100%"), "-geometry", "+16+16", "-composite",
            # draw_background_part(1, 8, 8, 8, 8, 0, 32): the cyan quadrant.
            *square("8x8", "#00FFFF"), "-geometry", "+0+32", "-composite",
            # draw_background_general(1, 0, 8, 8, 8, 40, 0, 2, 1, 0, white x 4, 1).
            *square("16x8", "#FF00FF"), "-geometry", "+40+0", "-composite",
            # The magenta tile at depth -100 in front of the instance.
            *square("8x8", "#FF00FF"), "-geometry", "+16+16", "-composite",
            # Background 1 as an untiled foreground at (48, 32).
            *quads(), "-geometry", "+48+32", "-composite")
        self.assertPicture(shot, want)

    def test_stretched_and_moving_room_backgrounds(self):
        _, (first, third) = self.play("backgrounds_moving.gsrc", "m1.png", "m3.png")

        def scene(shift):
            # Background 0 stretched to the room; background 1 tiled along
            # y 16 to 32 only, shifted right by `shift`.
            return self.compose(
                *halves("-sample", "64x48!"),
                "(", *quads(), "-write", "mpr:band", "+delete", "-size", "64x16", "tile:mpr:band", "-roll",
                "+%d+0" % shift, ")", "-geometry", "+0+16", "-composite")

        # Where the band stands on the first frame: the blue run of row 20
        # starts at the shift.
        row = [tuple(first[2][(20 * 64 + x) * 4:(20 * 64 + x) * 4 + 3]) for x in range(16)]
        starts = [x for x in range(16) if row[x] == (0, 0, 255) and row[x - 1] == (255, 255, 0)]
        self.assertEqual(len(starts), 1, row)
        self.assertPicture(first, scene(starts[0]))
        # Two steps later the band has moved 2 x 3 pixels further.
        self.assertPicture(third, scene((starts[0] + 6) % 16))


class BackgroundsTiled(Played):
    def test_draw_background_tiled_and_a_background_grabbed_from_the_screen(self):
        log, (shot,) = self.play("backgrounds_tiled.gsrc", "tiled.png")
        self.assertIn("@grab width\n8", log)
        half = ["(", *square("4x8", "#FF0000"), *square("4x8", "#00FF00"), "+append", ")"]
        want = self.compose(
            # The 8 x 8 background repeated over the room, one copy at (4, 4).
            *half, "-write", "mpr:tile", "+delete", "-size", "64x48", "tile:mpr:tile", "-roll", "+4+4",
            # The grab of the top-left 8 x 8 drawn at (50, 32), off the tiles' period.
            "(", "+clone", "-crop", "8x8+0+0", "+repage", ")", "-geometry", "+50+32", "-composite")
        self.assertPicture(shot, want)


class BackgroundData(Played):
    def test_tile_builtins(self):
        log, _ = self.play("backgrounds_tiles.gsrc")
        lines = [line for line in log.splitlines() if line.strip()]
        start = lines.index("ids none")
        got = {}
        i = start
        while i + 1 < len(lines):
            label = lines[i]
            if label == "missing background" or label == "missing tile x":
                # The report's block sits between the label and the result.
                j = i + 1
                while j < len(lines) and not lines[j].startswith("stack frame is"):
                    j += 1
                got[label] = lines[j + 2]
                i = j + 3
                continue
            if label == "e f g":
                got[label] = " ".join(lines[i + 1:i + 4])
                i += 4
                continue
            got[label] = lines[i + 1]
            i += 2
            if label == "count after layer delete":
                break
        a, b, d = 10000001, 10000002, 10000004
        want = {
            # No legacy tiles: the number 0 for both forms, not an array.
            "ids none": "0", "ids depth none": "0",
            "a": str(a), "b": str(b),
            # A new id is one above the highest handed out, even after a delete.
            "d": str(d),
            "ids": "{ { %d,%d,%d },  }" % (a, 10000003, d),
            "ids depth 5": "{ { %d,%d },  }" % (a, d),
            # Tiles but none at the depth: an array holding one 0.
            "ids depth 99": "{ { 0 },  }",
            "count": "3", "id at 1": "10000003", "id at 9": "-1", "exists b": "0",
            "missing background": "-1", "missing tile x": "0",
            # Stored as given: all 32 bits of the blend, an unclamped alpha.
            "blend": "-1", "alpha": "2",
            "x": "1.50", "y": "2.50", "left": "1", "top": "2", "width": "3", "height": "4",
            "background": "42", "depth": "6", "visible": "0",
            "visible after show": "1", "x after shift": "11.50", "depth after layer depth": "8",
            "xscale": "-1", "yscale": "1",
            # A tile mirrored by xscale -1 covers [x - width, x).
            "find mirrored inside": "10000005", "find mirrored at x": "-1",
            # The nearer centre wins; on a tie the tile added first.
            "e f g": "10000005 10000006 10000007",
            "find nearer": "10000007", "find tie": "10000006",
            "exists e": "0", "visible f": "0", "count after layer delete": "3",
        }
        self.assertEqual(got, want)
        self.assertIn("Background does not exist.", log)
        self.assertIn("Tile does not exist.", log)

    def test_damaged_bgnd_fails_the_load_naming_it(self):
        game = os.path.join(self.game_dir, "bad.win")
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "backgrounds_legacy.gsrc"), "-o", game],
                       check=True, capture_output=True)
        with open(game, "rb") as f:
            data = bytearray(f.read())
        at = 8
        while data[at:at + 4] != b"BGND":
            at += 8 + struct.unpack_from("<I", data, at + 4)[0]
        payload = at + 8
        record = struct.unpack_from("<I", data, payload + 4)[0]
        cases = {
            "record past the chunk": (payload + 4, 0xFFFFFF00),
            "name offset past the file": (record, len(data) + 100),
            "page entry offset past the file": (record + 16, len(data) - 4),
        }
        for name, (offset, value) in cases.items():
            with self.subTest(name):
                damaged = bytearray(data)
                struct.pack_into("<I", damaged, offset, value)
                path = self.write_game(bytes(damaged), "damaged.win")
                log = os.path.join(self.dir, "damaged.log")
                code, out, err = self.run_runner("-game", path, "-debugoutput", log)
                text = (e2e.read(log) if os.path.exists(log) else "") + out + err
                self.assertNotEqual(code, 0, text)
                self.assertIn("Failed to load the game", text)
                self.assertIn("BGND: background 0", text)


if __name__ == "__main__":
    unittest.main()
