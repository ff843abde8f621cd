"""End-to-end: the collector in a script-object game played by the real
runner (tests/games/gc_cycles.gsrc): 600 frames each dropping a cycle with a
counting "dispose" and a large text, an object held only by a persistent
room's instance, objects in a ds_map and in a popped ds_stack slot; and an
object a closure stores into its aged outer scope
(tests/games/gc_closure_store.gsrc)."""
import os
import subprocess
import time
import unittest

import test_runner_e2e as e2e


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for process %d" % pid)


class GcCycles(e2e.RunnerCase):
    def test_cycles_are_disposed_and_freed_each_frame_and_roots_survive(self):
        game = os.path.join(self.game_dir, "game.win")
        built = subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "gc_cycles.gsrc"), "-o", game],
                               capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, "debug.log")
        env = self.runner_env()
        # Freed blocks go back to the allocator at once, so the resident size
        # follows what the game keeps rather than the sanitizer's quarantine.
        env["ASAN_OPTIONS"] += ":quarantine_size_mb=0"
        proc = subprocess.Popen([e2e.RUNNER, "-game", game, "-debugoutput", log], cwd=self.dir, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        samples = {}
        deadline = time.time() + 120
        while proc.poll() is None and time.time() < deadline and len(samples) < 2:
            text = e2e.read(log) if os.path.exists(log) else ""
            for mark in ("mark 150", "mark 600"):
                if mark in text and mark not in samples:
                    samples[mark] = rss_kb(proc.pid)
            time.sleep(0.01)
        err = proc.communicate(timeout=120)[1].decode(errors="replace")
        text = e2e.read(log)
        self.assertNotIn("Sanitizer", err, err)
        self.assertEqual(proc.returncode, 0, err)
        lines = text.splitlines()
        at = lines.index("mark 600")
        # Each frame's collection disposes the cycle dropped the frame before.
        self.assertGreaterEqual(int(lines[at + 1]), 598, text)
        self.assertEqual(lines.count("held value"), 2, text)
        self.assertEqual(lines.count("stack object disposed"), 1, text)
        self.assertNotIn("map object disposed", text)
        self.assertEqual(len(samples), 2, text)
        # Without collection each frame would keep its 100,000-character text
        # (about 45 MB over these 450 frames).
        self.assertLess(samples["mark 600"] - samples["mark 150"], 10000, samples)

    def test_an_object_a_closure_stores_into_its_aged_scope_survives(self):
        # tests/games/gc_closure_store.gsrc: the scope has aged past the
        # youngest generation when the closure stores into it.
        with open(os.path.join(e2e.GAMES, "gc_closure_store.gsrc")) as source:
            game = self.build_source(source.read())
        log = os.path.join(self.dir, "debug.log")
        code, _, err = self.run_runner("-game", game, "-debugoutput", log)
        self.assertEqual(code, 0, err)
        lines = e2e.read(log).splitlines()
        at = lines.index("stored")
        self.assertEqual(lines[at + 1:at + 3], ["alive", "alive"], lines)


if __name__ == "__main__":
    unittest.main()
