"""Sprites made while the game runs, played by the real runner: the game
(tests/games/sprites_runtime.gsrc) adds sprites from image files that
ImageMagick writes into its save area and game folder and from a loopback
HTTP server of the test's own, duplicates a game-data sprite from its page,
grabs part of the screen and a surface as sprites and a background and
draws them; the saved screen is checked against the images as
python3-pil decodes them, and the printed values and reports against what
each call must give.
"""
import http.server
import io
import os
import subprocess
import threading
import unittest

import test_runner_e2e as e2e
from test_dates_e2e import values_of
from test_drawing_e2e import read_png

try:
    from PIL import Image
except ImportError:  # the test fails naming the package
    Image = None


class Server(http.server.BaseHTTPRequestHandler):
    """/u.png: the PNG; anything else: a 404 with a body."""
    png = b""

    def do_GET(self):
        found = self.path == "/u.png"
        body = self.png if found else b"no such image"
        self.send_response(200 if found else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class RuntimeSprites(e2e.RunnerCase):

    def convert(self, *args):
        subprocess.run(["convert", *args], check=True, capture_output=True)

    def test_files_strips_urls_duplicates_and_reports(self):
        if Image is None:
            self.fail("python3 module PIL is missing: install the Debian package python3-pil (scripts/install-deps)")
        area = os.path.join(self.dir, "data", "sprites_runtime")
        os.makedirs(area)
        save = lambda name: os.path.join(area, name)
        # A 32 x 8 strip of four squares; one file in both places (the save
        # area's green copy wins over the game folder's red one); JPEG, GIF
        # and the URL's PNG strip of two frames.
        self.convert("-size", "8x8", "xc:#FF0000", "xc:#00FF00", "xc:#0000FF", "xc:#FFFF00", "+append",
                     save("strip.png"))
        self.convert("-size", "8x8", "xc:#FF0000", os.path.join(self.game_dir, "shadow.png"))
        self.convert("-size", "8x8", "xc:#00FF00", save("shadow.png"))
        self.convert("-size", "8x8", "gradient:#3060C0-#C06030", save("j.jpg"))
        self.convert("-size", "8x8", "xc:#FF00FF", "-fill", "#00FFFF", "-draw", "rectangle 2,2 5,5", save("g.gif"))
        url_png = os.path.join(self.dir, "u.png")
        self.convert("-size", "8x8", "xc:#804020", "xc:#2080C0", "+append", url_png)
        with open(url_png, "rb") as f:
            Server.png = f.read()

        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Server)
        thread = threading.Thread(target=httpd.serve_forever, daemon=True)
        thread.start()
        base = "http://127.0.0.1:%d" % httpd.server_address[1]
        os.environ["SPRITE_URL"] = base + "/u.png"
        os.environ["SPRITE_MISSING_URL"] = base + "/missing.png"
        try:
            game = os.path.join(self.game_dir, "sprites_runtime.win")
            subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "sprites_runtime.gsrc"), "-o", game],
                           check=True, capture_output=True)
            log = os.path.join(self.dir, "sprites.log")
            code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        finally:
            httpd.shutdown()
            httpd.server_close()
            del os.environ["SPRITE_URL"], os.environ["SPRITE_MISSING_URL"]
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        got = values_of(text)

        self.assertEqual(got["strip width"], ["8"])
        self.assertEqual(got["strip number"], ["4"])
        self.assertEqual(got["missing"], ["-1"])
        self.assertEqual(got["dup width"], ["16"])
        self.assertEqual(got["grab width"], ["16"])
        # sprite_delete answers -1 for a sprite that no longer exists.
        self.assertEqual((got["delete"], got["delete again"], got["exists after delete"]), (["1"], ["-1"], ["0"]))
        self.assertEqual(got["url frames before"], ["0"], "empty until its request completes")
        # A game-data sprite has no images to merge into or change.
        merge = text.index("@merged")
        self.assertIn("sprite_merge() requires the destination sprite to have been duplicated", text[:merge])
        self.assertIn("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated",
                      text[merge:text.index("@alpha set")])

        # One image-loaded event per request, in either order.
        events = sorted(zip(got["image filename"], got["image id"], got["image http_status"], got["image status"],
                            got["url frames"]))
        self.assertEqual(len(events), 2, text)
        missing, found = events
        # A 404 with a body: "status" 0 (data arrived), the sprite stays empty.
        self.assertEqual((missing[0], missing[2], missing[3]), (base + "/missing.png", "404", "0"))
        self.assertEqual(found, (base + "/u.png", got["url index"][0], "200", "0", "2"))

        shot = read_png(os.path.join(area, "sprites.png"))
        want = Image.new("RGBA", (64, 48), (0, 0, 0, 255))
        strip = Image.open(save("strip.png")).convert("RGBA")
        want.paste(strip.crop((0, 0, 8, 8)), (0, 0))
        want.paste(strip.crop((24, 0, 32, 8)), (8, 0))
        want.paste(Image.open(save("shadow.png")).convert("RGBA"), (16, 0))
        want.paste(Image.open(save("j.jpg")).convert("RGBA"), (24, 0))
        want.paste(Image.open(save("g.gif")).convert("RGBA"), (32, 0))
        page = Image.new("RGBA", (8, 8))
        for colour, box in (((255, 0, 0, 255), (0, 0, 4, 4)), ((0, 255, 0, 255), (4, 0, 8, 4)),
                            ((0, 0, 255, 255), (0, 4, 4, 8)), ((255, 255, 0, 255), (4, 4, 8, 8))):
            page.paste(colour, box)
        want.paste(page.resize((16, 16), Image.NEAREST), (0, 16))
        want.paste(Image.open(io.BytesIO(Server.png)).convert("RGBA").crop((8, 0, 16, 8)), (32, 16))
        # The surface's colour as a sprite (8 x 4) and as a background (4 x 8):
        # red 0xE0, green 0x80, blue 0x20 whichever way it was grabbed.
        want.paste((224, 128, 32, 255), (56, 32, 64, 36))
        want.paste((224, 128, 32, 255), (56, 40, 60, 48))
        # sprite_create_from_screen of the top-left 16 x 8, drawn at (40, 32).
        want.paste(want.crop((0, 0, 16, 8)), (40, 32))
        self.assertEqual(shot[:2], (64, 48))
        wanted = want.tobytes()
        bad = [(i // 4 % 64, i // 4 // 64, tuple(shot[2][i:i + 4]), tuple(wanted[i:i + 4]))
               for i in range(0, 64 * 48 * 4, 4) if shot[2][i:i + 4] != wanted[i:i + 4]]
        self.assertTrue(not bad, "%d pixels differ, first (x, y, drawn, decoded): %s" % (len(bad), bad[:8]))


if __name__ == "__main__":
    unittest.main()
