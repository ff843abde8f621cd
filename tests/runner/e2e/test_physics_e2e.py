"""End-to-end: physics rooms of a gamepack game (world_physics.gsrc) run by
the real runner: free fall against the closed form and, bit for bit,
against Box2D driven directly (physics_reference); bodies bound with
offsets and angles, body types, partners that collide and objects that pass
through, collision events with their contact data, a sensor, a paused
world's path body, and a room whose scale would divide by zero."""
import math
import os
import subprocess
import unittest
from collections import defaultdict

import test_runner_e2e as e2e

REFERENCE = os.environ.get("PHYSICS_REFERENCE", os.path.join(e2e.BUILT, "tests", "physics_reference",
                                                              "physics_reference"))
FALL_FRAMES = 10
PARTNER_FRAMES = 18
SCALE = 0.1
GRAVITY = 10.0
FPS = 30


def tagged(log):
    """{tag: {frame: [line fields after the frame]}}; a tag printed twice
    in a frame keeps both lines."""
    out = defaultdict(lambda: defaultdict(list))
    for line in log.splitlines():
        f = line.split()
        if len(f) == 6 and f[1].isdigit():
            out[f[0]][int(f[1])].append(f[2:])
    return out


def raw_lines(log, tag):
    return [line for line in log.splitlines() if line.startswith(tag + " ")]


def sub_steps(rate):
    """The step lengths of one frame: rate / fps steps of 1 / rate, the last
    one a fraction of that."""
    n, dt, out = rate / FPS, 1.0 / rate, []
    while n > 1e-9:
        out.append(dt if n > 1 else n * dt)
        n -= 1
    return out


def free_fall(rate, frames, y0=50.0):
    """The solver's integration (v += g h, then x += v h) in pixels."""
    v, y, out = 0.0, y0 * SCALE, []
    for _ in range(frames):
        for h in sub_steps(rate):
            v += GRAVITY * h
            y += v * h
        out.append(y / SCALE)
    return out


