"""Skeleton queries and collisions played by the real runner
(tests/games/skeleton_query.gsrc): the query built-ins without a skeleton,
the list built-ins' reports and lists in data order, the bone built-ins'
1, 0 and -1 and their maps, the bounds against numpy's posed polygons, the
collision event of two skeletons at the first frame their polygons cross
(shapely), and a skeleton against precise and non-precise sprite instances.
"""
import importlib
import math
import os
import re
import unittest

import test_runner_e2e as e2e
from test_resources_e2e import results

HULL = [(-8.5, -6), (8.5, -6), (8.5, 4), (0, 9), (-8.5, 4)]
NOTCH = [(-6, -6), (6, -6), (6, 6), (2, 6), (2, -2), (-6, -2)]


def need(module, package):
    try:
        return importlib.import_module(module)
    except ImportError:
        raise AssertionError("the outside model %s is missing: install the Debian package %s" % (module, package))


def polygons(np, x, y, frame):
    """The hull and notch polygons in room coordinates of the fixture posed
    at `frame` (the slide moves the hull's bone one pixel a frame) at (x, y)."""
    def local(tx, ty, degrees, sx, sy):
        r = math.radians(degrees)
        return np.array([[math.cos(r) * sx, -math.sin(r) * sy, tx], [math.sin(r) * sx, math.cos(r) * sy, ty],
                         [0, 0, 1.0]])

    root = np.array([[1.0, 0, x], [0, -1.0, y], [0, 0, 1.0]])  # y down: the data's y axis turned over
    mover = root @ local(frame, 0, 0, 1, 1)
    tilt = root @ local(-3, 2, 25, 1.5, 0.75)

    def place(m, pts):
        return [tuple((m @ np.array([px, py, 1.0]))[:2]) for px, py in pts]

    return [place(mover, HULL), place(tilt, NOTCH)]


def numbers_of(array_text):
    """The elements of a logged array "{ { a,b,... },  }" as texts."""
    inner = re.match(r"\{ \{ (.*) \},  \}$", array_text)
    return inner.group(1).split(",") if inner else None


