"""End-to-end: the script operators' conversions and comparisons through
the real runner: the generated twin game stays current with its generator,
objects convert left first as node converts them, and objects without a
primitive raise the operators' TypeErrors."""
import os
import shutil
import subprocess
import unittest

import test_runner_e2e as e2e
from test_js_e2e import ScriptGameCase, after_start


# valueOf and toString for the comparison cases: stubborn gives an object
# (so no primitive comes of it), av and bv print their names and give 1, 2.
COMPARED_OBJECTS = """
[code js_functions]
    exit
.entry fn_stubborn
    call.i @@NewObject@@ 0
    ret.v
    exit
.entry fn_av
    push.s "A.v"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.d 1
    conv.d.v
    ret.v
    exit
.entry fn_bv
    push.s "B.v"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.d 2
    conv.d.v
    ret.v
    exit

[script stubborn]
index 0
code fn_stubborn

[script av]
index 1
code fn_av

[script bv]
index 2
code fn_bv
"""


def object_with(script_index):
    """Pushes {valueOf: f, toString: f} for the script's function f."""
    ref = " push.i %d\n conv.i.v\n call.i @@script_ref@@ 1\n" % (100000 + script_index)
    return (ref + ' push.s "valueOf"\n conv.s.v\n' + ref + ' push.s "toString"\n conv.s.v\n'
            " call.i @@NewObject@@ 4\n")


NUMBER_ONE = " push.d 1\n conv.d.v\n"
SHOW = ' conv.b.v\n push.s ""\n conv.s.v\n add.v.v mode=1\n call.i show_debug_message 1\n popz.v\n'



class ScriptOperators(ScriptGameCase):
    def test_generated_twin_game_is_current(self):
        # js_operators.gsrc and .js are a sample of tests/js/cases' rows: a
        # generator change must be followed by writing them again.
        generator = os.path.join(e2e.GAMES, "..", "js", "cases", "gen_cases.py")
        made = subprocess.run(["python3", generator, "game", self.dir], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        for name in ("js_operators.gsrc", "js_operators.js"):
            with self.subTest(name), open(os.path.join(self.dir, name)) as new, \
                    open(os.path.join(e2e.GAMES, name)) as old:
                self.assertTrue(new.read() == old.read(),
                                "%s is stale: run tests/js/cases/gen_cases.py game tests/games" % name)

    def test_comparisons_convert_objects_left_first_as_node_does(self):
        node = shutil.which("node") or shutil.which("nodejs")
        self.assertIsNotNone(node, "node is missing: install the Debian package nodejs (scripts/install-deps)")
        twin = ("const log = (s) => console.log(s);"
                "const a = {valueOf() { log('A.v'); return 1; }}, b = {valueOf() { log('B.v'); return 2; }};"
                "for (const r of [a < b, a > b, a <= b, a >= b, a == 1, 1 == b]) log(String(r));")
        # Each comparison prints its result after the calls it made; node
        # prints all calls first, so the lines are compared per call order.
        want = subprocess.run([node, "-e", twin], check=True, capture_output=True, text=True).stdout.split()
        body = ""
        for kind in (7, 8, 9, 10):
            body += object_with(1) + object_with(2) + " set.v.v cmp=%d\n" % kind + SHOW
        body += object_with(1) + NUMBER_ONE + " set.v.v cmp=12\n" + SHOW
        body += NUMBER_ONE + object_with(2) + " set.v.v cmp=12\n" + SHOW
        code, log, err, _ = self.run_source(body, functions=COMPARED_OBJECTS)
        self.assertEqual(code, 0, log + err)
        got = after_start(log).split("after\n")[0].split()
        self.assertEqual([g for g in got if "." in g], [w for w in want if "." in w])
        self.assertEqual([g for g in got if "." not in g], [w for w in want if "." not in w])

    def test_objects_without_a_primitive_raise_the_comparison_errors(self):
        stubborn = object_with(0)
        cases = [
            (stubborn + NUMBER_ONE + " set.v.v cmp=12\n conv.b.v\n",
             "Failed to convert left-hand-side of == to a primitive."),
            (NUMBER_ONE + stubborn + " set.v.v cmp=13\n conv.b.v\n",
             "Failed to convert right-hand-side of == to a primitive."),
            (stubborn + NUMBER_ONE + " set.v.v cmp=7\n conv.b.v\n",
             "Comparison failed to convert left argument to primitive value."),
            (NUMBER_ONE + stubborn + " set.v.v cmp=10\n conv.b.v\n",
             "Comparison failed to convert left argument to primitive value."),
            (stubborn + NUMBER_ONE + " or.v.v mode=1\n", "DoOr - could not convert lhs expr to a number"),
            (NUMBER_ONE + stubborn + " shr.v.v mode=1 unsigned\n", "DoShr - could not convert rhs expr to a number #1"),
        ]
        # Each case in its own try block; the handler prints the TypeError.
        body = ""
        for n, (expression, _) in enumerate(cases):
            body += (" push.i -1\n conv.i.v\n push.i @caught%d\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
                     "%s popz.v\n push.s \"no error\"\n conv.s.v\n call.i show_debug_message 1\n popz.v\n"
                     " call.i @@try_unhook@@ 0\n popz.v\n b done%d\n"
                     "caught%d:\n pop.v.v local.e\n call.i @@try_unhook@@ 0\n popz.v\n"
                     " call.i @@finish_catch@@ 0\n popz.v\n push.v local.e\n push.v -9.name\n"
                     " call.i show_debug_message 1\n popz.v\n push.v local.e\n push.v -9.message\n"
                     " call.i show_debug_message 1\n popz.v\n"
                     "done%d:\n" % (n, expression, n, n, n))
        code, log, err, _ = self.run_source(body, functions=COMPARED_OBJECTS)
        self.assertEqual(code, 0, log + err)
        want = []
        for _, message in cases:
            want += ["TypeError", message]
        self.assertEqual(after_start(log).split("after\n")[0].splitlines(), want)

if __name__ == "__main__":
    unittest.main()
