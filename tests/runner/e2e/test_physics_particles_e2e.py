"""End-to-end: physics particles of a gamepack game (physics_particles.gsrc)
run by the real runner. The solver is our own, so its motion is checked by
invariants: isolated particles fall by the closed form of the integration,
the count is kept, zombies leave at the step, wall particles stay put, a
rigid group keeps its shape, water settles inside a static box. Buffer
bytes are decoded with struct; the drawn particles are read back from the
game's screen_save."""
import base64
import math
import os
import re
import struct
import subprocess
import unittest

import test_drawing_e2e as drawing
import test_runner_e2e as e2e

SCALE = 0.1
GRAVITY = 40.0
GRAVITY_SCALE = 0.5
RATE = 600
FRAMES = 600
RADIUS_PX = 5.0  # the default radius, 0.5 m
NO_WORLD = " The current room does not have a physics world representation"


def values(log):
    return dict(re.findall(r"^(\w+)=(\S*)$", log, re.M))


def number(v, key):
    return float(v[key])


def blob(v, key):
    return base64.b64decode(v[key])


def between(log, start, end):
    """The log text after the line starting `start` up to the next `end`."""
    return log.split("\n" + start, 1)[1].split(end, 1)[0]


def records(data, form):
    size = struct.calcsize(form)
    return [struct.unpack_from(form, data, k) for k in range(0, len(data) - size + 1, size)]


class ParticleGame(e2e.RunnerCase):
    """Plays physics_particles.gsrc, or only the rooms named, once per set of
    rooms and switches; keeps the log and the saved picture."""
    plays = {}

    def play(self, rooms=None, *switches):
        key = (rooms, switches)
        if key not in ParticleGame.plays:
            with open(os.path.join(e2e.GAMES, "physics_particles.gsrc")) as f:
                source = f.read()
            if rooms:
                source += "\n[header]\nrooms %s\n" % rooms
            src = os.path.join(self.dir, "physics_particles.gsrc")
            with open(src, "w") as f:
                f.write(source)
            game = os.path.join(self.game_dir, "physics_particles.win")
            subprocess.run([e2e.GAMEPACK, "build", src, "-o", game], check=True, capture_output=True)
            log = os.path.join(self.dir, "particles.log")
            code, _, err = self.run_runner(*switches, "-game", game, "-debugoutput", log)
            text = e2e.read(log) if os.path.exists(log) else ""
            self.assertEqual(code, 0, text + err)
            shot = os.path.join(self.dir, "data", "physics_particles", "particles.png")
            self.assertTrue(os.path.exists(shot), "particles.png was not saved\n" + text + err)
            ParticleGame.plays[key] = (text, drawing.read_png(shot))
        return ParticleGame.plays[key][0]

    def picture(self, rooms=None):
        self.play(rooms)
        return ParticleGame.plays[(rooms, ())][1]


