"""End-to-end: joints, the physics built-ins and the debug views of a
gamepack game (physics_joints.gsrc) run by the real runner. The joint
invariants are checked from the positions the game prints over 120 frames;
the value kinds and messages from its log; the placement tests against
Box2D's b2TestOverlap driven directly (physics_reference); the debug views
from the screen the game saved, read by ImageMagick."""
import math
import os
import struct
import subprocess
import unittest
from collections import defaultdict

import test_drawing_e2e as drawing
import test_runner_e2e as e2e
from test_physics_e2e import REFERENCE

FRAMES = 120
OVERLAPS = [(400, 400, 0), (412, 400, 0), (413, 400, 0), (420, 386, 0), (420, 386, 90), (418, 410, 30),
            (418, 410, -30), (430, 420, 90)]
W = "The current room does not have a physics world representation"
R = "No room is available to create a physics world for"
I = "The instance does not have an associated physics representation"
F = "The physics fixture does not exist"
B = "Cannot bind a fixture if no physics world exists for the current room"
J = "A joint does not exist"


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class PhysicsJoints(e2e.RunnerCase):
    build = e2e.Gamepack.build
    log = picture = None

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(REFERENCE):
            raise AssertionError("physics_reference is not built (it needs libbox2d-dev): " + REFERENCE)

    def play(self):
        """The game's log and its saved screen, from one run shared by the tests."""
        if PhysicsJoints.log is None:
            text, shots = drawing.Drawing.play(self, "physics_joints.gsrc", "debug.png")
            self.assertIn("M plain end", text)
            PhysicsJoints.log, PhysicsJoints.picture = text, shots[0]
        return PhysicsJoints.log

    def frames(self):
        """{tag: {frame: [four floats]}} of the joint scene."""
        out = defaultdict(dict)
        for line in self.play().splitlines():
            f = line.split()
            if len(f) == 6 and f[0] in "DRAPQW" and f[1].isdigit():
                out[f[0]][int(f[1])] = list(map(float, f[2:]))
        for tag in "DRAPQW":
            self.assertEqual(sorted(out[tag]), list(range(1, FRAMES + 1)), tag)
        return out

    def values(self):
        out = {}
        for line in self.play().splitlines():
            f = line.split()
            if len(f) == 3 and f[0] == "V":
                out[f[1]] = float(f[2])
        return out

    def between(self, start, end):
        """The log from marker line "M start" to "M end"."""
        log = self.play()
        a = log.index("M %s\n" % start)
        return log[a:log.index("M %s\n" % end, a)]

    def test_joint_invariants_hold_every_frame(self):
        got = self.frames()
        for frame in range(1, FRAMES + 1):
            with self.subTest(frame=frame):
                ax, ay, bx, by = got["D"][frame]
                self.assertAlmostEqual(math.hypot(bx - ax, by - ay), 50, delta=0.5)
                ax, ay, bx, by = got["R"][frame]
                self.assertLessEqual(math.hypot(bx - ax, by - ay), 60.5)
                bx, by, angle, _ = got["A"][frame]
                # The bar swinging into its limit at one step a frame
                # overshoots by a few degrees before the solver pushes it back.
                self.assertLessEqual(abs(angle), math.radians(45 + 5))
                self.assertLessEqual(abs(math.degrees(math.atan2(by - 100, bx - 400))), 45 + 5)
                bx, by, rotation, _ = got["P"][frame]
                # On the axis (1, 1) through the anchor, not turning.
                self.assertAlmostEqual((bx - 100) - (by - 300), 0, delta=0.5)
                self.assertAlmostEqual(rotation, 0, delta=0.5)
                ax, ay, bx, by = got["Q"][frame]
                length = math.hypot(ax - 300, ay - 200) + 2 * math.hypot(bx - 400, by - 200)
                self.assertAlmostEqual(length, 300, delta=2.0)
                ra, rb, _, _ = got["W"][frame]
                self.assertAlmostEqual(rb - ra, 0, delta=1.0)
        # The scenes moved: the joints had work to do.
        self.assertGreater(got["D"][FRAMES][3] - 100, 20)
        self.assertGreater(max(math.hypot(r[2] - r[0], r[3] - r[1]) for r in got["R"].values()), 59.5)
        self.assertGreater(max(got["A"][f][2] for f in got["A"]), math.radians(40))
        self.assertGreater(got["P"][FRAMES][0] - 120, 20)
        self.assertGreater(got["Q"][FRAMES][1] - 300, 20)
        self.assertGreater(abs(got["W"][FRAMES][0]), 20)

    def test_value_kinds_gears_and_deletions(self):
        v = self.values()
        cases = {
            "length": 100, "length_after": 50,  # written in metres, read in pixels
            "lower": -45, "upper": 45, "limit": 1,
            "weld": f32(-math.pi / 2),
            "gear_distance": -1,
            "j1": 0, "j2": 0,  # the destroyed instance's joints are gone
            "gear_after": 0,  # the gear went with the revolute joint under it
            "rev2_after": 400,  # the other joint under it stays
        }
        for label, want in cases.items():
            with self.subTest(label=label):
                self.assertAlmostEqual(v[label], want, places=5)
        self.assertGreater(v["gear"], 0)
        self.assertEqual(v["j1_before"], 500)
        self.assertEqual(self.between("destroyed", "end destroyed").count(J), 2)
        self.assertEqual(self.between("revolute deleted", "unknown second").count(J), 1)

    def test_body_rows_against_closed_forms(self):
        v = self.values()
        m, inertia, s, dt, g = math.pi, math.pi / 2, 0.1, 1 / 30, 5  # a disc of radius 1 m, density 1
        deg = 180 / math.pi
        cases = {
            # impulses change the velocity at once; forces and torques over
            # the next step of 1/30 s (gravity (0, 5) set before it)
            "b_impulse_vx": 3 / m / s,
            "b_angular_impulse": 2 / inertia * deg,
            "b_local_impulse_vy": 3 / m / s,
            "b_local_impulse_w": 1 * 3 / inertia * deg,  # (1 m, 0) x (0, 3)
            "b_force_vx": 6 / m * dt / s,
            "b_torque_w": 3 / inertia * dt * deg,
            "b_local_force_vy": (6 / m + g) * dt / s,
            "b_gravity_vy": g * dt / s,
            "b_mass_set": 2,
            "b_friction": 0.25, "b_restitution": 0.5, "b_density": 1, "b_density_unused": 0,
            "b_friction_set": 0.125, "b_restitution_set": 0.0625,
            "b_mass_doubled": 2 * m,
            "b_linear_damping": 0.5, "b_angular_damping": 0.75,
            "b_kinematic": 1, "b_sleeping": 1,
            "b_edge": 0, "b_polygon": 0, "b_chain": 0,
            "b_polygon_mass": 2,  # a triangle of 2 m^2
            "b_motor_speed": 2, "b_motor_torque_max": 1000,
            "b_motor_w": 2 * deg,  # the motor switched on after creation turns the wheel
        }
        for label, want in cases.items():
            with self.subTest(label=label):
                self.assertAlmostEqual(v[label], want, delta=abs(want) * 1e-5 + 1e-6)
        self.assertIn("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points",
                      self.between("box point", "box point end"))
        self.assertIn(F, self.between("deleted fixture", "deleted fixture end"))

    def test_messages_and_results(self):
        v = self.values()
        cases = [
            ("no room", "revolute deleted", [R]),
            ("unknown second", "unknown first", ["Unable to find instance: 123456"]),
            ("unknown first", "no body", ["Unable to find instance: 654321"]),
            ("no body", "caller",
             ["physics_joint_weld_create: An instance does not have an associated physics representation"]),
            ("caller", "unknown fixture", [I]),
            ("unknown fixture", "unknown joint", [F]),
            ("unknown joint", "end messages", [J]),
            ("plain unknown fixture", "plain bind", [F]),
            ("plain bind", "plain gravity", [B]),
            ("plain gravity", "plain circle", [W]),
            ("plain circle", "plain joint delete", [W]),
            ("plain joint delete", "plain create", [W]),
        ]
        for start, end, messages in cases:
            with self.subTest(start=start):
                text = self.between(start, end)
                for m in messages:
                    self.assertIn(m, text)
                self.assertEqual(text.count("ERROR in"), len(messages), text)
        self.assertNotIn("ERROR in", self.between("end messages", "destroyed"))
        # physics_world_create gives the plain room a world: no message after.
        self.assertNotIn("ERROR in", self.between("plain create", "plain end"))
        for label, want in [("unknown_second", -1), ("unknown_first", -1), ("no_body", -1), ("unknown_joint", 0),
                            ("plain_unknown_bind", -1), ("plain_bind", -1), ("plain_bound", 0),
                            ("bind_three", 2), ("remove_without_bodies", -1), ("remove_present", 1),
                            ("remove_again", 0)]:
            with self.subTest(label=label):
                self.assertEqual(v[label], want)

    def test_placement_tests_match_the_library(self):
        v = self.values()
        args = [str(n) for triple in OVERLAPS for n in triple]
        ref = subprocess.run([REFERENCE, "overlap", *args], check=True, capture_output=True,
                             text=True).stdout.split()
        want = dict(zip(ref[0::2], map(float, ref[1::2])))
        self.assertEqual(len(want), len(OVERLAPS))
        self.assertEqual({k: v[k] for k in want}, want)
        self.assertEqual(set(want.values()), {0.0, 1.0})
        self.assertEqual(v["ov_self"], 1)

    def test_debug_views(self):
        self.play()
        width, height, rgba = PhysicsJoints.picture
        px = lambda x, y: tuple(rgba[(y * width + x) * 4:(y * width + x) * 4 + 3])
        # 16 | 32 draws nothing on the black screen.
        self.assertEqual(self.values()["empty_pixel"], 0)
        # 1 | 4: the static box (half size 10 px at s = 0.02) filled in the
        # library's static colour, and its centre of mass as a red axis along
        # x and a blue one along y, 0.4 m = 20 px long.
        static = tuple(int(round(f32(f32(c) * 255))) for c in (0.5, 0.9, 0.5))
        for x, y in [(92, 92), (108, 92), (92, 108), (96, 104)]:
            self.assertEqual(px(x, y), static, (x, y))
        self.assertEqual(px(100, 86), (0, 0, 0))
        self.assertEqual(px(114, 86), (0, 0, 0))
        red = [(x, y) for y in range(height) for x in range(width) if px(x, y) == (255, 0, 0)]
        blue = [(x, y) for y in range(height) for x in range(width) if px(x, y) == (0, 0, 255)]
        box_red = [p for p in red if p[0] < 200]
        self.assertTrue(box_red and all(98 <= y <= 101 for _, y in box_red), box_red)
        self.assertIn(max(x for x, _ in box_red), (119, 120))
        box_blue = [p for p in blue if p[0] < 200]
        self.assertTrue(box_blue and all(98 <= x <= 101 for x, _ in box_blue), box_blue)
        self.assertIn(max(y for _, y in box_blue), (119, 120))
        # physics_draw_debug in white: the circle bound with offset (20, 0) at
        # (300, 100) is drawn around its body's origin (280, 100), radius 10.
        white = [(x, y) for y in range(height) for x in range(width) if px(x, y) == (255, 255, 255)]
        self.assertGreater(len(white), 30)
        # The outline is a polygon through points of the circle: its pixels
        # lie between the chords and the circle, a pixel either side.
        for x, y in white:
            self.assertTrue(8 <= math.hypot(x - 280, y - 100) <= 11.5, (x, y))
        xs, ys = [x for x, _ in white], [y for _, y in white]
        self.assertLessEqual(abs((min(xs) + max(xs) + 1) / 2 - 280), 1)
        self.assertLessEqual(abs((min(ys) + max(ys) + 1) / 2 - 100), 1)
        self.assertGreaterEqual(max(xs) - min(xs), 18)


if __name__ == "__main__":
    unittest.main()
