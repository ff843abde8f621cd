"""Particle types, systems and emitters driven by games from
tests/games/particles_*.gsrc through the real runner: counts the games
print (binomial bounds for the 1-in-n spawns and streams), and drawn
particles read back with screen_save against ImageMagick compositions and
numpy integrations of the motion.
"""
import math
import os
import re
import subprocess
import unittest

try:
    import numpy as np
except ImportError:  # the test names the package rather than skipping
    np = None

import test_drawing_e2e as drawing
import test_runner_e2e as e2e


def values(log):
    return {k: float(v) for k, v in re.findall(r"^(\w+)=(-?[0-9.e+]+)$", log, re.M)}


def binomial_bounds(n, p, sds=5):
    mean, sd = n * p, math.sqrt(n * p * (1 - p))
    return mean - sds * sd, mean + sds * sd


class ParticleCounts(e2e.RunnerCase):
    play = drawing.Drawing.play

    def test_lives_spawns_streams_limits_and_messages(self):
        log, _ = self.play("particles_counts.gsrc")
        v = values(log)
        exact = {
            # A life of 3 survives two updates, not three.
            "life_after2": 10, "life_after3": 0,
            # A spawned particle of life 2 is one step old after the update
            # that made it, so the next update ends it.
            "spawned_after1": 1, "spawned_after2": 0,
            # A destroyed type's particles still age and die.
            "destroyed_exists": 0, "destroyed_after2": 5, "destroyed_after3": 0, "type_reuse": 0,
            # The same-type step spawns nothing.
            "same_type_count": 3,
            # Ids 1 and 2; the destroyed slot 1 is taken first.
            "emitter_destroyed_exists": 0, "emitter_reuse": 1, "emitter_ids": 12,
            "stream3": 6,
            "limit_count": 1048576,
            "system_exists": 0, "count_without_system": 0, "emitter_without_system": -1,
        }
        self.assertEqual({k: v.get(k) for k in exact}, exact, log)
        for key, base, n in (("death5", 0, 10000), ("step5", 10000, 10000), ("stream5", 0, 2000)):
            low, high = binomial_bounds(n, 0.2)
            self.assertTrue(base + low <= v[key] <= base + high, "%s=%s outside %s..%s" % (key, v[key], low, high))
        # The error of a type that spawns itself: once per particle.
        same = log.split("same_type_begin\n", 1)[1].split("same_type_end\n", 1)[0]
        self.assertEqual(same.count("Error: a particle cannot spawn another of the same type"), 3, same)
        self.assertNotIn("FATAL", same)
        # The console lines, each without a line end of its own.
        self.assertInOrder(log, [
            "part_particles_create :: particle system does not exist!\n",
            "part_particles_create :: particle type does not exist!\n",
            "part_emitter_stream :: particle system does not exist!\n",
            "part_emitter_stream :: specified emitter does not exist\n"])
        # One limit line for the call.
        limit = "particle system limit of 1048576 particles reached"
        self.assertEqual(log.split("limit_begin\n", 1)[1].split("limit_end\n", 1)[0].count(limit), 1, log)
        self.assertEqual(log.count(limit), 1, log)
        # Updated automatically each step (after the step event): a life of 2
        # shows in two steps.
        self.assertEqual(re.findall(r"^auto_count=(\d+)$", log, re.M), ["4", "4", "0"])

    def test_arguments_are_read_last_first(self):
        game = os.path.join(self.game_dir, "particles_args.win")
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "particles_args.gsrc"), "-o", game],
                       check=True, capture_output=True)
        log_path = os.path.join(self.dir, "args.log")
        self.run_runner("-game", game, "-debugoutput", log_path)
        log = e2e.read(log_path)
        # Arguments 2 and 5 are texts; the reader of the last one reports.
        after = log.split("before_bad_arguments\n", 1)[1]
        self.assertIn("part_type_size argument 5 incorrect type (string)", after)
        self.assertNotIn("argument 2", after)
        self.assertNotIn("after_bad_arguments", after)


class ParticleLayers(e2e.RunnerCase):
    play = drawing.Drawing.play

    def test_systems_on_layers_and_room_end(self):
        log, _ = self.play("particles_layers.gsrc")
        want = {
            "by_name_layer": 3, "by_id_layer": 3, "missing_name": -1, "missing_id": -1,
            # part_system_layer answers -1 whether or not it moved the system.
            "moved_result": -1, "moved_layer": 1, "missing_move": -1, "after_missing_move": 1,
            "plain_layer": -1,
            "dynamic0_exists": 1, "dynamic0_depth": 0, "dynamic0_after": 0, "dynamic77_depth": 77,
            # Made without persistence (false, or one argument): gone with
            # the room; the others stay and keep their layer id.
            "next_by_name": 0, "next_one_arg": 0, "next_by_id": 1, "next_by_id_layer": 1, "next_plain": 1,
            "cleared_layer": -1,
        }
        v = values(log)
        self.assertEqual({k: v.get(k) for k in want}, want, log)


