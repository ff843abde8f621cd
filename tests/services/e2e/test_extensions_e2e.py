"""Extensions through the real runner: games built by gamepack whose EXTN
chunk names our test library (tests/services/ext/test_extension.c), copied
beside each game as testext.so. Game code calls its functions by name; the
results must match what python3's ctypes gets from the same exports with the
same arguments, bit for bit. The library notes its loading, initialisation,
finalisation and the game's own notes in the file EXT_REPORT names, so their
order shows."""
import ctypes
import os
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
import test_runner_e2e as e2e  # noqa: E402
from test_dates_e2e import Game, values_of  # noqa: E402

LIB = "testext.so"
NUMBER, TEXT = 2, 1


def number_args(n):
    return [1.5 + 0.37 * i * (-1) ** i for i in range(n)]


# name, id, export, argument types, result type, arguments
CALLS = [("wsum%d" % n, n, "wsum%d" % n, [NUMBER] * n, NUMBER, number_args(n)) for n in range(17)] + [
    ("join4", 20, "join4", [TEXT] * 4, TEXT, ["a", "bé", "", "d"]),
    ("join2", 21, "join2", [TEXT] * 2, TEXT, ["left", "right"]),
    ("text_bytes", 22, "text_bytes", [TEXT], NUMBER, ["héllo"]),
    ("repeat", 23, "repeat", [NUMBER, TEXT], TEXT, [3, "ab"]),
]


def oracle(export, types, result, args):
    """What the export gives for args, called through ctypes."""
    lib = ctypes.CDLL(os.environ["EXT_LIBRARY"])
    f = getattr(lib, export)
    f.argtypes = [ctypes.c_char_p if t == TEXT else ctypes.c_double for t in types]
    f.restype = ctypes.c_char_p if result == TEXT else ctypes.c_double
    value = f(*[a.encode() if t == TEXT else float(a) for t, a in zip(types, args)])
    return value.decode() if result == TEXT else "%17.17f" % value


def function_line(name, fid, export, types, result):
    kinds = " ".join("text" if t == TEXT else "number" for t in types)
    return "function %s %d external \"%s\" returns %s args %s" % (
        name, fid, export, "text" if result == TEXT else "number", kinds)


def package(name, functions, init=None, final=None, library=LIB):
    lines = ["[extension %s]" % name, 'file "%s" kind 1%s%s' % (
        library, ' init "%s"' % init if init else "", ' final "%s"' % final if final else "")]
    return "\n".join(lines + [function_line(*f) for f in functions]) + "\n"


def show_call(g, label, name, args, result):
    """Calls name(args) and prints the result (numbers with 17 decimals)."""
    g.call(name, *args)
    if result == NUMBER:
        g.store("r")
        g.arg(17)
        g.arg(0)
        g.load("r")
        g.lines.append("call.i string_format 3")
    g.show(label)


def noting_room(code_lines=()):
    """A room whose creation code notes "room" through the library, runs
    code_lines, then ends the game."""
    body = ['push.s "room"', "conv.s.v", "call.i ext_note 1", "popz.v", *code_lines,
            "call.i game_end 0", "popz.v"]
    return "\n[room rm_only]\ncode {\n%s\n}\n" % "\n".join("    " + l for l in body)


NOTE = ("ext_note", 90, "ext_note", [TEXT], NUMBER)


