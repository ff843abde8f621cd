"""End-to-end: collision events, the solid response and bounding boxes in a
gamepack game run by the real runner, with the collision-tree option on
(the tree and its work lists) and off (the object pair list)."""
import os
import subprocess
import unittest
from collections import defaultdict

import test_runner_e2e as e2e
from test_runner_e2e import GAMEPACK, GAMES, read

FRAMES = 24


def events(log):
    """{tag: {frame: [fields after the frame]}} from the event lines."""
    out = defaultdict(lambda: defaultdict(list))
    for line in log.splitlines():
        f = line.split()
        if len(f) >= 2 and f[0] in ("C1", "C2a", "C2b", "C3", "C4", "C5", "X", "A", "P") and f[1].isdigit():
            out[f[0]][int(f[1])].append(f[2:])
    return out


def event_order(log, frame, tags):
    """The tags of `tags` in the order their lines of `frame` were printed."""
    order = []
    for line in log.splitlines():
        f = line.split()
        if len(f) >= 2 and f[0] in tags and f[1] == str(frame):
            order.append(f[0])
    return order


def ball_positions(start, speed, wall_left, width, frames):
    """The ball's x after each step: it moves by its speed, and where that
    meets the wall it is put back (and put back again after the second
    move), so it stops at contact."""
    x, out = start, []
    for _ in range(frames):
        if not (x + speed + width - 1 >= wall_left and x + speed <= wall_left + width - 1):
            x += speed
        out.append(x)
    return out


class Collisions(e2e.RunnerCase):
    def play(self, options):
        """Builds the game with `options` lines appended (a later [options]
        section replaces earlier values) and runs it."""
        with open(os.path.join(GAMES, "world_collisions.gsrc")) as f:
            source = f.read() + "\n[options]\n" + "\n".join(options) + "\n"
        src = os.path.join(self.dir, "collisions.gsrc")
        with open(src, "w") as f:
            f.write(source)
        game = os.path.join(self.game_dir, "collisions.win")
        subprocess.run([GAMEPACK, "build", src, "-o", game], check=True, capture_output=True)
        self.runs = getattr(self, "runs", 0) + 1
        log = os.path.join(self.dir, "run%d.log" % self.runs)  # the log is appended to
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = read(log)
        self.assertEqual(code, 0, text + err)
        self.assertTrue(("\nC1 %d\n" % FRAMES) in text, "the game did not run all its frames")
        return text

    def test_both_modes(self):
        for mode, options in (("tree", ["collision_tree on"]), ("pair list", ["collision_tree off"])):
            with self.subTest(mode=mode):
                log = self.play(options)
                got = events(log)
                tree = mode == "tree"
                frames = range(1, FRAMES + 1)
                # Two overlapping movers: one pair, so one event, per step.
                self.assertEqual([len(got["C1"][f]) for f in frames], [1] * FRAMES)
                # Two touching static instances: both events every step. In
                # tree mode the one met becomes the mover of the next pass,
                # so the order of the two events flips every step; the pair
                # list walks its pair in one order.
                self.assertEqual([(len(got["C2a"][f]), len(got["C2b"][f])) for f in frames], [(1, 1)] * FRAMES)
                orders = [event_order(log, f, ("C2a", "C2b")) for f in frames]
                if tree:
                    for a, b in zip(orders, orders[1:]):
                        self.assertEqual(b, a[::-1], orders)
                else:
                    self.assertEqual(orders, [["C2a", "C2b"]] * FRAMES)
                # A precise two-frame instance that never moves is tested
                # every step: its mask meets the target from frame 10 on.
                self.assertEqual(sorted(got["C3"]), list(range(10, FRAMES + 1)))
                # An imprecise one that changes frame in place is not tested
                # again by the tree (nothing moved); the pair list tests it.
                self.assertEqual(sorted(got["C4"]), [] if tree else list(range(10, FRAMES + 1)))
                # An object colliding with itself: the pair list meets each
                # two instances in both orders, the tree once.
                for f in frames:
                    ids = sorted(v[0] for v in got["C5"][f])
                    self.assertEqual(len(set(ids)), 2)
                    self.assertEqual(len(ids), 2 if tree else 4, (f, ids))
                # The ball stops at contact with the solid wall; its box
                # follows it (bbox_left, bbox_right read in End Step).
                want = ball_positions(50, 3, 100, 16, FRAMES)
                balls = [got["X"][f] for f in frames]
                self.assertEqual([int(b[0][0]) for b in balls], want)
                self.assertEqual([(int(b[0][1]), int(b[0][2])) for b in balls], [(x, x + 15) for x in want])
                # 300 of 400 destroyed in one step (the tree is rebuilt):
                # the probe jumping onto the grid meets every one left.
                alive = sorted(v[0] for v in got["A"][4])
                self.assertEqual(len(alive), 100)
                self.assertEqual(sorted(v[0] for v in got["P"][4]), alive)

    def test_box_rounding_follows_the_options(self):
        # A 32 x 32 sprite with origin (16, 16) at (100.7, 50.5).
        cases = (
            (["collision_tree off"], "B 85 34 116 65"),
            (["collision_tree on", "integer_bounding_boxes off"], "B 84 34 115 65"),
            (["collision_tree on", "integer_bounding_boxes on"], "B 85 34 116 65"),
        )
        for options, want in cases:
            with self.subTest(options=options):
                log = self.play(options)
                self.assertEqual([line for line in log.splitlines() if line.startswith("B ")], [want])


if __name__ == "__main__":
    unittest.main()
