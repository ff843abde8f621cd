"""End-to-end: Date objects through the real runner. The twin game
script_dates.gsrc (the constructor, Date.now, Date.UTC, Date.parse,
toISOString, the unimplemented methods and the range errors) prints what
script_dates.js prints under node with TZ=UTC, and stays current with its
generator."""
import unittest

from test_js_e2e import ScriptGameCase


class ScriptDates(ScriptGameCase):
    def test_twin_game_prints_what_node_prints(self):
        self.check_twin("script_dates")

    def test_generated_twin_game_is_current(self):
        self.check_generated("gen_dates.py", "script_dates")


if __name__ == "__main__":
    unittest.main()