# Colour (0xBBGGRR), speed, speed increment, direction, direction increment,
# gravity, gravity direction: the four moving particles of particles_draw.
MOTION = [
    (0x0000FF, 1.5, 0.02, 45, 1, 0.05, 0),
    (0x00FF00, 1.2, -0.01, 135, -1.5, 0.08, 90),
    (0xFF0000, 1.0, 0.03, 225, 2, 0.06, 200),
    (0x00FFFF, 1.4, 0, 315, -0.5, 0.1, 300),
]


def integrate(speed, speed_incr, direction, direction_incr, gravity, gravity_dir, steps, start=(60.0, 60.0)):
    """The position after `steps` updates, integrated as velocity vectors:
    each step the unwiggled velocity plus the gravity vector is the step
    taken (y grows downwards)."""
    deg = math.pi / 180
    pos = np.array(start)
    pull = gravity * np.array([math.cos(gravity_dir * deg), -math.sin(gravity_dir * deg)])
    for _ in range(steps):
        speed = max(0.0, speed + speed_incr)
        direction += direction_incr
        v = speed * np.array([math.cos(direction * deg), -math.sin(direction * deg)]) + pull
        speed = float(np.hypot(*v))
        direction = math.degrees(math.atan2(-v[1], v[0])) % 360
        pos = pos + v
    return pos


def rgb(bgr):
    return (bgr & 0xFF, bgr >> 8 & 0xFF, bgr >> 16 & 0xFF)


class ParticlesDrawn(e2e.RunnerCase):
    play = drawing.Drawing.play
    compose = drawing.Drawing.compose

    def test_shapes_sprites_blending_depth_and_motion(self):
        if np is None:
            self.fail("numpy is missing: install the Debian package python3-numpy")
        _, (shot,) = self.play("particles_draw.gsrc", "particles.png")
        width, height, pixels = shot
        self.assertEqual((width, height), (200, 150))
        px = lambda x, y: tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 3])
        rect = lambda colour, x1, y1, x2, y2: ["-fill", colour, "-draw", "rectangle %d,%d %d,%d" % (x1, y1, x2, y2)]
        want = self.compose(
            "-size", "200x150", "xc:black", "+antialias",
            # The runner's square shape: opaque over 3..60 of its 64 pixels,
            # centred on the particle at (160, 40).
            *rect("#FF00FF", 131, 11, 188, 68),
            # The embedded image "solid_pt_shape_disk" (16 x 16, origin 32, 32).
            *rect("#00FFFF", 138, 78, 153, 93),
            # The sprite particle at (4, 130), scaled 2 x 1.
            *rect("#FF8000", 4, 130, 19, 137),
            # Oldest first: normal grey, then the additive one over it.
            *rect("#404040", 30, 128, 41, 135), *rect("#808080", 34, 128, 37, 135),
            # Newest first: the normal grey lands on top of the additive one.
            *rect("#404040", 50, 128, 61, 135),
            # Drawn twice after an empty system reset the blending.
            *rect("#404040", 70, 140, 77, 147),
            # Depth 10 instance, depth 5 system, depth 0 instance.
            *rect("#FF0000", 100, 130, 107, 137), *rect("#00FF00", 104, 134, 111, 141),
            *rect("#0000FF", 108, 138, 115, 145))
        box = 124  # the moving particles stay inside 0..box on both axes
        bad = [(x, y, px(x, y), tuple(want[2][(y * width + x) * 4:(y * width + x) * 4 + 3]))
               for y in range(height) for x in range(width)
               if (x > box or y > box) and px(x, y) != tuple(want[2][(y * width + x) * 4:(y * width + x) * 4 + 3])]
        self.assertFalse(bad, "%d pixels differ, first (x, y, drawn, composed): %s" % (len(bad), bad[:8]))
        # Each moving particle is a 5 x 5 pixel shape centred on its position
        # truncated to integers.
        for colour, *motion in MOTION:
            found = [(x, y) for y in range(box + 1) for x in range(box + 1) if px(x, y) == rgb(colour)]
            self.assertEqual(len(found), 25, "colour %06X: %s" % (colour, found[:8]))
            centre = np.mean(np.array(found, dtype=float), axis=0)
            expected = np.floor(integrate(*motion, steps=20))
            self.assertTrue(np.all(np.abs(centre - expected) <= 1), "colour %06X at %s, integrated %s" %
                            (colour, centre, expected))
        other = [(x, y, px(x, y)) for y in range(box + 1) for x in range(box + 1)
                 if px(x, y) != (0, 0, 0) and px(x, y) not in [rgb(m[0]) for m in MOTION]]
        self.assertFalse(other, other[:8])


if __name__ == "__main__":
    unittest.main()
