"""The profiler through the real runner: tests/games/profiler_calls.gsrc run
with -debug -profiledump, the dump parsed here."""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
from test_runner_e2e import GAMEPACK, GAMES, RunnerCase  # noqa: E402

BUSY_MS = 8  # what obj_ctl's step asks busy() to wait
DUMPING = "Dumping profile data to "
ROW = re.compile(r"^(.{50}) (\S+)\s+(\S+)\s+(\S+)$")


def parse_dump(text):
    """The header values by label and the rows as (name, ms/frame, ms/call,
    calls/frame)."""
    lines = text.split("\n")
    assert lines[-1] == "", "the dump ends with a line feed"
    header = {}
    for line in lines[2:6]:
        label, value = line[:30].strip(), line[31:]
        header[label] = value
    rows = []
    for line in lines[8:-1]:
        m = ROW.match(line)
        assert m, "row not in the dump's layout: %r" % line
        rows.append((m.group(1).rstrip(), float(m.group(2)), float(m.group(3)), float(m.group(4))))
    return lines, header, rows


class Profile(RunnerCase):
    def setUp(self):
        super().setUp()
        self.game = os.path.join(self.game_dir, "profiler_calls.win")
        built = subprocess.run([GAMEPACK, "build", os.path.join(GAMES, "profiler_calls.gsrc"), "-o", self.game],
                               capture_output=True)
        self.assertEqual(built.returncode, 0, built.stderr.decode(errors="replace"))

    def run_game(self, dump, interval):
        start = time.monotonic()
        code, out, err = self.run_runner("-debug", "-game", self.game, "-profiledump", dump, str(interval))
        wall_ms = (time.monotonic() - start) * 1000
        self.assertEqual(code, 0, out + err)
        return out, wall_ms

    def saved(self, name):
        for root, _, files in os.walk(os.path.join(self.dir, "data")):
            if name in files:
                return os.path.join(root, name)
        self.fail("%s not in the save area" % name)

    def test_dump_at_game_end_in_the_save_area(self):
        out, wall_ms = self.run_game("profile.txt", 0)
        path = self.saved("profile.txt")
        # Interval 0: written once, at the end.
        self.assertEqual(out.count(DUMPING), 1, out)
        self.assertIn(DUMPING + path + "\n", out)
        with open(path) as f:
            lines, header, rows = parse_dump(f.read())

        self.assertEqual(lines[0], self.game + " (Win32)")
        self.assertEqual(lines[1], "")
        frames = int(re.search(r"frames (\d+)", out).group(1))
        self.assertEqual(int(header["Frame Count:"]), frames)
        total_ms = int(header["Frame total ms:"])
        self.assertAlmostEqual(float(header["Average frame time(ms):"]), total_ms / frames, delta=1 / frames + 0.01)
        self.assertLessEqual(total_ms, wall_ms)
        # The step holds the busy wait: its average is at least the wait.
        self.assertGreaterEqual(float(header["Average step time(ms):"]), BUSY_MS - 1.1)
        self.assertEqual(lines[6], "")
        self.assertEqual(lines[7], "%-50s %-12s %-12s %s" % ("CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME"))

        by_name = {r[0]: r for r in rows}
        names = [r[0] for r in rows]
        self.assertEqual(len(names), len(by_name), "a key listed twice:\n%s" % "\n".join(names))
        self.assertNotIn("<?>", names)
        per_frame = [r[1] for r in rows]
        self.assertEqual(per_frame, sorted(per_frame, reverse=True))
        for marker in ("[DoAStep]", "[RoomSpeedSync]", "[SoundTick]", "[Start_Frame]", "[End_Frame]",
                       "[SpriteDrawSimple]"):
            self.assertIn(marker, by_name)
        # abs is called by work() under both objects: one merged line with
        # twice the calls of one object's step.
        one_object = by_name["bvl_Object_obj_a_step_0"][3]
        self.assertAlmostEqual(by_name["abs"][3], 2 * one_object, delta=0.005)
        self.assertAlmostEqual(by_name["bvl_Script_work"][3], 2 * one_object, delta=0.005)
        self.assertAlmostEqual(by_name["bvl_Object_obj_b_step_0"][3], one_object, delta=0.001)

        # Times: the busy script waits BUSY_MS (whole-millisecond clock, so
        # a little less is possible); parents hold their children.
        busy = by_name["bvl_Script_busy"]
        self.assertGreaterEqual(busy[2], BUSY_MS - 1.1)
        self.assertLess(busy[2], BUSY_MS * 3)
        ctl = by_name["bvl_Object_obj_ctl_step_0"]
        self.assertGreaterEqual(ctl[1], busy[1])
        self.assertGreaterEqual(busy[1], by_name["sqrt"][1])
        steps = sum(by_name[n][1] for n in ("bvl_Object_obj_a_step_0", "bvl_Object_obj_b_step_0",
                                             "bvl_Object_obj_ctl_step_0"))
        self.assertGreaterEqual(by_name["[DoAStep]"][1] + 0.002, steps)

    def test_interval_rewrites_while_running_at_a_given_path(self):
        path = os.path.join(self.dir, "out", "profile.txt")
        os.mkdir(os.path.dirname(path))
        out, _ = self.run_game(path, 1)
        # A 3.5-second game with a 1-second interval: periodic dumps before
        # the one at the end, all to the path as given. Dumps fall on frame
        # ends, and on a loaded machine a frame can take most of a second,
        # so only one periodic dump is sure to come.
        self.assertGreaterEqual(out.count(DUMPING + path + "\n"), 2, out)
        self.assertEqual(out.count(DUMPING), out.count(DUMPING + path + "\n"))
        self.assertLess(out.index(DUMPING), out.index("frames "))
        with open(path) as f:
            _, header, rows = parse_dump(f.read())
        self.assertEqual(int(header["Frame Count:"]), int(re.search(r"frames (\d+)", out).group(1)))
        self.assertTrue(rows)

    def test_unwritable_path_reports_failure(self):
        path = os.path.join(self.dir, "missing folder", "profile.txt")
        out, _ = self.run_game(path, 0)
        self.assertIn(DUMPING + path + "\n...FAILED to open file\n", out)
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
