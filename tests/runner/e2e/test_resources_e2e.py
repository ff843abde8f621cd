"""The resource built-ins through the real runner: asset lookups, run-time
rooms, objects, time lines and paths, sprite and background queries,
prefetch and flush lists, saved backgrounds checked with pngcheck and
python3-pil, the rows of an older game, and script_execute read as a
value."""
import os
import shutil
import subprocess
import unittest

import test_runner_e2e as e2e

PYTHON = "/usr/bin/python3"


def results(log, first):
    """The game's debug lines from `first` on, report banners left out: a
    report shows as one "report: TEXT" line."""
    out, lines = [], log.split("\n")
    i = lines.index(first)
    while i < len(lines):
        line = lines[i]
        if line.startswith("ERROR!!! :: #####"):
            # The report's text is the first line after the banner's header
            # lines (ERROR in / action / of ... / for object ... / blank).
            j = i + 1
            while j < len(lines) and (lines[j].startswith(("ERROR in", "action number", "of ", "for object"))
                                      or lines[j] == ""):
                j += 1
            out.append("report: " + lines[j])
            j += 1
            while j < len(lines) and (lines[j].startswith((" at ", "####", "----", "stack frame is", "bvl_"))
                                      or lines[j] == ""):
                j += 1
            i = j
            continue
        out.append(line)
        if line == "end":
            break
        i += 1
    return out


def pil_rgba(path):
    """(width, height, [(r, g, b, a) per pixel, rows top first]) as python3-pil reads the file."""
    script = ("import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
              "print(im.size[0], im.size[1], im.tobytes().hex())")
    proc = subprocess.run([PYTHON, "-c", script, path], capture_output=True, text=True)
    if proc.returncode != 0:
        raise AssertionError("python3-pil cannot read %s (Debian package python3-pil): %s" % (path, proc.stderr))
    w, h, data = proc.stdout.split()
    raw = bytes.fromhex(data)
    return int(w), int(h), [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]


class Resources(e2e.RunnerCase):
    build = e2e.Gamepack.build
    run_built = e2e.Gamepack.run_built

    def setUp(self):
        super().setUp()
        if shutil.which("pngcheck") is None:
            self.fail("pngcheck is missing: install the Debian package pngcheck")

    def saved(self, project, name):
        return os.path.join(self.dir, "data", project, name)

    def test_edge_cases_of_the_lookups_and_the_asset_tables(self):
        code, log, err, _ = self.run_built("resources_edges.gsrc")
        self.assertEqual(code, 0, log + err)
        want = [
            "lookup",
            "2", "0",      # "shared": the sprite's index, the object's kind
            "255", "-1",   # "c_red": the constant's value; no asset kind
            "6", "3", "8", "5", "-1",  # a script, a room, a time line, a path, nothing
            "rooms",
            "12", "__newroom12", "13", "__newroom13", "-1",  # room 5 is an empty slot
            "5", "0", "0", "0", "0", "0",  # room_get_viewport(0, 8): five zeros
            "1", "10", "20", "300", "200",  # set then read back
            "-1", "7",     # room_get_camera(0, -1); a camera set on a template
            "paths",
            "0", "-1", "20",  # point 99 of three; path -1; point 1
            "report: Trying to duplicate non-existing path.", "0",
            "report: Appending a non-existing path.", "3",
            "objects",
            "40", "41", "42", "__newobject42",
            "1", "0",      # object_is_ancestor(o, -1) for a parentless o; (o, o)
            "0", "-1", "<undefined>",
            "report: Creating a cycle in the parent relation.", "-1", "1",
            "timelines",
            "4", "__newtimeline4", "2",
            "2",           # a script put on the existing moment 5 keeps the count
            "3", "7", "0", "-1",
            "sprites",
            "-1", "-1", "0",
            "report: sprite_duplicate: not supported for vector sprites", "0", "-1",
            "3",           # sprite_set_bbox outside mode 2 stores nothing
            # [bitmap, vector, missing]: the list stops at the vector sprite,
            # so the missing third is never looked up.
            "sprite_flush_multi: not supported for vector sprites (sprite id 1)", "-1",
            "sprite_prefetch_multi: array entry 0 has wrong type",
            "sprite_prefetch_multi: Sprite id 78 not found", "0",
            "sprite_prefetch: not supported for vector sprites (sprite id 1)", "-1",
            "sprite_prefetch: Sprite id 79 not found", "0",
            "0",
            "sprite_prefetch_multi: parameter should be array of sprite indices", "-1",
            "fonts",
            "1", "0", "1024",
            "sounds",
            "0", "-1", "0",  # audio system on: audio_delete does nothing; the legacy table has no 99
            "backgrounds",
            "0", "1", "9", "0",  # one background per create; none beyond
            "report: Trying to duplicate non-existing background.", "-1",
            "report: Trying to delete non-existing background.", "0",
            "report: Trying to save non-existing background bitmap.",
            "end"]
        self.assertEqual(results(log, "lookup"), want)

        for name in ("solid.png", "gradient.png"):
            path = self.saved("resources_edges", name)
            check = subprocess.run(["pngcheck", "-q", path], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, name + ": " + check.stdout)
        self.assertFalse(os.path.exists(self.saved("resources_edges", "none.png")))
        # 0x3366CC is blue 0x33, green 0x66, red 0xCC.
        w, h, pixels = pil_rgba(self.saved("resources_edges", "solid.png"))
        self.assertEqual((w, h), (6, 4))
        self.assertEqual(pixels, [(0xCC, 0x66, 0x33, 255)] * 24)
        # A horizontal gradient from red to blue: column x is x / width of
        # the way, the same on every row.
        w, h, pixels = pil_rgba(self.saved("resources_edges", "gradient.png"))
        self.assertEqual((w, h), (9, 3))
        for y in range(h):
            for x in range(w):
                t = x / w
                want_px = (255 * (1 - t), 0, 255 * t, 255)
                got = pixels[y * w + x]
                for a, b in zip(got, want_px):
                    self.assertLessEqual(abs(a - b), 1, "pixel %d, %d: %r, want %r" % (x, y, got, want_px))

    def test_an_older_games_rows_and_template_tiles(self):
        code, log, err, _ = self.run_built("resources_legacy.gsrc")
        self.assertEqual(code, 0, log + err)
        want = [
            "legacy",
            "-1", "0",     # object_get_depth and object_get_solid of no object
            "40", "-25",
            "report: Background does not exist.", "-1",
            "report: Background does not exist.", "-1",  # reported even when the room is missing too
            "-1",          # a missing room with an existing background: no report
            "second room",
            "127", "255", "0", "255",  # alphas 0.5, 2, -1 clamped and truncated; room_tile_add opaque
            "16777215",    # the blend stays white
            "70",          # room_set_view on view 0 stored the port; view 8 changed nothing
            "end"]
        self.assertEqual(results(log, "legacy"), want)

    def test_script_execute_read_as_a_value_takes_fifteen_arguments(self):
        code, log, err, _ = self.run_built("resources_script_execute.gsrc")
        self.assertEqual(code, 0, log + err)
        lines = results(log, "Run_Start")
        self.assertEqual(lines[1:], [
            "15",  # the row: 20 arguments after the index, the script sees 15
            "20",  # a compiled call keeps the interpreter's path
            "3",   # a function object as the first argument is called with the rest
            "report: Trying to execute non-existing script.", "0",
            "end"])


if __name__ == "__main__":
    unittest.main()