class ExtensionCase(e2e.RunnerCase):
    def setUp(self):
        super().setUp()
        library = os.environ.get("EXT_LIBRARY")
        self.assertTrue(library and os.path.exists(library), "EXT_LIBRARY names the test extension library")
        shutil.copy(library, os.path.join(self.game_dir, LIB))
        self.report = os.path.join(self.dir, "report.txt")

    def build(self, source):
        path = os.path.join(self.dir, "game.gsrc")
        with open(path, "w") as out:
            out.write(source)
        game = os.path.join(self.game_dir, "game.win")
        built = e2e.subprocess.run([e2e.GAMEPACK, "build", path, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        return game

    def play_file(self, game, *extra):
        log = os.path.join(self.dir, "game.log")
        for f in (log, self.report):
            if os.path.exists(f):
                os.remove(f)
        os.environ["EXT_REPORT"] = self.report
        try:
            code, out, err = self.run_runner("-game", game, "-debugoutput", log, *extra)
        finally:
            os.environ.pop("EXT_REPORT", None)
        text = e2e.read(log) if os.path.exists(log) else ""
        notes = e2e.read(self.report).split("\n")[:-1] if os.path.exists(self.report) else []
        # The printed values come from the log only (standard output repeats them).
        return code, text + "\n" + err, notes

    def play(self, source, *extra):
        return self.play_file(self.build(source), *extra)


class ExtensionCalls(ExtensionCase):
    def calls_game(self):
        g = Game()
        for name, fid, export, types, result, args in CALLS:
            show_call(g, name, name, args, result)
        show_call(g, "pick", "pick", [], NUMBER)
        show_call(g, "wide", "wide", [0] * 16, NUMBER)
        show_call(g, "unbound", "unbound", [], NUMBER)
        packages = (package("ext_main", [c[:5] for c in CALLS] + [
            ("pick", 30, "pick_first", [], NUMBER),
            ("wide", 40, "wsum16", [NUMBER] * 20, NUMBER),
            ("unbound", 41, "no_such_export", [], NUMBER)])
            + package("ext_other", [("pick", 31, "pick_second", [], NUMBER)]))
        return g.source("ext_calls") + "\n" + packages

    def test_calls_by_name_match_the_exports_called_directly(self):
        code, log, _ = self.play(self.calls_game())
        self.assertEqual(code, 0, log)
        got = {k: v[0] for k, v in values_of(log).items()}
        want = {name: oracle(export, types, result, args) for name, _, export, types, result, args in CALLS}
        # The first package's "pick" wins; 20 declared types are refused at
        # binding, as is a missing export: both give 0.
        want.update({"pick": "%17.17f" % 1, "wide": "%17.17f" % 0, "unbound": "%17.17f" % 0})
        self.assertEqual({k: got.get(k, "missing") for k in want}, want, log)
        self.assertIn("function wsum16 has too many parameters (limit 16) - has 20", log)

    def test_with_ext_every_call_gives_zero(self):
        code, log, notes = self.play(self.calls_game(), "-ext")
        self.assertEqual(code, 0, log)
        got = values_of(log)
        for name, _, _, _, result, _ in CALLS:
            self.assertEqual(got[name], ["%17.17f" % 0 if result == NUMBER else "0"], name)


class ExtensionPackages(ExtensionCase):
    def test_only_the_exact_reserved_package_name_is_dropped(self):
        for name, loaded in (("QuobGames", False), ("quobgames", True)):
            with self.subTest(name):
                g = Game()
                show_call(g, "one", "wsum1", [2], NUMBER)
                source = g.source("ext_reserved") + "\n" + package(name, [CALLS[1][:5]])
                code, log, notes = self.play(source)
                self.assertEqual(code, 0, log)
                self.assertEqual(notes, ["load"] if loaded else [], log)
                self.assertEqual(values_of(log)["one"],
                                 [oracle("wsum1", [NUMBER], NUMBER, [2]) if loaded else "%17.17f" % 0])

    def test_each_package_read_takes_one_random_draw(self):
        g = Game()
        for i in range(8):
            g.call("random", 1000000)  # one 32-bit draw each
            g.show("r")
        plain = g.source("ext_random")
        with_three = plain + "\n" + "".join(package("p%d" % i, []) for i in range(3))
        runs = []
        for source in (plain, with_three):
            code, log, _ = self.play(source)
            self.assertEqual(code, 0, log)
            runs.append(values_of(log)["r"])
        self.assertEqual(runs[1][:5], runs[0][3:], runs)


class ExtensionLifecycle(ExtensionCase):
    def test_init_runs_before_the_first_room_and_final_at_game_end(self):
        source = (Game().source("ext_order").replace("rooms 0", "rooms rm_only") + noting_room()
                  + package("ext_main", [NOTE, ("ext_init", 2147483647, "ext_init", [], NUMBER),
                                         ("ext_final", 0, "ext_final", [], NUMBER)],
                            init="ext_init", final="ext_final"))
        code, log, notes = self.play(source)
        self.assertEqual(code, 0, log)
        # The initialisation function has the largest id there is and still
        # runs; the finalisation function has id 0.
        self.assertEqual(notes, ["load", "init", "room", "final"], log)

    def test_an_initialisation_script_wins_over_the_function_of_its_name(self):
        script = ('\n[script ext_init]\ncode {\n    push.s "@script"\n    conv.s.v\n'
                  "    call.i show_debug_message 1\n    popz.v\n    exit.i\n}\n")
        source = (Game().source("ext_script").replace("rooms 0", "rooms rm_only") + noting_room() + script
                  + package("ext_main", [NOTE, ("ext_init", 1, "ext_init", [], NUMBER)], init="ext_init"))
        code, log, notes = self.play(source)
        self.assertEqual(code, 0, log)
        self.assertIn("@script", log)
        self.assertEqual(notes, ["load", "room"], log)

    def test_the_library_posts_an_event_from_its_own_thread(self):
        event = Game()
        for key in ("status", "text"):
            event.lines += ['push.s "%s"' % key, "conv.s.v", "push.v builtin.async_load",
                            "call.i ds_map_find_value 2"]
            event.show(key)
        event.call("game_end")
        event.drop()
        # The game ends after 300 steps without the event.
        step = Game()
        step.lines += ["push.v global.steps", "push.d 1", "add.d.v"]
        step.store("steps")
        step.lines += ["push.v global.steps", "push.d 300", "set.d.v lt", "bt wait"]
        step.call("game_end")
        step.drop()
        step.lines += ["wait:", "exit.i"]
        start = Game()
        start.arg(0)
        start.store("steps")
        body = lambda code: "\n".join("    " + l for l in code.lines)
        source = (start.source("ext_async").replace("rooms 0", "rooms rm_only")
                  + "[object obj_listener]\nevent other 70 {\n%s\n}\nevent step 0 {\n%s\n}\n\n"
                    "[room rm_only]\ninstance 10 10 obj_listener\n" % (body(event), body(step))
                  + package("ext_main", [("ExtRegisterCallbacks", 5, "ExtRegisterCallbacks", [], NUMBER)]))
        code, log, _ = self.play(source)
        self.assertEqual(code, 0, log)
        got = values_of(log)
        self.assertEqual((got.get("status"), got.get("text")), (["3"], ["ready"]), log)


def extn_payload(data):
    """(offset, length) of the EXTN chunk's payload in a game file."""
    at = 8
    while at + 8 <= len(data):
        tag, length = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"EXTN":
            return at + 8, length
        at += 8 + length
    raise AssertionError("no EXTN chunk")


class ExtensionInitFailures(ExtensionCase):
    def test_a_failed_initialisation_is_fatal_and_skips_the_first_room(self):
        failing_script = ("\n[script ext_init]\ncode {\n    push.i 1\n    push.i 0\n    div.i.i\n"
                          "    popz.i\n    exit.i\n}\n")
        cases = [
            ("missing function", "no_such_init", "", "Could not locate initialization function no_such_init"),
            ("failing script", "ext_init", failing_script, "Divide by zero"),
        ]
        for label, init, extra, message in cases:
            with self.subTest(label):
                source = (Game().source("ext_fail").replace("rooms 0", "rooms rm_only") + noting_room() + extra
                          + package("ext_main", [NOTE, ("ext_init", 1, "ext_init", [], NUMBER)], init=init))
                code, log, notes = self.play(source, "-headless")
                self.assertIn(message, log)
                self.assertNotIn("room", notes, log)
                self.assertNotIn("init", notes, "the script, not the function of its name, runs")


class ChunkFaultCase(ExtensionCase):
    """Hand-edited chunks: a count or an offset that leaves the chunk or the
    image stops the load with a line naming EXTN; it never reads past."""

    def check_faults(self, cases):
        """cases: (what, the word's position from the records, new value)."""
        g = Game()
        show_call(g, "one", "wsum1", [2], NUMBER)
        game = self.build(g.source("ext_faults") + "\n" + package("ext_main", [CALLS[1][:5]]))
        with open(game, "rb") as f:
            good = f.read()
        start, length = extn_payload(good)
        records = {"chunk": start, "size": len(good), "end": start + length}
        records["package"] = struct.unpack_from("<I", good, start + 4)[0]
        records["file"] = struct.unpack_from("<I", good, records["package"] + 16)[0]
        records["function"] = struct.unpack_from("<I", good, records["file"] + 20)[0]
        code, log, _ = self.play_file(game)
        self.assertEqual((code, values_of(log).get("one")), (0, [oracle("wsum1", [NUMBER], NUMBER, [2])]), log)
        for what, at, value in cases:
            with self.subTest(what):
                bad = bytearray(good)
                struct.pack_into("<I", bad, at(records), value(records))
                code, log, _ = self.play_file(self.write_game(bytes(bad), "bad.win"))
                self.assertNotEqual(code, 0, log)
                self.assertIn("EXTN", log)
                self.assertNotIn("@one", log)


class ExtensionCountFaults(ChunkFaultCase):
    def test_counts_past_the_chunk_end_fail_the_load(self):
        self.check_faults([
            ("package count", lambda r: r["chunk"], lambda r: 0x10000000),
            ("file count", lambda r: r["package"] + 12, lambda r: 0x40000000),
            ("function count", lambda r: r["file"] + 16, lambda r: 1000),
            ("argument count", lambda r: r["function"] + 20, lambda r: 0xFFFFFFFF),
        ])


class ExtensionOffsetFaults(ChunkFaultCase):
    def test_offsets_outside_the_chunk_or_the_image_fail_the_load(self):
        self.check_faults([
            ("package record offset", lambda r: r["chunk"] + 4, lambda r: r["size"] + 64),
            ("file name offset", lambda r: r["file"], lambda r: r["size"] + 100),
            ("function record offset", lambda r: r["file"] + 20, lambda r: r["end"] - 8),
        ])


if __name__ == "__main__":
    unittest.main()