class Physics(e2e.RunnerCase):
    build = e2e.Gamepack.build
    run_built = e2e.Gamepack.run_built

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(REFERENCE):
            raise AssertionError("physics_reference is not built (it needs libbox2d-dev): " + REFERENCE)

    log = None

    def play(self):
        """The game's log, from one run shared by the tests."""
        if Physics.log is None:
            code, log, err, _ = self.run_built("world_physics.gsrc")
            self.assertEqual(code, 0, log + err)
            self.assertIn("\nZ 3 ", log, "the game did not reach its last room")
            Physics.log = log
        return Physics.log

    def reference(self, *args):
        return subprocess.run([REFERENCE, *map(str, args)], check=True, capture_output=True,
                              text=True).stdout.splitlines()

    def test_free_fall_sub_steps(self):
        log = self.play()
        got = tagged(log)
        for rate in (30, 60, 100, 45):
            with self.subTest(rate=rate):
                rows = got["F%d" % rate]
                self.assertEqual(sorted(rows), list(range(1, FALL_FRAMES + 1)))
                ys = [float(rows[f][0][0]) for f in range(1, FALL_FRAMES + 1)]
                # The instance follows its body; previous is the last frame's.
                for f in range(1, FALL_FRAMES + 1):
                    self.assertEqual(rows[f][0][0], rows[f][0][1])
                    self.assertAlmostEqual(float(rows[f][0][2]), ys[f - 2] if f > 1 else 50.0, places=4)
                for f, (y, want) in enumerate(zip(ys, free_fall(rate, FALL_FRAMES)), 1):
                    self.assertAlmostEqual(y, want, delta=2e-3, msg="frame %d" % f)
                if rate in (30, 60):
                    # Uniform steps: y0 + g dt^2 n (n + 1) / 2 / s after n steps.
                    dt, per = 1.0 / rate, rate // FPS
                    for f, y in enumerate(ys, 1):
                        n = f * per
                        self.assertAlmostEqual(y, 50 + GRAVITY * dt * dt * n * (n + 1) / 2 / SCALE, delta=2e-3)
                # Bit for bit: Box2D stepped directly with the same steps.
                self.assertEqual(raw_lines(log, "F%d" % rate), self.reference("fall", rate, FALL_FRAMES))

    def test_offsets_angles_and_body_types(self):
        got = tagged(self.play())
        for frame in (1, 2):
            # Offset (20, 0) at image_angle -90 (body angle pi/2): the
            # instance stays 20 px below the body's origin.
            x, y, bx, by = map(float, got["O"][frame][0])
            self.assertEqual((x, y), (200.0, 200.0))
            self.assertAlmostEqual(bx, 200.0, places=4)
            self.assertAlmostEqual(by, 180.0, places=4)
            self.assertAlmostEqual(float(got["A"][frame][0][0]), -90.0, places=4)
            # Offset (16, 0) at (100, 100), s = 0.1: origin at (8.4, 10.0) m.
            x, y, bx, by = map(float, got["P"][frame][0])
            self.assertAlmostEqual(bx * SCALE, 8.4, places=5)
            self.assertAlmostEqual(by * SCALE, 10.0, places=5)
            self.assertAlmostEqual(x, 100.0, places=4)
            self.assertAlmostEqual(y, 100.0, places=4)
        # density 0: static; density 0 and kinematic: kinematic; density
        # 0.5 and kinematic: dynamic (phy_dynamic, phy_kinematic).
        for tag, want in (("T0", (0, 0)), ("T1", (0, 1)), ("T2", (1, 0))):
            self.assertEqual(tuple(int(float(v)) for v in got[tag][1][0][:2]), want, tag)
        # A static body given a speed turns kinematic and moves 1 px a frame.
        for frame in (1, 2):
            x, kinematic = map(float, got["V"][frame][0][:2])
            self.assertAlmostEqual(x, 500 + frame, places=3)
            self.assertEqual(kinematic, 1.0)
        # A circle at image scale -2: radius 8 x 2 px, mass pi (1.6 m)^2.
        self.assertAlmostEqual(float(got["M"][1][0][0]), math.pi * 1.6 ** 2, places=3)

    def test_mirrored_circle_keeps_a_positive_radius(self):
        # At image scale -1 the ball still rests on its partner ground; a
        # negative radius would leave it no extent to collide with.
        got = tagged(self.play())
        ys = [float(got["W"][f][0][0]) for f in range(1, 7)]
        self.assertTrue(all(abs(y - 292) < 0.2 for y in ys), ys)

    def test_partners_collide_and_others_pass_through(self):
        log = self.play()
        got = tagged(log)
        ball_y = [float(got["Y"][f][0][0]) for f in range(1, PARTNER_FRAMES + 1)]
        asleep = [f for f in range(1, PARTNER_FRAMES + 1) if got["Y"][f][0][1].startswith("1")]
        self.assertTrue(asleep, "the resting ball never fell asleep")
        first_asleep = asleep[0]
        self.assertEqual(asleep, list(range(first_asleep, PARTNER_FRAMES + 1)))
        # The ball rests on the ground's top (y 300) by its radius of 8.
        self.assertTrue(all(abs(y - 292) < 0.2 for y in ball_y), ball_y)
        # The ghost has no partners: it falls into the ground (top at 300)
        # and on.
        self.assertGreater(float(got["H"][PARTNER_FRAMES][0][0]), 305)
        # One event for each of the pair in every frame up to the step that
        # put the ball to sleep, however many steps (three) reported it;
        # none after.
        awake = range(1, first_asleep + 1)
        for tag in ("B", "G"):
            self.assertEqual([len(got[tag][f]) for f in range(1, PARTNER_FRAMES + 1)],
                             [1 if f in awake else 0 for f in range(1, PARTNER_FRAMES + 1)], tag)
        # Three steps, three manifolds of one point each: phy_collision_points
        # is their sum; both sides read the same contact.
        for f in awake:
            self.assertEqual(float(got["B"][f][0][0]), 3.0)
            self.assertEqual(got["B"][f], got["G"][f])
        # The first point and the normal are Box2D's world manifold of the
        # same contact, bit for bit.
        self.assertEqual(raw_lines(log, "B"), self.reference("rest", first_asleep))

    def test_sensor_reports_once_without_points(self):
        got = tagged(self.play())
        frames = sorted(got["S"])
        self.assertEqual(len(frames), 1, frames)
        self.assertEqual(len(got["S"][frames[0]]), 1)
        self.assertEqual(float(got["S"][frames[0]][0][0]), 0.0)
        # The runner passes through (sensors do not push); the step finds
        # the overlap (centres closer than 16 + 8 px) where the last frame
        # left the bodies, the first frame to end overlapping.
        ys = {f: float(got["R"][f][0][0]) for f in got["R"]}
        self.assertGreater(ys[frames[0] - 1], 200 - 24)
        self.assertLessEqual(ys[frames[0] - 2], 200 - 24)
        self.assertEqual(sorted(ys), list(range(1, 17)))
        self.assertTrue(all(ys[f + 1] > ys[f] for f in range(1, 16)), ys)

    def test_paused_world_moves_only_path_bodies(self):
        got = tagged(self.play())
        for f in range(1, 5):
            x, y, bx, by = map(float, got["K"][f][0])
            # Path speed 2 along x: the instance and its kinematic body move.
            self.assertAlmostEqual(x, 100 + 2 * f, places=4)
            self.assertAlmostEqual(bx, x, places=4)
            self.assertAlmostEqual(by, y, places=4)
            # The dynamic ball does not fall: no library steps.
            self.assertEqual(float(got["D"][f][0][0]), 100.0)

    def test_failed_library_checks_report_only_in_debug_mode(self):
        check = "3 <= count && area > b2_epsilon"
        quiet = self.play()
        self.assertNotIn(check, quiet)
        # Only the flat polygon's room and the last one, in debug mode.
        with open(os.path.join(e2e.GAMES, "world_physics.gsrc")) as f:
            source = f.read() + "\n[header]\nrooms rm_flat rm_zero\n"
        src = os.path.join(self.dir, "flat.gsrc")
        with open(src, "w") as f:
            f.write(source)
        game = os.path.join(self.game_dir, "flat.win")
        subprocess.run([e2e.GAMEPACK, "build", src, "-o", game], check=True, capture_output=True)
        code, loud, err = self.run_runner("-debug", "-game", game, "-debugoutput", os.path.join(self.dir, "debug.log"))
        loud = e2e.read(os.path.join(self.dir, "debug.log"))
        self.assertEqual(code, 0, loud + err)
        # A non-fatal report whose text starts with the tested condition;
        # the game goes on, the flat polygon's instance without a body.
        self.assertIn("\n" + check + " \n", loud)
        for log in (quiet, loud):
            got = tagged(log)
            self.assertEqual([float(got["L"][f][0][0]) for f in (1, 2, 3)], [100.0] * 3)
        self.assertIn("\nZ 3 ", loud)

    def test_the_world_step_is_timed_under_its_profiler_node(self):
        # The profiler runs in games that let a debugger in; -debug keeps
        # the runner from waiting for one.
        with open(os.path.join(e2e.GAMES, "world_physics.gsrc")) as f:
            source = f.read().replace("[header]\n", "[header]\ndebugger_disabled 0\n", 1)
        src = os.path.join(self.dir, "profiled.gsrc")
        with open(src, "w") as f:
            f.write(source)
        game = os.path.join(self.game_dir, "profiled.win")
        subprocess.run([e2e.GAMEPACK, "build", src, "-o", game], check=True, capture_output=True)
        code, out, err = self.run_runner("-debug", "-game", game, "-profiledump", "profile.txt", "0")
        self.assertEqual(code, 0, out + err)
        dumps = [os.path.join(root, "profile.txt") for root, _, files in os.walk(self.dir) if "profile.txt" in files]
        self.assertEqual(len(dumps), 1, out)
        rows = {line[:50].strip(): line[50:].split() for line in e2e.read(dumps[0]).splitlines()[8:]}
        self.assertIn("[PhysicsWorldUpdate]", rows)
        # Once a frame in the rooms with a world (all but the last).
        self.assertGreater(float(rows["[PhysicsWorldUpdate]"][2]), 0.5)

    def test_scale_of_zero_makes_no_world(self):
        log = self.play()
        self.assertIn("Physics world not created for room rm_zero: pixels to metres 0 is not above 0", log)
        got = tagged(log)
        # Without a world the instance moves by its own speed (3 a step).
        self.assertEqual([float(got["Z"][f][0][0]) for f in range(1, 4)], [100.0 + 3 * f for f in range(1, 4)])


if __name__ == "__main__":
    unittest.main()
