"""The whole-game benchmark's sprite game, run the way `make bench` runs it
but for 30 frames: uncapped by its own game_set_speed, it must end by itself
and print its frame count, and its last frame shows the sprites where the
benchmark's motion model puts them (the check the benchmark makes of both
engines)."""
import os
import subprocess
import sys

import test_runner_e2e as e2e

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "whole"))
import bench_whole  # noqa: E402
import games  # noqa: E402


class BenchSmoke(e2e.RunnerCase):
    def test_sprite_game_runs_uncapped_and_ends_itself(self):
        count, warm, timed, size = 200, 10, 20, (640, 480)
        source = os.path.join(self.dir, "sprites.gsrc")
        with open(source, "w") as f:
            f.write(games.sprite_game(count, warm, timed, shot="last.png", size=size))
        game = os.path.join(self.game_dir, "sprites.win")
        built = subprocess.run([e2e.GAMEPACK, "build", source, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, "debug.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        self.assertEqual(code, 0, err)
        lines = [l.strip() for l in e2e.read(log).splitlines()]
        self.assertIn("frames", lines, out)
        self.assertEqual(lines[lines.index("frames") + 1], str(warm + timed))
        t0 = float(lines[lines.index("T0") + 1])
        t1 = float(lines[lines.index("T1") + 1])
        self.assertGreaterEqual(t1, t0)
        shot = os.path.join(self.dir, "data", "bench_sprites", "last.png")
        self.assertEqual(bench_whole.check_shot(shot, games.model(count, warm + timed - 1, size)), 0)
