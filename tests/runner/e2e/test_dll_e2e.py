"""External library calls through the real runner: a game built by gamepack,
with the test library beside it in its folder, defines, calls and frees the
library's exports, meets every definition error, and receives the event a
worker thread of the library posts with the callbacks the runner handed it.
The library appends its entry count to the file TESTLIB_REPORT names
whenever it is unloaded, so a run with -ext can show it was never entered."""
import os
import shutil

import test_runner_e2e as e2e
from test_dates_e2e import Game, values_of

LIB = "testlib.dll"


def call_game():
    g = Game()
    g.call("external_define", LIB, "mix3", 0, 0, 3, 0, 1, 0)
    g.store("mix")
    g.load("mix")
    g.show("mix id")
    g.call("external_define0", LIB, "answer", 0)
    g.store("answer")
    g.call("external_define2", LIB, "describe", 0, 1, 1)
    g.store("describe")
    g.call("external_define5", LIB, "sum5", 0)
    g.store("sum5")
    g.call("external_define", LIB, "sum16", 0, 0, 16, *([0] * 16))
    g.store("sum16")
    # number, text, number: 2 * 1000 + len("abc") * 10 + 5
    g.load_arg("mix", "external_call", 2, "abc", 5)
    g.show("mix3")
    g.load_arg("answer", "external_call0")
    g.show("answer")
    g.load_arg("describe", "external_call2", 7, "x")
    g.show("describe")
    g.load_arg("sum5", "external_call", 1, 2, 3, 4, 5)
    g.show("sum5")
    g.load_arg("sum16", "external_call", *range(1, 17))
    g.show("sum16")
    # Definitions refused, each with its report.
    g.call("external_define", LIB, "mix3", 0, 0, 3, 0)
    g.show("wrong count")
    g.call("external_define", LIB, "sum16", 0, 0, 17, *([0] * 17))
    g.show("too many")
    g.call("external_define", LIB, "sum5", 0, 0, 5, 0, 0, 1, 0, 0)
    g.show("text among five")
    g.call("external_define", LIB, "sum5", 0, 0, 5, 0, 0, 2, 0, 0)
    g.show("type 2 among five")
    g.call("external_define0", LIB, "no_such_export", 0)
    g.show("no export")
    g.call("external_define0", "missing.dll", "answer", 0)
    g.show("no library")
    g.call("external_call", -1)
    g.show("negative id")
    g.load_arg("mix", "external_call", 1)
    g.show("wrong argument count")
    # Freed: every function of the library returns 0 until defined again.
    g.call("external_free", LIB)
    g.show("free")
    g.load_arg("answer", "external_call0")
    g.show("answer freed")
    g.load_arg("describe", "external_call2", 7, "x")
    g.show("describe freed")
    g.call("external_define0", LIB, "answer", 0)
    g.store("again")
    g.load("again")
    g.show("again id")
    g.load_arg("again", "external_call0")
    g.show("answer again")
    return g


def worker_game():
    g = Game()
    g.call("external_define0", LIB, "WorkerRegisterCallbacks", 0)
    g.show("worker id")
    g.arg(0)
    g.store("steps")
    g.arg(0)
    g.store("seen")
    event = Game()
    event.lines.append("push.v builtin.async_load")
    event.lines.append("call.i ds_map_size 1")
    event.store("left")
    event.lines.append("push.v builtin.async_load")
    event.lines.append("call.i ds_map_find_first 1")
    event.store("key")
    event.lines += ["loop:", "push.v global.left", "push.d 0", "set.d.v gt", "bf done"]
    event.load("key")
    event.show("key")
    event.lines += ["push.v global.key", "push.v builtin.async_load", "call.i ds_map_find_value 2"]
    event.show("value")
    event.lines += ["push.v global.key", "push.v builtin.async_load", "call.i ds_map_find_next 2"]
    event.store("key")
    event.lines += ["push.v global.left", "push.d 1", "sub.d.v"]
    event.store("left")
    event.lines += ["b loop", "done:"]
    event.arg(1)
    event.store("seen")
    # The game ends once the event was seen, or after 300 steps without it.
    step = Game()
    step.lines += ["push.v global.steps", "push.d 1", "add.d.v"]
    step.store("steps")
    step.lines += ["push.v global.seen", "push.d 1", "set.d.v eq", "bt finish",
                   "push.v global.steps", "push.d 300", "set.d.v lt", "bt wait", "finish:"]
    step.call("game_end")
    step.drop()
    step.lines += ["wait:", "exit.i"]
    body = lambda code: "\n".join("    " + l for l in code.lines)
    rooms = ("[object obj_listener]\nevent other 70 {\n%s\n}\nevent step 0 {\n%s\n}\n\n"
             "[room rm_only]\ninstance 10 10 obj_listener\n" % (body(event), body(step)))
    return g.source("dll_worker").replace("rooms 0", "rooms rm_only") + "\n" + rooms


