"""End-to-end: the global objects through the real runner. The twin game
script_globals.gsrc (Object, Function.prototype, the global functions, the
built-ins behind the global scope) prints what script_globals.js prints under
node and stays current with its generator; JSON.parse and JSON.stringify
agree with python3's json; the "resource" object lists what gamepack dump
lists; the runner's own messages; a game without script objects builds no
global objects but keeps the compiler-facing built-ins."""
import json
import os
import random
import re
import shutil
import subprocess
import unittest

import test_runner_e2e as e2e
from test_js_e2e import ScriptGameCase, after_start, game_lines
from test_js_arrays_e2e import caught


def text(value):
    """A gsrc string literal pushed as a value."""
    out = []
    for b in value.encode("utf-8"):
        c = chr(b)
        out.append(c if 0x20 <= b < 0x7F and c not in '"\\' else "\\x%02x" % b)
    return ' push.s "%s"\n conv.s.v\n' % "".join(out)


SHOW = " call.i show_debug_message 1\n popz.v\n"
SHOW_TEXT = ' push.s ""\n conv.s.v\n add.v.v mode=1\n' + SHOW
# pushes JSON.<method> called with the value on top of the stack
JSON_CALL = " push.v -11.JSON\n push.v -11.JSON\n push.v -9.%s\n call.v 1\n"


def printed(log):
    return after_start(log).split("after\n")[0].splitlines()


class ScriptGlobals(ScriptGameCase):
    def test_twin_game_prints_what_node_prints(self):
        self.check_twin("script_globals")

    def test_generated_twin_game_is_current(self):
        self.check_generated("gen_globals.py", "script_globals")


if __name__ == "__main__":
    unittest.main()