class SkeletonQueries(e2e.RunnerCase):
    build = e2e.Gamepack.build
    run_built = e2e.Gamepack.run_built

    played = None  # (exit code, log, standard error): one run serves every test

    def setUp(self):
        super().setUp()
        if SkeletonQueries.played is None:
            code, log, err, _ = self.run_built("skeleton_query.gsrc")
            SkeletonQueries.played = (code, log, err)
        code, self.log, err = SkeletonQueries.played
        self.assertEqual(code, 0, self.log + err)
        self.lines = self.log.split("\n")

    def test_queries_without_a_skeleton_and_the_lists(self):
        self.assertEqual(results(self.log, "probe"), [
            "probe",
            "none minmax={ { 0,0,0,0 },  }",
            "none bounds={ { 0, },  }",  # [0, ""]
            "none num=0",
            "none skeleton_bone_data_get=-1", "none skeleton_bone_data_set=-1",
            "none skeleton_bone_state_get=-1", "none skeleton_bone_state_set=-1",
            "report: skeleton_animation_list: Sprite is not a Skeleton", "bitmap skeleton_animation_list=-1",
            "report: skeleton_skin_list: Sprite is not a Skeleton", "bitmap skeleton_skin_list=-1",
            "report: skeleton_slot_map: Sprite is not a Skeleton", "bitmap skeleton_slot_data=-1",
            "report: Data structure with index does not exist.", "destroyed=-1",
            "report: skeleton_skin_list: Sprite is not a Skeleton", "missing sprite=-1",
            "animations=-1", "animation count=2", "animation 0=slide", "animation 1=still",
            "skin count=2", "skin 0=default", "skin 1=alt",
            "slot count=4", "slot 0=hull/mover/hull", "slot 1=notch/tilt/notch", "slot 2=spare/root/(none)",
            "slot 3=mark/root/dot",
            "end"])

    def after(self, label):
        """The text after `label` on its first line."""
        for line in self.lines:
            if line.startswith(label):
                return line[len(label):]
        self.fail("no line %r in the log:\n%s" % (label, self.log))

    def test_bone_built_ins_answer_one_zero_and_change_only_given_keys(self):
        got = {k: self.after(k + " ") for k in (
            "bone data get", "tilt length", "tilt x", "tilt y", "tilt angle", "tilt xscale", "tilt yscale",
            "tilt parent", "bone data root", "root parent", "root size", "bone unknown", "bone destroyed",
            "state set", "state get", "tilt state angle", "tilt state x", "tilt state xscale", "tilt state worldX",
            "tilt state worldY", "tilt state parent", "data set", "tilt length after", "tilt x after")}
        self.assertEqual(got, {
            "bone data get": "1", "tilt length": "6.50", "tilt x": "-3", "tilt y": "2", "tilt angle": "25",
            "tilt xscale": "1.50", "tilt yscale": "0.75", "tilt parent": "root",
            "bone data root": "1", "root parent": "0", "root size": "6",  # the root's map has no "parent"
            "bone unknown": "0", "bone destroyed": "0",
            "state set": "1", "state get": "1", "tilt state angle": "40", "tilt state x": "-3",
            "tilt state xscale": "1.50", "tilt state worldX": "17", "tilt state worldY": "38",
            "tilt state parent": "root",
            "data set": "1", "tilt length after": "3.50", "tilt x after": "-3"})

    def test_collision_event_at_the_first_crossing_with_posed_bounds(self):
        np = need("numpy", "python3-numpy")
        geometry = need("shapely.geometry", "python3-shapely")

        def boundary(polys):
            return geometry.MultiLineString([list(p) + [p[0]] for p in polys])

        still = boundary(polygons(np, 60.25, 40, 0))
        first = next(f for f in range(30) if boundary(polygons(np, 20, 40, f)).intersects(still))
        steps = [int(m) for m in re.findall(r"^step (\d+)$", self.log, re.M)]
        collides = [int(m) for m in re.findall(r"^collide (\d+)$", self.log, re.M)]
        self.assertTrue(collides, self.log)
        self.assertEqual(collides[0], first, "first collision event at frame %d, polygons cross at %d" %
                         (collides[0], first))
        self.assertTrue(set(range(2, first)) <= set(steps), "the steps before the crossing ran: %s" % steps)
        self.assertEqual(collides, list(range(first, max(steps))), "one event a step from the crossing on")

        hull, notch = polygons(np, 20, 40, first)
        xs = [p[0] for p in hull + notch]
        ys = [p[1] for p in hull + notch]
        box = [math.trunc(min(xs) + 0.5), math.trunc(min(ys) + 0.5), math.trunc(max(xs) + 0.5),
               math.trunc(max(ys) + 0.5)]
        self.assertEqual([int(v) for v in self.after("bbox ").split()], box)
        for label, name, want in (("bounds0 ", "hull", hull), ("bounds1 ", "notch", notch)):
            got = numbers_of(self.after(label))
            self.assertEqual(got[:2], [str(len(want)), name])
            flat = [float(v) for v in got[2:]]
            self.assertEqual(len(flat), 2 * len(want))
            for k, (x, y) in enumerate(want):
                self.assertAlmostEqual(flat[2 * k], x, delta=0.006, msg="%s point %d x" % (name, k))
                self.assertAlmostEqual(flat[2 * k + 1], y, delta=0.006, msg="%s point %d y" % (name, k))
        self.assertEqual(self.after("bounds99 "), "{ { 0, },  }")
        self.assertEqual(self.after("num bounds "), "2")
        minmax = [float(v) for v in numbers_of(self.after("minmax "))]
        for got, want in zip(minmax, (min(xs), min(ys), max(xs), max(ys))):
            self.assertAlmostEqual(got, want, delta=0.006)

    def test_skeleton_meets_sprite_masks_only_where_they_are_solid(self):
        self.assertIn("\nhit plain\n", self.log, "a non-precise sprite collides by its box")
        self.assertIn("\nhit precise solid\n", self.log, "a precise sprite collides where its mask is solid")
        self.assertNotIn("\nhit precise\n", self.log, "the precise sprite's solid half lies outside the polygons")


if __name__ == "__main__":
    unittest.main()