class DllCalls(e2e.RunnerCase):
    def setUp(self):
        super().setUp()
        library = os.environ.get("TEST_LIBRARY")
        self.assertTrue(library and os.path.exists(library), "TEST_LIBRARY names the test library")
        shutil.copy(library, os.path.join(self.game_dir, "testlib.so"))
        self.report = os.path.join(self.dir, "entries.txt")

    def play(self, source, *extra):
        path = os.path.join(self.dir, "game.gsrc")
        with open(path, "w") as out:
            out.write(source)
        game = os.path.join(self.game_dir, "game.win")
        built = e2e.subprocess.run([e2e.GAMEPACK, "build", path, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, "game.log")
        if os.path.exists(log):
            os.remove(log)
        if os.path.exists(self.report):
            os.remove(self.report)
        os.environ["TESTLIB_REPORT"] = self.report
        try:
            code, out, err = self.run_runner("-game", game, "-debugoutput", log, *extra)
        finally:
            os.environ.pop("TESTLIB_REPORT", None)
        text = e2e.read(log) if os.path.exists(log) else ""
        entries = e2e.read(self.report).split() if os.path.exists(self.report) else []
        return code, text, out + err, entries

    def test_a_game_defines_calls_and_frees_the_library_beside_it(self):
        code, log, output, entries = self.play(call_game().source("dll_calls"))
        self.assertEqual(code, 0, log + output)
        got = values_of(log)
        want = {
            "mix id": "0", "mix3": "2035", "answer": "42", "describe": "7:x", "sum5": "55",
            "sum16": str(sum(i * i for i in range(1, 17))),
            "wrong count": "-1", "too many": "-1", "text among five": "-1", "type 2 among five": "-1",
            "no export": "-1", "no library": "-1", "negative id": "-1", "wrong argument count": "0",
            "free": "0", "answer freed": "0", "describe freed": "0", "again id": "5", "answer again": "42",
        }
        self.assertEqual({k: got.get(k, ["missing"])[0] for k in want}, want, log)
        self.assertInOrder(log + output, ["Wrong number of arguments to external_define()",
                                          "DLL functions can have at most 16 arguments",
                                          "DLL functions with more than 4 arguments cannot have string arguments",
                                          "DLL functions with more than 4 arguments cannot have string arguments",
                                          "Error defining an external function."])
        self.assertIn("LoadLibraryA failed with error code", log + output)
        # Freed after six entries (five calls that ran, plus none refused);
        # loaded again for one more.
        self.assertEqual(entries, ["entered", "5", "entered", "1"], entries)

    def test_with_ext_no_call_enters_the_library(self):
        code, log, output, entries = self.play(call_game().source("dll_calls"), "-ext")
        self.assertEqual(code, 0, log + output)
        got = values_of(log)
        for label in ("mix3", "answer", "sum5", "sum16", "answer again"):
            self.assertEqual(got[label], ["0"], label)
        self.assertEqual(got["mix id"], ["0"])  # definitions still work
        self.assertEqual(entries, ["entered", "0", "entered", "0"], entries)

    def test_a_worker_thread_posts_an_event_with_the_handed_callbacks(self):
        code, log, output, _ = self.play(worker_game())
        self.assertEqual(code, 0, log + output)
        got = values_of(log)
        self.assertEqual(got["worker id"], ["0"])
        pairs = dict(zip(got.get("key", []), got.get("value", [])))
        self.assertEqual(pairs, {"number": "7", "text": "seven", "added": "1.50", "label": "from the worker"}, log)

    def test_in_steam_mode_the_names_are_not_built_in(self):
        g = Game()
        g.call("external_define0", LIB, "answer", 0)
        g.show("answer id")
        source = g.source("dll_steam").replace("rooms 0", "flags steam\nrooms 0")
        code, log, output, entries = self.play(source)
        self.assertNotIn("@answer id", log)
        self.assertIn("Unable to find function external_define0", log + output)
        self.assertEqual(entries, [])  # never loaded
