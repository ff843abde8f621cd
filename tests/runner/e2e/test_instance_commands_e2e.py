"""End-to-end: the instance commands and the instance, motion, geometry,
activation and room built-ins in gamepack games run by the real runner.
The edge cases are checked line by line; the geometry against Shapely, the
nearest and furthest instances against numpy, and the collision queries
with the collision tree on and off against each other and a brute force
over the instances' boxes and masks."""
import importlib
import os
import subprocess
import unittest

import test_runner_e2e as e2e
from test_runner_e2e import GAMEPACK, GAMES, read


def need(module, package):
    try:
        return importlib.import_module(module)
    except ImportError:
        raise AssertionError("the outside model %s is missing: install the Debian package %s" % (module, package))


def lines(log, tag):
    """The fields after `tag` of every line that starts with it."""
    out = []
    for line in log.splitlines():
        f = line.split()
        if f and f[0] == tag:
            out.append(f[1:])
    return out


class InstanceCommands(e2e.RunnerCase):
    logs = {}  # (source, options) -> log: a game two tests read runs once

    def play(self, source, options=(), expect_code=0):
        """Builds `source` with `options` lines appended (a later [options]
        section replaces earlier values), runs it and returns its log."""
        key = (source, tuple(options))
        if key not in self.logs:
            self.logs[key] = self.build_and_run(source, options, expect_code)
        return self.logs[key]

    def build_and_run(self, source, options, expect_code):
        with open(os.path.join(GAMES, source)) as f:
            text = f.read()
        if options:
            text += "\n[options]\n" + "\n".join(options) + "\n"
        src = os.path.join(self.dir, source)
        with open(src, "w") as f:
            f.write(text)
        game = os.path.join(self.game_dir, source.replace(".gsrc", ".win"))
        subprocess.run([GAMEPACK, "build", src, "-o", game], check=True, capture_output=True)
        self.runs = getattr(self, "runs", 0) + 1
        log = os.path.join(self.dir, "run%d.log" % self.runs)
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = read(log)
        self.assertEqual(code, expect_code, text + err)
        return text

    def test_edge_cases(self):
        log = self.play("world_instance_commands.gsrc")
        got = {f[0] if f[0] != "act" else "act " + f[1]: f[1:] if f[0] != "act" else f[2:] for f in lines(log, "E")}
        cases = [
            # 24 / 16 = 1.5 rounds to 2 and 40 / 16 = 2.5 to 2; a snap of 0 keeps x.
            ("snap16", ["32", "32"]), ("snap0", ["7.25"]),
            # A wall on the right of an instance moving right and down.
            ("bounce", ["-4", "2"]),
            # 315 on a floor: a- = 180, a+ = 360, 360 + 180 + 180 - 320 wraps to 40.
            ("advanced", ["40"]),
            # Maximum 0 means 1000 pixels, 5.5 rounds to 6 and 4.5 to 4.
            ("contact_wall", ["104"]), ("contact0", ["1000"]), ("contact55", ["1006"]), ("contact45", ["1010"]),
            ("outside_free", ["1010"]),
            ("point", ["1", "-4"]), ("position", ["1", "1", "0", "1"]), ("circle", ["1", "-4"]),
            ("place_self", ["-4", "0"]),
            # Not-me from inside the caller's box, and an id target that is the caller.
            ("line_notme", ["-4"]), ("line_idme", ["-4"]), ("line_self", ["1"]),
            ("wrap", ["639", "-1"]),
            ("dist_alone", ["1000000"]), ("dist_floor", ["264.41"]), ("dist_point", ["11.18"]),
            ("dist_overlap", ["0"]), ("place_noone", ["0"]), ("place_wall", ["1"]),
            # Out of the wall at 200..215 to the right: the box starts at 216.
            ("outside", ["216", "0"]),
            # sleep(30) lets more than 25 ms pass; instance_id_get; transitions answer -1.
            ("sleep", ["1"]), ("id_get", ["1", "-4"]), ("transition", ["-1", "-1"]),
            ("towards", ["0", "3"]),
            # A box one pixel wider than the room: no x range, nothing moves.
            ("random_span", ["0", "100"]),
            # (0, 0) is a corner; (5, 5) lies on the edge between the second and third.
            ("triangle", ["1", "0"]),
            # Touching, identical, a circle inside a large rectangle, a triangle inside one.
            ("rectangles", ["2", "1", "2", "0"]),
            ("create_unknown", ["-1"]),
            # Destroyed twice: one destroy and one clean-up event.
            ("destroyed", ["1", "1", "0"]),
            # Without events only the clean-up event runs.
            ("destroyed_quiet", ["1", "2", "0"]),
            # Changed into obj_kind during this step: counted from the change list.
            ("kind_before", ["0"]), ("kind_after", ["1"]),
            ("room_next_last", ["-1", "-1"]), ("find", ["1", "-4"]),
            ("position_destroy", ["0", "2"]), ("position_change", ["2", "3"]),
            ("copied", ["1", "3"]),
            # Activation: A1 A2 A3 B exist, then self's instance_number(-1).
            ("act start", ["1", "1", "1", "1"]),
            ("act obj", ["0", "0", "0", "1"]), ("act reobj", ["1", "1", "1", "1"]),
            ("act in", ["0", "1", "1", "0"]), ("act rein", ["1", "1", "1", "1"]),
            ("act out", ["1", "0", "0", "1", "1"]), ("act outself", ["1", "0", "0", "1", "0"]),
            ("act all", ["1", "1", "1", "1", "1"]),
            # Keep brings the deactivated A1 back, always takes B inside the region.
            ("act special", ["1", "0", "0", "0", "1"]),
            # Five arguments: no arrays, notme false.
            ("act special5", ["0", "1", "1", "0", "1"]),
            ("act none", ["0", "0", "0", "0", "1"]), ("act back", ["1", "1", "1", "1", "1"]),
        ]
        for name, expected in cases:
            with self.subTest(case=name):
                self.assertEqual(got.get(name), expected)
        x, y = (int(v) for v in got["random"])
        self.assertTrue(0 <= x <= 640 - 16 and 0 <= y <= 480 - 16, got["random"])
        x, y = (int(v) for v in got["random_snap"])
        self.assertEqual((x % 32, y % 32), (0, 0), got["random_snap"])
        self.assertEqual(lines(log, "E")[lines(log, "E").index(["event", "precreate"]) + 1], ["event", "create"])
        self.assertEqual(log.count("Creating instance for non-existing object: 999"), 1, log)
        self.assertEqual(lines(log, "E").count(["copy_create", "560", "120", "1"]), 1)
        self.assertEqual(len([f for f in lines(log, "E") if f[0] == "copy_create"]), 2, "the copy's create event")

    def test_creation_on_layers(self):
        # The last creation names a missing layer: a fatal error ends the game.
        log = self.play("world_instance_layers.gsrc", expect_code=1)
        got = {f[0]: f[1:] for f in lines(log, "L")}
        self.assertEqual(got["byname"][0], "1")
        self.assertEqual(got["byid"][0], "1")
        self.assertEqual(got["badid"], ["-4"])
        self.assertEqual(got["badobject"], ["-4", "-1"])
        self.assertEqual(got["depth"], ["1", "3"])
        # Layer 1's two instances ran their destroy events; the depth one lives.
        self.assertEqual(sorted(f[0] for f in lines(log, "L") if f[0] == "destroyed"), ["destroyed"] * 2)
        self.assertEqual(sorted(f[1] for f in lines(log, "L") if f[0] == "destroyed"),
                         sorted([got["byname"][1], got["byid"][1]]))
        self.assertEqual(got["after_layer"], ["1", "1"])
        self.assertEqual(log.count("Specified layer does not exist"), 1)
        self.assertIn('instance_create_layer :: specified layer "Missing" does not exist', log)
        self.assertNotIn("L after missing", log)

    def test_geometry_against_shapely(self):
        geometry = need("shapely.geometry", "python3-shapely")
        Point, Polygon, LineString, box = geometry.Point, geometry.Polygon, geometry.LineString, geometry.box
        log = self.play("world_geometry.gsrc")

        def area(x1, y1, x2, y2):
            """The closed rectangle with ordered corners (a segment or a point when flat)."""
            x1, x2, y1, y2 = min(x1, x2), max(x1, x2), min(y1, y2), max(y1, y2)
            if x1 == x2 and y1 == y2:
                return Point(x1, y1)
            if x1 == x2 or y1 == y2:
                return LineString([(x1, y1), (x2, y2)])
            return box(x1, y1, x2, y2)

        def in_triangle(p, a, b, c):
            """Closed triangle without its edge from b to c; flat ones hold
            nothing. None on that edge: there the single-precision sum of the
            two coordinates may fall just below 1 (the fixed case of the edge
            is checked in the edge-case game)."""
            t = Polygon([a, b, c])
            if t.area == 0:
                return 0
            if LineString([b, c]).covers(Point(p)) and Point(p) not in (Point(b), Point(c)):
                return None
            return int(t.covers(Point(p)) and not LineString([b, c]).covers(Point(p)))

        def corners(x1, y1, x2, y2):
            return [(x1, y1), (x2, y1), (x1, y2), (x2, y2)]

        def grade(inside):
            return 1 if inside == 4 else 0 if inside == 0 else 2

        def expected(kind, n):
            if kind == "pr":  # corners as given: x1 > x2 or y1 > y2 holds nothing
                px, py, x1, y1, x2, y2 = n
                return int(x1 <= x2 and y1 <= y2 and area(x1, y1, x2, y2).covers(Point(px, py)))
            if kind == "pc":
                px, py, cx, cy, r = n
                return int(Point(px, py).distance(Point(cx, cy)) <= r)
            if kind == "pt":
                return in_triangle(n[0:2], n[2:4], n[4:6], n[6:8])
            if kind == "rr":
                s, d = area(*n[0:4]), area(*n[4:8])
                return 1 if d.covers(s) else 0 if not d.intersects(s) else 2
            if kind == "rc":
                x1, y1, x2, y2, cx, cy, r = n
                centre = Point(cx, cy)
                if area(x1, y1, x2, y2).distance(centre) > r:
                    return 0
                # Meeting the circle with fewer than four corners inside is 2.
                return 1 if all(Point(c).distance(centre) <= r for c in corners(x1, y1, x2, y2)) else 2
            if kind == "rt":
                inside = [in_triangle(c, n[4:6], n[6:8], n[8:10]) for c in corners(*n[0:4])]
                return None if None in inside else grade(sum(inside))
            raise AssertionError(kind)

        cases = [f for f in lines(log, "G") if f and f[0] in ("pr", "pc", "pt", "rr", "rc", "rt")]
        self.assertEqual(len(cases), 6 * 400)
        wrong, open_cases = [], 0
        for f in cases:
            want = expected(f[0], [float(v) for v in f[1:-1]])
            open_cases += want is None
            if want is not None and want != int(f[-1]):
                wrong.append(" ".join(f))
        self.assertLess(open_cases, len(cases) // 20, "too few cases are decided")
        self.assertEqual(wrong, [], "cases whose answer differs from Shapely's")
        # Every answer occurs, so the edges were reached.
        for kind, answers in (("pr", {"0", "1"}), ("pt", {"0", "1"}), ("rr", {"0", "1", "2"}),
                              ("rc", {"0", "1", "2"}), ("rt", {"0", "1", "2"})):
            self.assertEqual({f[-1] for f in cases if f[0] == kind}, answers, kind)

    def test_nearest_and_furthest_against_numpy(self):
        np = need("numpy", "python3-numpy")
        log = self.play("world_geometry.gsrc")
        points = lines(log, "P")
        ids = [int(p[0]) for p in points]
        xy = np.array([[float(p[1]), float(p[2])] for p in points], dtype=np.float32)
        queries = lines(log, "Q")
        self.assertEqual((len(ids), len(queries)), (12, 80))
        ties = 0
        for q in queries:
            qx, qy = np.float32(q[0]), np.float32(q[1])
            d = (xy[:, 0] - qx) * (xy[:, 0] - qx) + (xy[:, 1] - qy) * (xy[:, 1] - qy)
            ties += int((d == d.min()).sum() > 1 or (d == d.max()).sum() > 1)
            # argmin and argmax give the first of equal values: list order.
            self.assertEqual((int(q[2]), int(q[3])), (ids[int(np.argmin(d))], ids[int(np.argmax(d))]), q)
        self.assertGreater(ties, 0, "no query had a tie")
        # An instance id, an unknown object and self as targets find nothing.
        self.assertEqual(lines(log, "Q0"), [["-4", "-4", "-4"]])

    def test_queries_agree_with_and_without_the_tree(self):
        geometry = need("shapely.geometry", "python3-shapely")
        ring = {(u, v) for u in range(16) for v in range(16) if not (4 <= u < 12 and 4 <= v < 12)}
        square = {(u, v) for u in range(16) for v in range(16)}

        logs = {mode: self.play("world_queries.gsrc", ["collision_tree " + mode]) for mode in ("on", "off")}
        scene = lines(logs["off"], "S")
        self.assertEqual(scene, lines(logs["on"], "S"))
        # id -> (object, x, y); obj_c (2) is a child of obj_a (0); obj_b (1) is a ring.
        inst = {int(i): (int(o), int(x), int(y)) for i, o, x, y in scene}

        def cells(o, x, y):
            return {(x + u, y + v) for u, v in (ring if o == 1 else square)}

        def members(t):
            if t == -3:
                return list(inst)
            if t >= 100000:
                return [t] if t in inst else []
            return [i for i, (o, _, _) in inst.items() if o == t or (t == 0 and o == 2)]

        def rect_hit(t, x1, y1, x2, y2):
            xs, ys = sorted((x1, x2)), sorted((y1, y2))
            return any(xs[0] <= cx <= xs[1] and ys[0] <= cy <= ys[1] for i in members(t) for cx, cy in cells(*inst[i]))

        def line_hit(t, x1, y1, x2, y2):
            """True or False where the segment plainly meets a box's inside or
            misses the closed box; None where it only touches the box's edge
            (the half-open edges decide there)."""
            seg, answer = geometry.LineString([(x1, y1), (x2, y2)]), False
            for i in members(t):
                _, x, y = inst[i]
                b = geometry.box(x, y, x + 16, y + 16)
                if seg.relate_pattern(b, "T********") or (seg.length == 0 and b.contains(seg)):
                    return True
                if seg.intersects(b):
                    answer = None
            return answer

        def place_hit(targets, x, y):
            mine = cells(1, x, y)
            return any(mine & cells(*inst[i]) for i in targets)

        answers = {}
        for mode, log in logs.items():
            rows = [(tag, f) for tag in ("R", "L", "I", "F") for f in lines(log, tag)]
            answers[mode] = [(tag, f[:-2] if tag == "F" else f[:-1], f[-2:] if tag == "F" else f[-1:]) for tag, f in rows]
        self.assertEqual(len(answers["on"]), 6 * 15 * 3 + 40)
        # The same questions in both runs, and the same yes-or-no answers.
        for (tag, q, on), (_, q2, off) in zip(answers["on"], answers["off"]):
            self.assertEqual(q, q2)
            yes = (lambda v: v == "1") if tag == "F" else (lambda v: v != "-4")
            self.assertEqual([yes(v) for v in on], [yes(v) for v in off], (tag, q, on, off))

        decided, hits = 0, 0
        for tag, q, got in answers["off"]:
            n = [int(v) for v in q]
            if tag == "F":
                others = list(inst)
                want = [not place_hit(others, *n), not place_hit([i for i in inst if inst[i][0] != 1], *n)]
                self.assertEqual([v == "1" for v in got], want, (tag, q, got))
                continue
            t = n[0]
            want = {"R": rect_hit, "L": line_hit}.get(tag, lambda t, x, y: place_hit(members(t), x, y))(t, *n[1:])
            if want is None:
                continue
            decided += 1
            hits += want
            self.assertEqual(got[0] != "-4", want, (tag, q, got))
            if want:
                self.assertIn(int(got[0]), members(t), (tag, q, got))
        self.assertGreater(hits, decided // 10, "too few queries found something")
        self.assertGreater(decided, 6 * 15 * 3 * 9 // 10, "too many queries touch an edge only")
        # A target naming no object finds nothing.
        self.assertEqual({got[0] for tag, q, got in answers["on"] if tag != "F" and q[0] == "50"}, {"-4"})


if __name__ == "__main__":
    unittest.main()