class PhysicsParticleMotion(ParticleGame):
    """The motion room: 600 frames of fallers, a wall particle, a zombie,
    water in a box and a rigid group."""

    def play(self, rooms="rm_motion rm_draw", *switches):
        return super().play(rooms, *switches)

    def motion_rows(self):
        rows = {}
        for line in self.play().splitlines():
            f = line.split()
            if len(f) == 8 and f[0] == "M":
                rows[int(f[1])] = (int(f[2]),) + tuple(map(float, f[3:]))
        self.assertEqual(sorted(rows), list(range(1, FRAMES + 1)))
        return rows

    def test_isolated_particles_fall_by_the_integration(self):
        rows = self.motion_rows()
        dt = 1.0 / RATE
        for n in (1, 2, 10, 300, FRAMES):
            for y0, got in zip((20.0, 40.0, 60.0), rows[n][1:4]):
                want = y0 + GRAVITY * GRAVITY_SCALE * dt * dt * n * (n + 1) / 2 / SCALE
                self.assertAlmostEqual(got, want, delta=2e-3 * max(1.0, want - y0), msg="frame %d" % n)
        self.assertEqual(number(values(self.play()), "gravity_scale"), GRAVITY_SCALE)

    def test_count_kept_zombies_leave_at_the_step_walls_stay(self):
        v = values(self.play())
        rows = self.motion_rows()
        # The deleted particle is still counted until the step; indexes
        # out of range are ignored.
        self.assertEqual(number(v, "count_after_delete"), 6)
        created = int(number(v, "count_create"))
        self.assertEqual(created, 6 + number(v, "water_count") + number(v, "rigid_count"))
        self.assertEqual({r[0] for r in rows.values()}, {created - 1})
        self.assertEqual(number(v, "wall_index"), 3)
        # The wall particle was given a speed and gravity pulls it: it never moves.
        self.assertEqual({r[4:] for r in rows.values()}, {(400.0, 100.0)})

    def final_particles(self):
        v = values(self.play())
        out = records(blob(v, "all"), "<IffffI")
        self.assertEqual(len(out), self.motion_rows()[FRAMES][0])
        return out

    def test_water_settles_inside_the_static_box(self):
        v = values(self.play())
        water = [p for p in self.final_particles() if p[5] == 7]
        self.assertEqual(len(water), number(v, "water_count"))
        self.assertEqual(number(v, "water_count_end"), len(water))
        # Floor top at y 400, inner wall faces at x 40 and 200.
        for flags, x, y, vx, vy, _ in water:
            self.assertLessEqual(y, 400 + RADIUS_PX, (x, y))
            self.assertTrue(40 - RADIUS_PX <= x <= 200 + RADIUS_PX, (x, y))
        # It reached the floor: the block started 30 px above it.
        self.assertGreater(max(p[2] for p in water), 400 - 3 * RADIUS_PX)

    def test_rigid_group_keeps_its_shape_while_it_falls_and_turns(self):
        v = values(self.play())
        before = records(blob(v, "rigid0"), "<ff")
        after = records(blob(v, "rigid1"), "<ff")
        self.assertEqual(len(before), 15)
        self.assertEqual(len(after), len(before))
        self.assertEqual(number(v, "rigid_count_end"), 15)
        for i in range(len(before)):
            for j in range(i + 1, len(before)):
                d0 = math.dist(before[i], before[j])
                d1 = math.dist(after[i], after[j])
                self.assertAlmostEqual(d0, d1, delta=0.01, msg="particles %d, %d" % (i, j))
        # It fell as one (free fall of its centre) and turned 90 degrees a second.
        c0 = [sum(p[k] for p in before) / len(before) for k in (0, 1)]
        c1 = [sum(p[k] for p in after) / len(after) for k in (0, 1)]
        dt = 1.0 / RATE
        fall = GRAVITY * GRAVITY_SCALE * dt * dt * FRAMES * (FRAMES + 1) / 2 / SCALE
        self.assertAlmostEqual(c1[1] - c0[1], fall, delta=0.5)
        self.assertAlmostEqual(c1[0], c0[0], delta=0.5)
        a0 = math.atan2(before[-1][1] - before[0][1], before[-1][0] - before[0][0])
        a1 = math.atan2(after[-1][1] - after[0][1], after[-1][0] - after[0][0])
        turn = math.degrees(a1 - a0) % 360
        self.assertAlmostEqual(turn, 90.0, delta=2.0)


CALL_ROOMS = "rm_api rm_noworld rm_draw"


