"""End-to-end: String and RegExp objects through the real runner. The twin
game script_strings.gsrc prints what script_strings.js prints under node and
stays current with its generator; the mended limits hold in games: a global
replace of 200,000 matches keeps every one, a 40-group pattern keeps its
groups, subjects of 10 MB without a match are searched in bounded time, and
a text replace of 1 MB and toUpperCase of 20 MB keep every byte."""
import os
import sys
import time
import unittest

import test_runner_e2e as e2e
from test_js_e2e import ScriptGameCase, after_start

sys.path.insert(0, os.path.join(e2e.GAMES, "..", "js", "cases"))
import gen_arrays as ga  # noqa: E402

v = lambda name: ("v", name)
n = lambda x: ("n", float(x))
s = lambda x: ("s", x)
m = lambda o, name, *args: ("m", o, name, list(args))
rx = lambda pattern, flags=None: ("new", ("g", "RegExp"), [s(pattern)] + ([s(flags)] if flags else []))


def repeated(name, text, doublings):
    """Statements leaving text repeated 2^doublings times in name."""
    return [("let", name, s(text)), ("for", "i", doublings, [("let", name, ("op", "+", v(name), v(name)))])]


def code(stmts):
    return "".join("%s\n" % c if c.endswith(":") else "    %s\n" % c for c in ga.Emitter().asm(stmts, []))


class ScriptStrings(ScriptGameCase):
    def test_twin_game_prints_what_node_prints(self):
        self.check_twin("script_strings")

    def test_generated_twin_game_is_current(self):
        self.check_generated("gen_strings.py", "script_strings")


class LongTextCase(ScriptGameCase):
    """Runs statements in a game and returns the printed lines."""

    def run_lines(self, stmts):
        started = time.monotonic()
        status, log, err, _ = self.run_source(code(stmts))
        self.assertEqual(status, 0, log + err)
        return after_start(log).split("after\n")[0].splitlines(), time.monotonic() - started


class ScriptStringLengths(LongTextCase):
    def test_long_texts_keep_every_match_and_every_byte(self):
        # 2^18 = 262,144 matches; 2^20 bytes; 2^21 * 10 bytes = 21 MB.
        stmts = (repeated("s", "ab", 18) +
                 [("let", "r", m(v("s"), "replace", rx("a", "g"), s("xy"))),
                  ("p", m(v("r"), "indexOf", s("ab"))), ("p", ("get", v("r"), "length")),
                  ("p", m(v("r"), "lastIndexOf", s("xyb")))] +
                 repeated("q", "q", 20) +
                 [("let", "r", m(v("q"), "replace", s("q"), v("q"))), ("p", ("get", v("r"), "length"))] +
                 repeated("big", "abcdefghij", 21) +
                 [("let", "up", m(v("big"), "toUpperCase")), ("p", ("get", v("up"), "length")),
                  ("p", m(v("up"), "search", rx("J$"))), ("p", m(v("up"), "search", rx("[a-z]")))])
        lines, _ = self.run_lines(stmts)
        self.assertEqual(lines, ["-1", "786432", "786429", "2097151", "20971520", "20971519", "-1"])


class ScriptStringMatching(LongTextCase):
    def test_many_groups_and_long_subjects_without_a_match(self):
        groups = "(a)" * 40
        # 40 groups over 2^5 + 8 letters; 2^21 * 5 bytes = 10.5 MB.
        stmts = (repeated("s", "a", 5) + [("let", "s", ("op", "+", v("s"), s("aaaaaaaa")))] +
                 [("let", "r", m(rx(groups), "exec", v("s"))), ("p", ("get", v("r"), "length")),
                  ("p", ("get", m(v("r"), "join", s("")), "length")), ("p", ("idx", v("r"), n(40))),
                  ("p", m(v("s"), "replace", rx(groups), s("$40$39|$1")))] +
                 repeated("big", "abcde", 21) +
                 [("p", m(rx("x"), "test", v("big"))), ("p", m(v("big"), "search", rx("b{3}"))),
                  ("p", m(v("big"), "match", rx("x", "g"))),
                  ("p", ("get", m(m(v("big"), "split", rx("x")), "join", s("")), "length")),
                  ("p", m(m(v("big"), "replace", rx("x", "g"), s("-")), "indexOf", s("-"))),
                  ("p", m(rx("ex", "g"), "exec", v("big")))])
        lines, seconds = self.run_lines(stmts)
        self.assertEqual(lines, ["41", "80", "a", "aa|a", "false", "-1", "null", "10485760", "-1", "null"])
        # Retrying one byte on after each no-match took minutes here.
        self.assertLess(seconds, 25)

    def test_matching_errors_write_their_text_and_fail_the_match(self):
        # The prototype has no compiled expression; a nested repeat on a
        # subject it cannot match runs into the library's match limit. Each
        # writes its console text once and answers as a failed match.
        proto = ("get", ("g", "RegExp"), "prototype")
        stmts = (repeated("a", "a", 5) + [("let", "subject", ("op", "+", v("a"), s("c")))] +
                 [("p", m(("get", proto, "exec"), "call", proto, s("a"))),
                  ("p", m(("get", proto, "test"), "call", proto, s("a"))),
                  ("p", m(s("a"), "search", proto)),
                  ("p", m(rx("(a|a)+$"), "exec", v("subject"))),
                  ("p", m(v("subject"), "replace", rx("(a|a)+$", "g"), s("-")))])
        status, log, err, _ = self.run_source(code(stmts))
        self.assertEqual(status, 0, log + err)
        printed = after_start(log).split("after\n")[0]
        self.assertEqual(printed, "PCRE_ERROR_NULL error\nnull\nPCRE_ERROR_NULL error\nfalse\nunknown error\n-1\n"
                                  "unkown error\nnull\nunkown error\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac\n")


if __name__ == "__main__":
    unittest.main()
