"""End-to-end: Number, Boolean and Math through the real runner. The twin
game script_numbers.gsrc prints what script_numbers.js prints under node and
stays current with its generator; Math.random gives the Math generator's
sequence (a python3 twin of it) from start-up in every run, and again from
its start after game_restart."""
import os
import unittest

from test_js_e2e import ScriptGameCase, after_start

# Prints "run N" and five values of Math.random, then restarts the game once.
RESTARTING = """[header]
bytecode 16
name "JS Random"
project "js_random"
display_name "JS Random"
flags script_objects
rooms rm_main

[globalinit]
code {
    push.d 0
    pop.v.d global.runs
}

[object obj_none]

[room rm_main]
code {
    push.v global.runs
    push.d 1
    add.d.v
    pop.v.v global.runs
    push.s "run "
    conv.s.v
    push.v global.runs
    add.v.v mode=1
    call.i show_debug_message 1
    popz.v
%(draws)s
    push.v global.runs
    push.d 1
    set.d.v eq
    bf finish
    call.i game_restart 0
    popz.v
    exit.i
finish:
    push.s "after"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    call.i game_end 0
    popz.v
}
"""

DRAW = """    push.v -11.Math
    push.v -11.Math
    push.v -9.random
    call.v 0
    push.s ""
    conv.s.v
    add.v.v mode=1
    call.i show_debug_message 1
    popz.v
"""


def generator(count):
    """The Math generator from its start-up state: r / 32767 as script texts
    (repr's digits are the shortest round trip, as the runner's are)."""
    state, out = 2101988, []
    for _ in range(count):
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        out.append(repr(((state >> 16) & 0x7FFF) / 32767))
    return out


class ScriptNumbers(ScriptGameCase):
    def test_twin_game_prints_what_node_prints(self):
        self.check_twin("script_numbers")

    def test_generated_twin_game_is_current(self):
        self.check_generated("gen_numbers.py", "script_numbers")


class ScriptMathRandom(ScriptGameCase):
    def test_every_run_and_every_restart_draw_the_same_sequence(self):
        source = os.path.join(self.dir, "random.gsrc")
        with open(source, "w") as f:
            f.write(RESTARTING % {"draws": DRAW * 5})
        want = ["run 1"] + generator(5) + ["run 2"] + generator(5)
        for attempt in (1, 2):
            with self.subTest(run=attempt):
                code, log, err, _ = self.run_built(source)
                self.assertEqual(code, 0, log + err)
                # The game's own lines: "run N" and the numbers (the runner's
                # start-up lines of the first room come between the runs).
                lines = after_start(log).split("after\n")[0].splitlines()
                got = [line for line in lines if line.startswith("run ") or line[:1].isdigit()]
                self.assertEqual(got, want, log[-3000:])


if __name__ == "__main__":
    unittest.main()