class PhysicsParticleCalls(ParticleGame):
    """The rooms of calls: buffers, flags, the group table, queries, region
    deletes, rows without a world, drawing."""

    def play(self, rooms=CALL_ROOMS, *switches):
        return super().play(rooms, *switches)

    def test_particle_data_in_buffers(self):
        v = values(self.play())
        self.assertEqual([number(v, k) for k in ("p0", "p1", "p2")], [0, 1, 2])
        # Flags 2 | 8 for three particles: 36 bytes after the position 5,
        # which stays; the 5 bytes before are untouched.
        self.assertEqual(number(v, "tell_after"), 5)
        data = blob(v, "data")
        self.assertEqual(data[:5], b"\xee" * 5)
        got = records(data[5:], "<ffI")
        want = [(10.0, 20.0, 127 << 24 | 0x33 << 16 | 0x22 << 8 | 0x11),
                (30.5, 40.25, 255 << 24 | 0x66 << 16 | 0x55 << 8 | 0x44),
                (50.0, 60.0, 63 << 24 | 0x99 << 16 | 0x88 << 8 | 0x77)]
        self.assertEqual(got, want)
        # Invalid indexes, and a call without flags, write nothing.
        self.assertEqual(blob(v, "data_invalid"), data)
        # One particle: flags, velocity / s, category.
        self.assertEqual(struct.unpack("<IffI", blob(v, "one")), (8, 15.0, -30.0, 3))
        self.assertEqual(number(v, "get_data_result"), -1)
        self.assertEqual(number(v, "bad_buffer_result"), -1)
        self.assertIn("Illegal Buffer Index\n", between(self.play(), "data_invalid=", "bad_buffer_result="))

    def test_particle_and_category_flags(self):
        v = values(self.play())
        self.assertEqual(struct.unpack("<3I", blob(v, "cat3")), (16, 16, 0))
        # Category 0 changes every particle; then one particle by index
        # (indexes out of range ignored).
        self.assertEqual(struct.unpack("<3I", blob(v, "cat0")), (32, 32, 64))

    def test_group_table_shapes_join_and_reuse(self):
        v = values(self.play())
        stride = 0.75 * 2 * 0.5 * SCALE  # radius 0.5 px

        def lattice(cx, cy, hw, hh):
            # Points of the world lattice strictly inside the box.
            def axis(c, h):
                lo, hi = math.floor((c - h) / stride), math.ceil((c + h) / stride)
                return sum(1 for k in range(lo, hi + 1) if c - h < k * stride < c + h)
            return axis(cx, hw) * axis(cy, hh)

        self.assertEqual(number(v, "radius"), 0.5)
        self.assertEqual(number(v, "radius_kept"), 0.5)
        self.assertEqual([number(v, k) for k in ("g0", "g1", "g2", "g3")], [0, 1, 2, 3])
        # Half extents 0 are taken as 1 pixel: s x 1 metre.
        self.assertEqual(number(v, "count0"), lattice(3.0, 3.0, SCALE, SCALE))
        self.assertEqual(number(v, "count1"), number(v, "count0"))
        self.assertEqual(number(v, "count2"), lattice(3.0, 3.0, SCALE, 2 * SCALE))
        # The next group without a new shape call uses the same shape.
        self.assertEqual(number(v, "count3"), number(v, "count2"))
        # Deleting group 0 empties its slot; the next group takes it.
        self.assertEqual(number(v, "count0_deleted"), 0)
        self.assertEqual(number(v, "g4"), 0)
        self.assertGreater(number(v, "count4"), 0)
        # Joining empties slot b and gives a its particles, in one range.
        self.assertEqual(number(v, "count1_joined"), number(v, "count1") + number(v, "count2"))
        self.assertEqual(number(v, "count2_joined"), 0)
        joined = records(blob(v, "joined"), "<ffi")
        self.assertEqual(len(joined), number(v, "count1_joined"))
        self.assertEqual({c for _, _, c in joined}, {11})
        self.assertTrue(all(abs(x - 30) <= 1 and abs(y - 30) <= 2 for x, y, _ in joined), joined)
        # An emptied slot and an index past the table write nothing.
        self.assertEqual(blob(v, "empty_group"), b"\xee" * 16)
        self.assertEqual(number(v, "density"), 2)
        self.assertEqual(number(v, "damping"), 0.5)
        self.assertEqual(number(v, "max_count"), 0)

    def test_polygon_points_and_points_added_to_a_box(self):
        v = values(self.play())
        s = 0.75 * 2 * 0.5 * SCALE  # the lattice stride in metres
        ox = oy = 400.3 * SCALE
        # The triangle (0, 0), (4, 0), (0, 4) px about (400.3, 400.3).
        near = range(int(ox / s) - 2, int((ox + 0.5) / s) + 2)
        want = sum(1 for i in near for j in near
                   if i * s > ox and j * s > oy and (i * s - ox) + (j * s - oy) < 4 * SCALE)
        self.assertEqual(number(v, "count_triangle"), want)
        # A point added after a box joins the box's corners: the outline
        # grows towards (3, 0), within the box of (-1, -1) and (3, 1).
        inside = sum(1 for i in near for j in near
                     if -SCALE < i * s - ox < 3 * SCALE and -SCALE < j * s - oy < SCALE)
        self.assertGreater(number(v, "count_box_point"), number(v, "count_box"))
        self.assertLessEqual(number(v, "count_box_point"), inside)

    def test_group_queries(self):
        v = values(self.play())
        n = number(v, "q_count")
        stride_m = 0.75 * 2 * 0.5 * SCALE
        self.assertAlmostEqual(number(v, "q_get_mass"), n * 2 * stride_m ** 2, places=4)
        # Position and angle are the definition's (angle x -pi/180 in, x 180/pi out).
        self.assertEqual(number(v, "q_get_x"), 200)
        self.assertEqual(number(v, "q_get_y"), 100)
        self.assertAlmostEqual(number(v, "q_get_angle"), -30, places=4)
        self.assertAlmostEqual(number(v, "q_get_centre_x"), 200, delta=0.5)
        self.assertAlmostEqual(number(v, "q_get_centre_y"), 100, delta=0.5)
        self.assertAlmostEqual(number(v, "q_get_vel_x"), 10, delta=0.1)
        self.assertAlmostEqual(number(v, "q_get_vel_y"), -20, delta=0.1)
        self.assertAlmostEqual(number(v, "q_get_ang_vel"), 45, delta=0.01)
        self.assertGreater(number(v, "q_get_inertia"), 0)
        self.assertEqual(number(v, "q_flags"), 2)
        for key in ("q_bad_count", "q_bad_mass", "q_bad_flags"):
            self.assertEqual(number(v, key), 0, key)

    def test_region_deletes_and_a_self_destroyed_group(self):
        v = values(self.play())
        log = self.play()
        # Marked at the call, gone at the step: the circle and box take one
        # particle each, the polygon the whole group 2, the two-point list
        # the library's 1 m box about the origin (the particle at (5, 5)),
        # the deleted group 0 its particles; an empty list does nothing.
        self.assertEqual(number(v, "count_marked"), number(v, "count_before"))
        want = number(v, "count_before") - 3 - number(v, "count0") - number(v, "q_count")
        self.assertEqual(number(v, "count_after_step"), want)
        self.assertIn("Data structure with index does not exist.\n", between(log, "bad list begin", "bad list end"))
        # Group 2 destroyed itself with its last particle: its slot is empty
        # and the next group takes it.
        self.assertEqual(number(v, "count5_after"), 0)
        self.assertEqual(number(v, "g6"), 2)
        self.assertGreater(number(v, "count6"), 0)

    def test_refused_polygon_and_radius_report_only_in_debug_mode(self):
        polygon = "3 <= count && count <= b2_maxPolygonVertices"
        radius = "radius > 0"
        quiet = self.play()
        self.assertNotIn(polygon, quiet)
        self.assertNotIn(radius, quiet)
        loud = self.play(CALL_ROOMS, "-debug")
        # The two-point list is reported and still deletes through the 1 m box.
        self.assertIn("\n" + polygon + " \n", between(loud, "count_before=", "count_marked="))
        self.assertEqual(values(loud)["count_after_step"], values(quiet)["count_after_step"])
        # Radii 0 and -3: two reports, the radius kept.
        self.assertEqual(between(loud, "radius=", "radius_kept=").count("\n" + radius + " \n"), 2)
        self.assertEqual(number(values(loud), "radius_kept"), 0.5)

    def test_rows_without_a_world(self):
        v = values(self.play())
        log = self.play()
        for name, prefix, result in (
                ("physics_particle_count", "physics_particle_count()", -1),
                ("physics_particle_group_end", "physics_particle_group_end()", -1),
                ("physics_particle_get_data", "physics_particle_data()", -1),
                ("physics_particle_set_flags", "physics_particle_set_flags()", 0),
                ("physics_particle_create", "physics_particle_create()", -1),
                ("physics_particle_get_radius", "physics_particle_radius()", -1)):
            with self.subTest(name):
                self.assertEqual(number(v, "nw_" + name), result)
                self.assertIn("\n" + prefix + NO_WORLD + "\n", log)

    def test_drawn_particles(self):
        width, height, pixels = self.picture(CALL_ROOMS)

        def at(x, y):
            k = (y * width + x) * 4
            return tuple(pixels[k:k + 3])

        want = {}
        # Flag mask 8: the particle with flags 0 (red, 4 x 4 about its
        # position, origin 2 2) and the one with flags 8 (green at alpha
        # 127); the flags-16 particles do not match.
        for x in range(18, 22):
            for y in range(18, 22):
                want[(x, y)] = (255, 0, 0)
                want[(x + 20, y)] = (0, 127, 0)
        # draw_ext, category 3: the 6 x 2 frame at scale 2, 3 turned 90
        # degrees about its origin: x 100..105, y 88..99, yellow.
        for x in range(100, 106):
            for y in range(88, 100):
                want[(x, y)] = (255, 255, 0)
        # draw_ext, category 4: frame 0 (3 x 3) in white at alpha 0.5.
        for x in range(60, 63):
            for y in range(60, 63):
                want[(x, y)] = (127, 127, 127)
        bad = []
        for y in range(height):
            for x in range(width):
                got, expect = at(x, y), want.get((x, y), (0, 0, 0))
                if any(abs(g - e) > 1 for g, e in zip(got, expect)):
                    bad.append(((x, y), got, expect))
        self.assertEqual(bad[:10], [])


if __name__ == "__main__":
    unittest.main()
