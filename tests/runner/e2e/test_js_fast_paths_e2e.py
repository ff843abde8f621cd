"""End-to-end: the interpreter's short cuts of script-object mode (reads,
stores, number operators, method calls) on the cases where they must hand
over to the general route. The twin game script_fast_paths.gsrc prints what
script_fast_paths.js prints under node and stays current with its
generator."""
import unittest

from test_js_e2e import ScriptGameCase


class ScriptFastPaths(ScriptGameCase):
    def test_twin_game_prints_what_node_prints(self):
        self.check_twin("script_fast_paths")

    def test_generated_twin_game_is_current(self):
        self.check_generated("gen_fast_paths.py", "script_fast_paths")


if __name__ == "__main__":
    unittest.main()
