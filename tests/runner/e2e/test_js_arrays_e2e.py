"""End-to-end: Array objects and for-in through the real runner. The twin
game script_arrays.gsrc prints what script_arrays.js prints under node and
stays current with its generator; the store's bounds raise RangeError
instead of taking the memory; for-in survives a body that reshapes the
object, and a for-in step without its iterator stops the game with its
message."""
import unittest

from test_js_e2e import ScriptGameCase, after_start


def caught(n, expression, field="name"):
    """Runs expression in a try block; the handler prints the error's name
    (or another field of it)."""
    return (" push.i -1\n conv.i.v\n push.i @caught%d\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n"
            "%s"
            ' push.s "no error"\n conv.s.v\n call.i show_debug_message 1\n popz.v\n'
            " call.i @@try_unhook@@ 0\n popz.v\n b done%d\n"
            "caught%d:\n pop.v.v local.e\n call.i @@try_unhook@@ 0\n popz.v\n"
            " call.i @@finish_catch@@ 0\n popz.v\n push.v local.e\n push.v -9.%s\n"
            " call.i show_debug_message 1\n popz.v\n"
            "done%d:\n" % (n, expression, n, n, field, n))


SHOW = ' push.s ""\n conv.s.v\n add.v.v mode=1\n call.i show_debug_message 1\n popz.v\n'
NEW_ARRAY = " call.i @@NewArray@@ 0\n pop.v.v local.a\n"


class ScriptArrays(ScriptGameCase):
    def test_twin_game_prints_what_node_prints(self):
        self.check_twin("script_arrays")

    def test_generated_twin_game_is_current(self):
        self.check_generated("gen_arrays.py", "script_arrays")

    def test_store_bounds_raise_range_errors_and_the_game_goes_on(self):
        body = (
            # new Array(4294967295) only reserves (a capped) room: length 0.
            " push.d 4294967295\n conv.d.v\n push.v -11.Array\n call.i @@new@@ 2\n push.v -9.length\n" + SHOW +
            NEW_ARRAY +
            caught(0, " push.d 1\n conv.d.v\n push.d 4294967294\n conv.d.v\n push.v local.a\n popv.v.v -10\n") +
            caught(1, " push.d 4e9\n conv.d.v\n push.v local.a\n pop.v.v -9.length\n") +
            # 2^32 - 1 names a plain property, not an element.
            ' push.s "p"\n conv.s.v\n push.d 4294967295\n conv.d.v\n push.v local.a\n popv.v.v -10\n'
            " push.d 4294967295\n conv.d.v\n push.v local.a\n pushv.v -10\n" + SHOW +
            " push.v local.a\n push.v -9.length\n" + SHOW)
        code, log, err, _ = self.run_source(body)
        self.assertEqual(code, 0, log + err)
        self.assertEqual(after_start(log).split("after\n")[0].splitlines(), ["0", "RangeError", "RangeError", "p", "0"])

    def test_for_in_survives_a_body_that_adds_and_deletes_properties(self):
        # for (k in o) { o["n" + count] = count; delete o.a; count++ } with
        # the map growing several times under the iterator.
        body = (
            ' push.d 1\n conv.d.v\n push.s "a"\n conv.s.v\n push.d 2\n conv.d.v\n push.s "b"\n conv.s.v\n'
            " call.i @@NewObject@@ 4\n pop.v.v local.o\n push.d 0\n pop.v.d local.count\n"
            " push.v local.o\n call.i @@ForInIterator@@ 1\n pop.v.v local.it\n"
            "loop:\n push.v local.it\n call.i @@ForInIteratorGetNext@@ 1\n pop.v.v local.k\n"
            ' push.v local.k\n call.i @@typeof@@ 1\n push.s "undefined"\n conv.s.v\n set.v.v cmp=14\n bt done\n'
            ' push.v local.count\n push.s "n"\n conv.s.v\n push.v local.count\n add.v.v mode=1\n push.v local.o\n'
            " popv.v.v -10\n push.v local.o\n pop.v.~ -9.a\n popz.v\n"
            " push.v local.count\n push.d 1\n add.d.v\n pop.v.v local.count\n"
            " push.v local.count\n push.d 200\n conv.d.v\n set.v.v cmp=7\n bt loop\n"
            "done:\n push.v local.it\n call.i @@ForInIteratorDelete@@ 1\n popz.v\n"
            " push.v local.count\n" + SHOW)
        code, log, err, _ = self.run_source(body)
        self.assertEqual(code, 0, log + err)
        count = int(after_start(log).split("after\n")[0].strip())
        self.assertGreater(count, 0)
        self.assertLessEqual(count, 200)

    def test_a_for_in_step_without_its_iterator_stops_the_game(self):
        code, log, err, _ = self.run_source(" push.d 3\n conv.d.v\n call.i @@ForInIteratorGetNext@@ 1\n popz.v\n")
        self.assertNotEqual(code, 0, log + err)
        self.assertIn("For-in loop stack inbalance - expecting the iterator to be on top of the stack at this point",
                      log)
        self.assertNotIn("after\n", after_start(log))


if __name__ == "__main__":
    unittest.main()
