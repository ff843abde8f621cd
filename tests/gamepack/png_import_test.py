"""PNG files painted into texture pages by gamepack's `image` key: the page
the built game holds, decoded by PIL, has the file's pixels at the given
corner whatever the file's colour type, and files that cannot be used are
refused with the line and the reason."""
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    from PIL import Image
except ImportError:
    sys.exit("python3-pil is missing: install the Debian package python3-pil")

GAMEPACK = sys.argv.pop(1)


def page_of(game):
    """The first texture page's PNG, found through the TXTR chunk's first record."""
    assert game[:4] == b"FORM"
    at = 8
    while at < len(game):
        tag, size = game[at:at + 4], struct.unpack_from("<I", game, at + 4)[0]
        if tag == b"TXTR":
            start = game.index(b"\x89PNG", at + 8)
            return Image.open(io.BytesIO(game[start:at + 8 + size])).convert("RGBA")
        at += 8 + size
    raise AssertionError("no TXTR chunk")


class PngImport(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def build(self, page_lines):
        source = self.path("g.gsrc")
        with open(source, "w") as f:
            f.write("[header]\nbytecode 16\nrooms r\n[room r]\n[texture_page]\nsize 16 8\nfill 0xFF102030\n")
            f.write("".join(line + "\n" for line in page_lines))
        out = self.path("g.win")
        return subprocess.run([GAMEPACK, "build", source, "-o", out, "--no-debug"], capture_output=True,
                              text=True), out

    def test_pixels_of_every_colour_type_land_at_the_corner(self):
        rgba = Image.new("RGBA", (3, 2))
        rgba.putdata([(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0),
                      (1, 2, 3, 4), (200, 100, 50, 255), (9, 9, 9, 9)])
        palette = rgba.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=8)
        grey = Image.new("LA", (2, 3))
        grey.putdata([(0, 255), (50, 10), (100, 200), (150, 0), (200, 77), (255, 255)])
        for name, image, corner in [("rgba.png", rgba, (2, 3)), ("palette.png", palette, (13, 6)),
                                    ("grey.png", grey, (0, 0))]:
            with self.subTest(name):
                image.save(self.path(name))
                result, out = self.build(['image "%s" %d %d' % ((name,) + corner)])
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(out, "rb") as f:
                    page = page_of(f.read())
                want = Image.new("RGBA", (16, 8), (0x10, 0x20, 0x30, 0xFF))
                want.paste(image.convert("RGBA"), corner)  # paste replaces, alpha included
                self.assertEqual(list(page.getdata()), list(want.getdata()))

    def test_unusable_files_are_refused_with_the_line(self):
        Image.new("RGBA", (4, 4)).save(self.path("big.png"))
        with open(self.path("text.png"), "w") as f:
            f.write("not a picture")
        for line, reason in [('image "big.png" 13 0', "big.png is 4 x 4 pixels and does not fit the page at 13, 0"),
                             ('image "text.png" 0 0', "cannot decode PNG text.png"),
                             ('image "gone.png" 0 0', "cannot read data file")]:
            with self.subTest(line):
                result, _ = self.build([line])
                self.assertEqual(result.returncode, 1)
                self.assertIn("g.gsrc:8: ", result.stderr)
                self.assertIn(reason, result.stderr)


if __name__ == "__main__":
    unittest.main()
