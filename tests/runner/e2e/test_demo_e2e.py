"""The demo game of examples/demo under the offscreen driver: it builds and
plays, its sprites move and bounce off the room's edges, and a frame saved by
the game's own screen_save shows them where they are, through the view that
doubles the room into the window. The source-format example in gamepack's
README is the demo's own text."""
import os
import re
import subprocess

import test_runner_e2e as e2e

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
DEMO = os.path.join(ROOT, "examples", "demo", "demo.gsrc")
README = os.path.join(ROOT, "tools", "gamepack", "README.md")

ROOM_W, ROOM_H, SCALE = 320, 240, 2  # the room and its view's port of 640 x 480
FRAMES = 134  # every instance meets an edge before this frame
BACKGROUND = (0x18, 0x28, 0x40)  # the room colour 0x402818 (0xBBGGRR)
BALL_RED = (0xD0, 0x20, 0x20)
BOX_COLOURS = [(0x20, 0x40, 0xE0), (0x20, 0xD0, 0xE0)]  # the box's two frames
WHITE = (0xFF, 0xFF, 0xFF)

# A probe added to the demo's room: each End Step (after the motion) prints
# every ball's and box's id and position; at frame FRAMES its Draw GUI event
# saves the window and ends the game.
PROBE = """
[variables]
builtin id

[object obj_probe]
event create 0 {
    push.d 0
    pop.v.d self.frames
}
event step 2 {
    push.v self.frames
    push.d 1
    add.d.v
    pop.v.v self.frames
    push_i 0                  ; with (obj_ball): its child obj_box too
    pushenv done
body:
    push.s "at "
    conv.s.v
    push.v self.id
    call.i string 1
    add.v.v
    push.s " "
    add.s.v
    push.v self.x
    call.i string 1
    add.v.v
    push.s " "
    add.s.v
    push.v self.y
    call.i string 1
    add.v.v
    push.s " "
    add.s.v
    push.v self.image_index
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
done:
    popenv body
}
event draw 64 {
    push.v self.frames
    push.d %d
    set.d.v eq
    bf skip
    push.s "demo_frame.png"
    conv.s.v
    call.i screen_save 1
    popz.v
    call.i game_end 0
    popz.v
skip:
}
""" % FRAMES


class Demo(e2e.RunnerCase):
    def probed_source(self):
        # The room is the demo's last section: the probe's instance joins
        # it, the probe's object goes before it.
        text = e2e.read(DEMO)
        sections = re.findall(r"^\[(\w+)", text, re.M)
        self.assertEqual(sections[-1], "room", "the demo's room is no longer its last section")
        at = text.index("\n[room ")
        return text[:at] + PROBE + text[at:] + "\ninstance 0 0 obj_probe\n"

    def build(self, text, name):
        source = os.path.join(self.dir, name + ".gsrc")
        with open(source, "w") as out:
            out.write(text)
        game = os.path.join(self.game_dir, name + ".win")
        built = subprocess.run([e2e.GAMEPACK, "build", source, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        return game

    def pixels(self, png):
        """The saved frame as rows of (r, g, b), read by ImageMagick."""
        size = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True)
        w, h = map(int, size.stdout.split())
        raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        self.assertEqual(len(raw), w * h * 3)
        return w, h, lambda x, y: tuple(raw[(y * w + x) * 3:(y * w + x) * 3 + 3])

    def test_demo_builds_as_it_stands(self):
        # `make run` builds exactly this file (the probed one adds to it).
        self.assertGreater(os.path.getsize(self.build(e2e.read(DEMO), "demo")), 0)

    def test_sprites_move_bounce_and_are_drawn_where_they_are(self):
        game = self.build(self.probed_source(), "demo_probed")
        log = os.path.join(self.dir, "demo.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = e2e.read(log)
        self.assertEqual(code, 0, text + err)
        self.assertNotIn("ERROR", text + err)
        tracks = {}
        for line in text.splitlines():
            if line.startswith("at "):
                ident, x, y, image = line.split()[1:]
                tracks.setdefault(int(ident), []).append((float(x), float(y), float(image)))
        self.assertEqual(len(tracks), 6, text)
        boxes = sorted(tracks)[4:]  # the room's last two instances
        for ident, track in tracks.items():
            with self.subTest(instance=ident):
                self.assertEqual(len(track), FRAMES)
                for x, y, _ in track:
                    self.assertTrue(-8 <= x <= ROOM_W + 8 and -8 <= y <= ROOM_H + 8, (x, y))
                # Moving every frame, and turned round at an edge at least once.
                steps = [(b[0] - a[0], b[1] - a[1]) for a, b in zip(track, track[1:])]
                self.assertTrue(all(dx != 0 and dy != 0 for dx, dy in steps), steps)
                turns = [i for i in range(1, len(steps))
                         if any((steps[i - 1][k] > 0) != (steps[i][k] > 0) for k in (0, 1))]
                self.assertTrue(turns, track)
                for i in turns:
                    x, y, _ = track[i]
                    self.assertTrue(min(x, ROOM_W - x, y, ROOM_H - y) < 8 + 5, (i, x, y))
                # Animated: the image index goes on by the object's image speed.
                speed, frames = (0.05, 2) if ident in boxes else (0.25, 4)
                for a, b in zip(track, track[1:]):
                    self.assertAlmostEqual((b[2] - a[2]) % frames, speed, delta=0.011)

        saved = [os.path.join(d, n) for d, _, names in os.walk(self.dir) for n in names if n == "demo_frame.png"]
        self.assertEqual(len(saved), 1, text)
        if os.environ.get("DEMO_KEEP_FRAME"):
            import shutil
            shutil.copy(saved[0], os.environ["DEMO_KEEP_FRAME"])
        w, h, at = self.pixels(saved[0])
        self.assertEqual((w, h), (ROOM_W * SCALE, ROOM_H * SCALE))
        self.assertEqual(at(1, 1), BACKGROUND)
        # The last positions printed are those drawn. Each sprite is looked
        # at where no other one overlaps it: a ball's centre is red (the
        # default draw), a box's corner is its own colour (its draw_sprite).
        # at (x - 8 + dx, y - 8 + dy) in the room: a ball's red body and the
        # white spot of its frame (the default draw), a box's rim in its
        # frame's colour (its draw_sprite).
        last = {i: t[-1] for i, t in tracks.items()}
        pixel = lambda x, y, dx, dy: at(int((x - 8 + dx) * SCALE), int((y - 8 + dy) * SCALE))
        checked = 0
        for ident, (x, y, image) in last.items():
            if any(abs(x - ox) < 20 and abs(y - oy) < 20 for o, (ox, oy, _) in last.items() if o != ident):
                continue
            if ident in boxes:
                self.assertEqual(pixel(x, y, 1, 1), BOX_COLOURS[int(image) % 2], (ident, x, y, image))
            else:
                self.assertEqual(pixel(x, y, 8, 8), BALL_RED, (ident, x, y))
                spot = [(5, 5), (11, 5), (11, 11), (5, 11)][int(image) % 4]
                self.assertEqual(pixel(x, y, *spot), WHITE, (ident, x, y, image))
            checked += 1
        self.assertGreater(checked, 0, last)

    def test_readme_example_is_the_demos_text(self):
        readme = e2e.read(README)
        part = readme[readme.index("## A whole game: the demo"):]
        blocks = re.findall(r"```\n(.*?)```", part, re.S)
        self.assertTrue(blocks)
        demo = e2e.read(DEMO)
        for block in blocks:
            self.assertIn(block, demo)
