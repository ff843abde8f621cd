"""How the real runner ends and what it says: the exit code of each fatal
path, the stderr line when no game can be played, a crash's own code, and a
stop signal at any moment of the run. Games are built by gamepack from
tests/games."""
import os
import shlex
import signal
import subprocess
import time
import unittest

import test_runner_e2e as e2e

GAME_ENDED, GAME_FAILED, HEADLESS_CRASH = 0, 1, 3
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")


def readme_run_commands():
    """The commands of the README's "Running a game" section, as word lists."""
    text = e2e.read(os.path.join(ROOT, "README.md"))
    section = text.split("\n## Running a game\n", 1)[1].split("\n## ", 1)[0].split("\n### ", 1)[0]
    return [shlex.split(line) for line in section.splitlines() if line.startswith("    build/release/")]


class ExitsAndMessages(e2e.RunnerCase):
    build = e2e.Gamepack.build
    run_built = e2e.Gamepack.run_built

    def start(self, source, *extra):
        """The runner on a built game, running in the background."""
        path = self.build(source)
        log = os.path.join(self.dir, "g.log")
        if os.path.exists(log):
            os.remove(log)
        proc = subprocess.Popen([e2e.RUNNER, "-game", path, "-debugoutput", log, *extra], cwd=self.dir,
                                env=self.runner_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, log

    def finish(self, proc, timeout=30):
        out, err = proc.communicate(timeout=timeout)
        err = err.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertNotEqual(proc.returncode, e2e.SANITIZER_EXIT, err)
        return proc.returncode, out.decode(errors="replace"), err

    def wait_for_line(self, log, line, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(log) and line in e2e.read(log):
                return
            time.sleep(0.02)
        self.fail("%r never reached the log" % line)

    def test_the_readme_run_commands_work_as_written(self):
        commands = readme_run_commands()
        self.assertGreaterEqual(len(commands), 3, "the README's run commands")
        tools = {"build/release/runner": e2e.RUNNER, "build/release/gamepack": e2e.GAMEPACK}
        for words in commands:
            with self.subTest(" ".join(words)):
                words = [tools.get(w, w.replace("/tmp/", self.dir + "/")) for w in words]
                proc = subprocess.Popen(words, cwd=ROOT, env=self.runner_env(), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
                if words[0] == e2e.RUNNER and "-headless" not in words:
                    # A windowed game plays until it is told to stop.
                    time.sleep(3)
                    self.assertIsNone(proc.poll(), "the game stopped by itself")
                    proc.send_signal(signal.SIGTERM)
                code, out, err = self.finish(proc, timeout=120)
                self.assertEqual(code, GAME_ENDED, out + err)
        self.assertIn("Process Chunk", e2e.read(os.path.join(self.dir, "demo.log")))

    def test_the_builtins_list_is_what_the_runner_registers(self):
        tool = os.path.join(os.path.dirname(e2e.RUNNER), "builtins")
        listed = subprocess.run([tool], capture_output=True, check=True).stdout.decode().splitlines()
        table = {}
        for line in listed:
            name, count = line.split()[:2]
            table[name] = count
        self.assertEqual(table.get("keyboard_check"), "1")
        self.assertEqual(table.get("show_debug_message"), "1")
        self.assertEqual(table.get("choose"), "any")
        # A listed name loads and runs; a name the list lacks stops the load.
        for name, found in (("keyboard_check", True), ("keyboard_check_twice", False)):
            with self.subTest(name):
                self.assertEqual(name in table, found)
                source = os.path.join(self.dir, "call.gsrc")
                with open(source, "w") as out:
                    out.write('[header]\nbytecode 16\nname "Call"\nrooms r\n[room r]\ncode {\n'
                              "    push.i 65\n    conv.i.v\n    call.i %s 1\n    popz.v\n}\n" % name)
                path = os.path.join(self.game_dir, "call.win")
                subprocess.run([e2e.GAMEPACK, "build", source, "-o", path], check=True, capture_output=True)
                code, out, err = self.run_runner("-game", path, "-headless")
                self.assertEqual(code, GAME_ENDED if found else GAME_FAILED, out + err)

    def test_fatal_errors_exit_with_one_code(self):
        cases = [
            # The report ends the run by its room request, not the process.
            ("next room past the last", "exit_next_room.gsrc", [], "Moving to next room after the last room."),
            ("next room past the last, headless", "exit_next_room.gsrc", ["-headless"],
             "Moving to next room after the last room."),
            # The interpreter's error ends the process from inside the code.
            ("interpreter error", "runner_error_exit.gsrc", [], "Cannot operate on string type"),
        ]
        for name, source, extra, text in cases:
            with self.subTest(name):
                code, log, err, _ = self.run_built(source, *extra)
                self.assertEqual(code, GAME_FAILED, log + err)
                self.assertIn(text, log + err)

    def test_run_time_errors_name_the_source_line(self):
        # gamepack records each instruction's line unless told --no-debug.
        lines = e2e.read(os.path.join(e2e.GAMES, "runner_error_exit.gsrc")).splitlines()
        line = next(i for i, text in enumerate(lines, 1) if text.strip() == "sub.v.v")
        code, log, err, _ = self.run_built("runner_error_exit.gsrc")
        self.assertEqual(code, GAME_FAILED, log + err)
        self.assertIn("(line %d) -     sub.v.v" % line, log)
        path = os.path.join(self.game_dir, "bare.win")
        subprocess.run([e2e.GAMEPACK, "build", os.path.join(e2e.GAMES, "runner_error_exit.gsrc"), "-o", path,
                        "--no-debug"], check=True, capture_output=True)
        code, out, err = self.run_runner("-game", path)
        self.assertEqual(code, GAME_FAILED, out + err)
        self.assertIn("(line -1)", out + err)

    def test_a_game_that_cannot_be_played_says_why_on_stderr(self):
        folder = os.path.join(self.dir, "a folder.win")
        os.mkdir(folder)
        empty = self.write_game(b"", "empty.win")
        absent = os.path.join(self.dir, "absent.win")
        usage = "Usage: runner -game FILE"
        cases = [
            ("missing file", ["-game", absent], "Unable to find game!!", absent + ": no such file"),
            ("a folder", ["-game", folder], "Unable to find game!!", folder + ": is a folder"),
            ("an empty file", ["-game", empty], "Unable to find game!!", empty + ": is empty"),
            ("no argument", [], "Unable to find game!!: (no game file given)", usage),
            ("--help", ["--help"], "Unable to find game!!: (no game file given)", usage),
            ("a bare file name", [empty], "Unable to find game!!: (no game file given)", usage),
        ]
        for name, args, fatal, ours in cases:
            with self.subTest(name):
                code, out, err = self.run_runner(*args)
                self.assertEqual(code, GAME_FAILED, out + err)
                self.assertIn(fatal, err)
                self.assertIn(ours, err)
        self.assertIn('"Running a game" in README.md', err)

    def test_a_headless_crash_has_its_own_exit_code(self):
        proc, log = self.start("exit_endless_loop.gsrc", "-headless")
        self.wait_for_line(log, "looping")
        proc.send_signal(signal.SIGSEGV)
        code, out, err = self.finish(proc)
        self.assertEqual(code, HEADLESS_CRASH, out + err)
        self.assertIn("Exception detected during headless!", out)

    def test_a_stop_signal_at_any_moment_ends_the_run(self):
        for delay in (0.1, 0.5, 1.0):
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(delay=delay, signal=sig.name):
                    proc, log = self.start("exit_keeps_running.gsrc")
                    time.sleep(delay)
                    proc.send_signal(sig)
                    code, out, err = self.finish(proc)
                    # The process always ends. A signal that arrives while the
                    # sanitizer build's libraries are still being loaded, before
                    # any of the program runs, ends it by the default action.
                    self.assertIn(code, (GAME_ENDED, -sig), err)
                    # A run that got as far as the room ends through its game end.
                    text = e2e.read(log) if os.path.exists(log) else ""
                    if "running" in text:
                        self.assertEqual(code, GAME_ENDED, err)
                        self.assertIn("game end ran", text)

    def test_a_stop_signal_ends_an_endless_loop_in_game_code(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                proc, log = self.start("exit_endless_loop.gsrc")
                self.wait_for_line(log, "looping")
                time.sleep(0.2)
                proc.send_signal(sig)
                code, out, err = self.finish(proc)
                self.assertEqual(code, GAME_ENDED, err)


class OnX(e2e.XvfbCase):
    """Games run by the runner on a real X server."""

    build = e2e.Gamepack.build

    def run_on_x(self, source):
        path = self.build(source)
        proc = subprocess.run([e2e.RUNNER, "-game", path], cwd=self.dir, env=self.x_env(), capture_output=True,
                              timeout=120)
        err = proc.stderr.decode(errors="replace")
        self.assertNotEqual(proc.returncode, e2e.SANITIZER_EXIT, err)
        return proc.returncode, proc.stdout.decode(errors="replace"), err


class ErrorDialog(OnX):
    """The box a fatal error shows: its Abort (Escape, pressed by the case's
    box closer as a user would) ends the run with the fatal errors' code."""

    def test_a_fatal_error_shows_the_box_and_abort_ends_the_run(self):
        code, out, err = self.run_on_x("runner_error_exit.gsrc")
        self.assertEqual(code, GAME_FAILED, out + err)
        self.assertNotIn("no error dialog could be shown", err,
                         "the box needs the X core fonts: install the Debian package xfonts-base")
        self.assertEqual(len(self.error_boxes), 1, "one Code Error box was shown")
        self.assertIn("Cannot operate on string type", out)


class ErrorDialogWithoutFonts(OnX):
    """An X server whose only fonts are its built-in ones, where SDL cannot
    show a message box: the error goes to stderr, saying so."""

    xvfb_args = ("-fp", "built-ins")

    def x_env(self):
        # SDL shows its boxes through zenity when zenity is on PATH, and
        # zenity needs no X core fonts: the box this case is about is SDL's
        # own, so the runner gets a PATH without it.
        env = super().x_env()
        env["PATH"] = os.path.join(self.dir, "no-programs")
        return env

    def test_a_fatal_error_without_a_box_goes_to_stderr(self):
        code, out, err = self.run_on_x("runner_error_exit.gsrc")
        self.assertEqual(code, GAME_FAILED, out + err)
        self.assertEqual(self.error_boxes, [])
        self.assertIn("runner: no error dialog could be shown (", err)
        # The dialog's text follows on stderr, the error and where it was.
        after = err.split("no error dialog could be shown", 1)[1]
        self.assertIn("Cannot operate on string type", after)


if __name__ == "__main__":
    unittest.main()
