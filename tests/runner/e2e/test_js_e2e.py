"""End-to-end: script-object games built by gamepack and played by the real
runner. Twin games (tests/games/js_*.gsrc) print what their JavaScript twin
(js_*.js) prints when node runs it; small generated games pin the uncaught
exception report and the refused handler offsets."""
import glob
import os
import shutil
import subprocess
import unittest

import test_runner_e2e as e2e

# A script-object game whose first room runs BODY; FUNCTIONS is a code
# block of function entries (scripts name them).
TEMPLATE = """[header]
bytecode 16
name "JS Case"
project "js_case"
display_name "JS Case"
flags script_objects
rooms rm_main
%(functions)s
[object obj_none]

[room rm_main]
code {
%(body)s
    push.s "after"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    call.i game_end 0
    popz.v
}
"""

# throw {toString: function () { throw "again"; }}
THROWING_TO_STRING = """
[code js_functions]
    exit
.entry fn_rethrow
    push.s "again"
    conv.s.v
    call.i @@throw@@ 1
    popz.v
    exit

[script rethrow]
index 0
code fn_rethrow
"""


# down(n) calls down(n - 1) down to down(0), which prints the call stack
# and then does INNERMOST; down(3) catches what passes it, prints it and
# throws "again". Its code takes no locals object (flags=4), so in a
# script-object game the interpreter's own calls run it.
CHAIN = """
[code js_functions]
    exit
.entry fn_down args=1 flags=4
    push.v builtin.argument0
    push.d 1
    set.d.v lt
    bf deeper
    call.i debug_get_callstack 0
    call.i show_debug_message 1
    popz.v
%(innermost)s
    exit
deeper:
    push.v builtin.argument0
    push.d 3
    set.d.v eq
    bf plain
    push.i -1
    conv.i.v
    push.i @caught
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
plain:
    push.v builtin.argument0
    push.d 1
    sub.d.v
    call.i down 1
    call.i show_debug_message 1
    popz.v
    push.v builtin.argument0
    ret.v
caught:
    call.i show_debug_message 1
    popz.v
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    push.s "again"
    conv.s.v
    call.i @@throw@@ 1
    popz.v
    exit

[script down]
index 0
code fn_down
"""

# Room code around CHAIN: down(6) in a try block whose catch prints what
# reached it.
CHAIN_BODY = """
    push.i -1
    conv.i.v
    push.i @top_caught
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.d 6
    conv.d.v
    call.i down 1
    call.i show_debug_message 1
    popz.v
    call.i @@try_unhook@@ 0
    popz.v
    b top_done
top_caught:
    call.i show_debug_message 1
    popz.v
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
top_done:
"""


# An instance's built-in variables through its accessor properties, both
# ways; the global ones (room, score) are not on instances.
INSTANCE_ACCESSORS = """[header]
bytecode 16
name "JS Instance"
project "js_instance"
display_name "JS Instance"
flags script_objects
rooms rm_main

[variables]
builtin x room score

[object obj_probe]
event create 0 {
    push.d 7
    conv.d.v
    call.i @@This@@ 0
    pop.v.v -9.x
    push.v self.x
    call.i show_debug_message 1
    popz.v
    push.d 9
    pop.v.d self.x
    call.i @@This@@ 0
    push.v -9.x
    call.i show_debug_message 1
    popz.v
    call.i @@This@@ 0
    push.v -9.room
    call.i @@typeof@@ 1
    call.i show_debug_message 1
    popz.v
    call.i @@This@@ 0
    push.v -9.score
    call.i @@typeof@@ 1
    call.i show_debug_message 1
    popz.v
    call.i game_end 0
    popz.v
}

[room rm_main]
instance 10 20 obj_probe
"""


def after_start(log):
    """The lines the game printed: everything after "Run_Start"."""
    return log.split("Run_Start\n", 1)[1] if "Run_Start\n" in log else ""


def game_lines(log):
    """The printed lines up to the twin's last one, "end" (the shutdown's
    own lines follow it)."""
    out = []
    for line in after_start(log).splitlines():
        out.append(line)
        if line == "end":
            break
    return out


