"""Skeleton sprites played by the real runner (tests/games/skeleton_draw.gsrc):
a kind-2 sprite written by gamepack, drawn by the default draw and compared
with python3-pil polygons at corners numpy computes from the bone chain;
mirroring by a negative image_xscale; image_number at room speeds 30 and 60;
one Animation Update per draw; the Animation Event with its map; and a
rewound image_index drawing the earlier pose again.
"""
import importlib
import math
import unittest

import test_runner_e2e as e2e
import test_drawing_e2e as drawing

BACKGROUND = (0x10, 0x20, 0x40)  # the room colour 0x402010 (0xBBGGRR)
RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)


def need(module, package):
    try:
        return importlib.import_module(module)
    except ImportError:
        raise AssertionError("the outside model %s is missing: install the Debian package %s" % (module, package))


def local(np, x, y, degrees):
    r = math.radians(degrees)
    return np.array([[math.cos(r), -math.sin(r), x], [math.sin(r), math.cos(r), y], [0, 0, 1.0]])


def polygons(np, x, y, xscale, t):
    """The three attachments' screen polygons, in draw order, for the
    skeleton at (x, y) posed at time t (seconds): the hip turns 0 to 90
    degrees and the arm 0 to -60 over the one-second animation."""
    # y-down: the data's y axis is turned over; a negative x scale flips x.
    root = np.array([[1.0, 0, x], [0, 1.0, y], [0, 0, 1.0]]) @ np.diag([-1.0 if xscale < 0 else 1.0, -1.0, 1.0])
    hip = root @ local(np, 0, 0, 90 * t)
    arm = hip @ local(np, 20, 0, -60 * t)

    def place(m, pts):
        return [tuple((m @ np.array([px, py, 1.0]))[:2]) for px, py in pts]

    return [(RED, place(hip, [(-8, -4), (-8, 4), (8, 4), (8, -4)])),
            (GREEN, place(arm, [(0, -3), (0, 3), (12, 3), (12, -3)])),
            (BLUE, place(arm, [(12, -4), (20, -4), (20, 4), (12, 4)]))]


def crop_half(picture, half):
    """The left (0) or right (1) half of a (width, height, RGBA) picture."""
    width, height, pixels = picture
    w = width // 2
    rows = [pixels[(y * width + half * w) * 4:(y * width + half * w + w) * 4] for y in range(height)]
    return w, height, b"".join(rows)


class Skeletons(e2e.RunnerCase):
    play = drawing.Drawing.play

    def reference(self, frame, rate, mirrored=True):
        """The scene PIL fills at `frame` of `rate` frames a second: the
        skeleton at (40, 36) and, `mirrored`, the one at (120, 36)."""
        np = need("numpy", "python3-numpy")
        image_mod = need("PIL.Image", "python3-pil")
        draw_mod = need("PIL.ImageDraw", "python3-pil")
        image = image_mod.new("RGBA", (160, 64), BACKGROUND + (255,))
        pen = draw_mod.Draw(image)
        for x, xscale in ((40, 1), (120, -1))[:2 if mirrored else 1]:
            for colour, points in polygons(np, x, 36, xscale, frame / rate):
                # PIL fills pixel centres at integer coordinates; GL at half-integers.
                pen.polygon([(px - 0.5, py - 0.5) for px, py in points], fill=colour + (255,))
        return 160, 64, image.tobytes()

    def assertInteriorsMatch(self, shot, want, label, halves=(0, 1)):
        """Pixels whose 3 x 3 neighbourhood is one colour in the reference
        match exactly, and each attachment colour is among them on each
        skeleton's half of the room (0 left, 1 right)."""
        self.assertEqual(shot[:2], want[:2], "picture size")
        for half in halves:
            compared, bad = drawing.interior_differences(crop_half(shot, half), crop_half(want, half))
            self.assertEqual(len(bad), 0, "%s, half %d: %d interior pixels differ, first (x, y, drawn, wanted): %s" %
                             (label, half, len(bad), bad[:6]))
            for colour in (RED, GREEN, BLUE):
                self.assertGreater(compared.count(colour), 6,
                                   "%s: too little %s on skeleton %d to compare" % (label, colour, half))

    def test_poses_drawn_mirrored_counted_and_rewound(self):
        log, shots = self.play("skeleton_draw.gsrc", "1.png", "10.png", "20.png", "fast0_0.png", "fast1_1.png",
                               "fast3_3.png", "fast1_4.png")
        first, tenth, twentieth, fast0, fast1, fast3, fast1_again = shots
        for frame, shot in ((1, first), (10, tenth), (20, twentieth)):
            self.assertInteriorsMatch(shot, self.reference(frame, 30), "frame %d" % frame)
        # Speed 60: the same animation has 60 frames, frame 3 is 3/60 s in.
        self.assertInteriorsMatch(fast0, self.reference(0, 60, False), "fast frame 0", (0,))
        self.assertInteriorsMatch(fast3, self.reference(3, 60, False), "fast frame 3", (0,))
        # Stepping image_index back from 3 to 1 rewinds the state: the same
        # picture as frame 1 the first time.
        self.assertEqual(fast1_again[2], fast1[2], "the rewound pose differs from frame 1's")
        self.assertNotEqual(fast3[2], fast1[2])

        lines = [l for l in log.splitlines() if l.startswith(("frame=", "event ", "fast "))]
        # One pose per draw: the frame advances by one a step, image_number is
        # trunc(30 × 1 s + 0.5), and Animation Update ran once per draw.
        frames = [l for l in lines if l.startswith("frame=")]
        self.assertEqual(frames, ["frame=%d number=30 updates=%d" % (n, n) for n in range(1, 21)], log)
        # The key at 0.5 s fires once, while frame 15 (15/30 s) is posed, with its map.
        events = [i for i, l in enumerate(lines) if l.startswith("event ")]
        self.assertEqual(len(events), 1, lines)
        self.assertEqual(lines[events[0]], "event name=hit string=bang integer=7 float=1.50 track=0")
        self.assertEqual(lines[events[0] + 1], "frame=15 number=30 updates=15")
        self.assertIn("fast number=60", lines)


if __name__ == "__main__":
    unittest.main()