class ScriptGameCase(e2e.RunnerCase):
    """Builds and runs script-object games (no tests of its own)."""
    build = e2e.Gamepack.build

    def run_built(self, source, *extra):
        # A fresh log each run: the runner appends to an existing one.
        log = os.path.join(self.dir, "g.log")
        if os.path.exists(log):
            os.remove(log)
        return e2e.Gamepack.run_built(self, source, *extra)

    def run_source(self, text, *extra, **parts):
        source = os.path.join(self.dir, "case.gsrc")
        with open(source, "w") as f:
            f.write(TEMPLATE % {"functions": parts.get("functions", ""), "body": text})
        return self.run_built(source, *extra)

    def check_twin(self, stem):
        """STEM.gsrc prints, line by line, what node prints running STEM.js."""
        node = shutil.which("node") or shutil.which("nodejs")
        self.assertIsNotNone(node, "node is missing: install the Debian package nodejs (scripts/install-deps)")
        # TZ=UTC: the runner's dates have no time zone, node's local time is UTC's.
        want = subprocess.run([node, os.path.join(e2e.GAMES, stem + ".js")], check=True, capture_output=True,
                              text=True, env=dict(os.environ, TZ="UTC")).stdout.splitlines()
        code, log, err, _ = self.run_built(stem + ".gsrc")
        self.assertEqual(code, 0, log + err)
        got = game_lines(log)
        # Line by line, so a failure names the first case that differs.
        for n, (g, w) in enumerate(zip(got, want)):
            self.assertTrue(g == w, "line %d: runner %r, node %r" % (n + 1, g[:300], w[:300]))
        self.assertEqual(len(got), len(want))

    def check_generated(self, generator, stem):
        """tests/js/cases/GENERATOR writes what tests/games holds for STEM."""
        made = subprocess.run(["python3", os.path.join(e2e.GAMES, "..", "js", "cases", generator), self.dir],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        for name in (stem + ".gsrc", stem + ".js"):
            with self.subTest(name), open(os.path.join(self.dir, name)) as new, \
                    open(os.path.join(e2e.GAMES, name)) as old:
                self.assertTrue(new.read() == old.read(),
                                "%s is stale: run tests/js/cases/%s tests/games" % (name, generator))



class ScriptObjects(ScriptGameCase):
    def test_twin_games_print_what_node_prints(self):
        node = shutil.which("node") or shutil.which("nodejs")
        self.assertIsNotNone(node, "node is missing: install the Debian package nodejs (scripts/install-deps)")
        sources = sorted(glob.glob(os.path.join(e2e.GAMES, "js_*.gsrc")))
        self.assertTrue(sources, "no twin games in " + e2e.GAMES)
        for source in sources:
            twin = source[:-len(".gsrc")] + ".js"
            with self.subTest(os.path.basename(source)):
                want = subprocess.run([node, twin], check=True, capture_output=True, text=True).stdout
                code, log, err, _ = self.run_built(os.path.basename(source))
                self.assertEqual(code, 0, log + err)
                self.assertEqual(game_lines(log), want.splitlines())
                self.assertNotIn("Sanitizer", err)

    def test_uncaught_exceptions_end_the_game_with_their_report(self):
        cases = [
            ("number", "push.d 5\n conv.d.v\n call.i @@throw@@ 1\n popz.v", {},
             "Unable to find a handler for exception 5\nNO CALLSTACK\n"),
            # The TypeError's own toString gives the text, its "callstack"
            # the frames where it was made.
            ("type error", "push.d 5\n conv.d.v\n call.i @@new@@ 1\n popz.v", {},
             "Unable to find a handler for exception TypeError: Trying to construct something which "
             "isn't an object\nbvl_Room_rm_main_Create:{line}\n"),
            # A toString that throws cannot give the text: the kind stands in.
            ("throwing toString",
             "push.i 100000\n conv.i.v\n call.i @@script_ref@@ 1\n push.s \"toString\"\n conv.s.v\n"
             " call.i @@NewObject@@ 2\n call.i @@throw@@ 1\n popz.v", {"functions": THROWING_TO_STRING},
             "Unable to find a handler for exception object\nNO CALLSTACK\n"),
        ]
        for name, body, parts, report in cases:
            with self.subTest(name):
                code, log, err, _ = self.run_source(body, **parts)
                self.assertEqual(code, 1, log + err)
                # The frame names the source line of the throwing call.
                with open(os.path.join(self.dir, "case.gsrc")) as f:
                    line = next(n for n, text in enumerate(f, 1) if "@@new@@" in text or "@@throw@@" in text)
                self.assertIn(report.replace("{line}", str(line)), log)
                self.assertEqual(log.count("Unable to find a handler"), 1, log)
                self.assertNotIn("after\n", after_start(log), "the code went on after the uncaught throw")
                self.assertNotIn("Sanitizer", err)

    def test_throws_through_a_chain_of_script_calls_run_as_with_every_call_traced(self):
        # -trace prints each entry's and script call's name and sends every
        # script call through the call instruction's handler: apart from its
        # lines the game must print the same, the call stack included.
        cases = [
            ("a thrown text", "    push.s \"deep\"\n    conv.s.v\n    call.i @@throw@@ 1\n    popz.v", "deep"),
            ("a type error made deep", "    push.d 5\n    conv.d.v\n    call.i @@new@@ 1\n    popz.v", "TypeError"),
        ]
        for name, innermost, shown in cases:
            with self.subTest(name):
                runs = []
                for extra in ((), ("-trace",)):
                    code, log, err, _ = self.run_source(CHAIN_BODY, *extra, functions=CHAIN % {"innermost": innermost})
                    self.assertEqual(code, 0, log + err)
                    lines = after_start(log).split("\nafter\n", 1)[0].splitlines()
                    runs.append([line for line in lines if not line.startswith(("script = ", "script call = "))])
                self.assertEqual(runs[0], runs[1])
                # Caught in down(3), then "again" at the top.
                self.assertIn(shown, "\n".join(runs[0]))
                self.assertIn("again", runs[0])

    def test_instance_variables_agree_with_their_accessor_properties(self):
        source = os.path.join(self.dir, "instance.gsrc")
        with open(source, "w") as f:
            f.write(INSTANCE_ACCESSORS)
        code, log, err, _ = self.run_built(source)
        self.assertEqual(code, 0, log + err)
        self.assertEqual(after_start(log).splitlines()[:4], ["7", "9", "undefined", "undefined"])
        self.assertNotIn("Sanitizer", err)

    def test_fail_reports_its_text_as_it_stands(self):
        # The text is the message, never a printf format.
        for name in ("$FAIL", "$ERROR", "ERROR", "testFailed"):
            with self.subTest(name):
                body = 'push.s "failed %%d%%s%%n here"\n conv.s.v\n call.i %s 1\n popz.v' % name
                code, log, err, _ = self.run_source(body)
                self.assertNotEqual(code, 0, log + err)
                self.assertIn("failed %d%s%n here", log)
                self.assertNotIn("Sanitizer", err)

    def test_handler_offsets_outside_the_code_are_refused(self):
        # A handler off an instruction or past the code's end would send the
        # interpreter into the middle of a word or out of the code.
        for catch_offset in (2, 65536, -8):
            with self.subTest(catch_offset):
                body = ("push.i -1\n conv.i.v\n push.i %d\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
                        " push.s \"x\"\n conv.s.v\n call.i @@throw@@ 1\n popz.v" % catch_offset)
                code, log, err, _ = self.run_source(body)
                self.assertNotEqual(code, 0, log + err)
                self.assertIn("@@try_hook@@ :: handler offsets %d, -1 are not instructions of "
                              "bvl_Room_rm_main_Create" % catch_offset, log)
                self.assertNotIn("after\n", after_start(log))
                self.assertNotIn("Sanitizer", err)


if __name__ == "__main__":
    unittest.main()
