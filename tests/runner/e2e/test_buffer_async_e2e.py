"""Asynchronous buffer saves and loads through the real runner: games built by
gamepack queue saves and loads, alone or in groups; the test checks the save
area's files with hashlib against bytes python3's struct built, the buffers'
contents by their md5 as the game prints it, and every save-load event's id
and status."""
import hashlib
import os
import resource
import signal
import struct
import subprocess
import tempfile

import test_dates_e2e as dates
import test_runner_e2e as e2e

PROJECT = "bufasync"
FIXED, GROW = 0, 1
U8 = 1
SIZE_LIMIT = 256 * 1024  # the file size limit of the write-failure run


class Var:
    def __init__(self, ref):
        self.ref = ref


class Game(dates.Game):
    """Global initialisation code, then steps: the code of step n runs in the
    nth step event; the game ends one step after the last (step 3 at the
    earliest, so the asynchronous phases of a few frames have run). Every
    printed value follows a line "@label"."""

    def __init__(self):
        super().__init__()
        self.init = self.lines
        self.steps = {}

    def at_step(self, n):
        self.lines = self.steps.setdefault(n, [])
        return self

    def arg(self, value):
        if isinstance(value, Var):
            self.lines.append("push.v %s" % value.ref)
        elif isinstance(value, str):
            text = value.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")
            self.lines += ['push.s "%s"' % text, "conv.s.v"]
        else:
            super().arg(value)

    def do(self, name, *args):
        self.call(name, *args)
        self.drop()

    def set(self, var, name, *args):
        self.call(name, *args)
        self.store(var)

    def show(self, label, name, *args):
        self.call(name, *args)
        super().show(label)

    def buffer(self, var, data, size=None, kind=FIXED):
        """A buffer of `size` bytes (the data's length by default) holding
        `data` from offset 0."""
        self.set(var, "buffer_create", len(data) if size is None else size, kind, 1)
        for byte in data:
            self.do("buffer_write", Var("global." + var), U8, byte)

    def show_buffer(self, label, var):
        self.show(label + ".size", "buffer_get_size", Var("global." + var))
        self.set("size", "buffer_get_size", Var("global." + var))
        self.show(label + ".md5", "buffer_md5", Var("global." + var), 0, Var("global.size"))

    def source(self):
        def block(lines):
            return "\n".join("    " + l for l in lines)
        last = max([3] + list(self.steps))
        step = ["push.v global.steps", "push.d 1", "add.d.v", "pop.v.v global.steps"]
        for n in sorted(self.steps):
            step += ["push.v global.steps", "push.d %d" % n, "set.d.v eq", "bf skip%d" % n]
            step += self.steps[n]
            step.append("skip%d:" % n)
        step += ["push.v global.steps", "push.d %d" % (last + 1), "set.d.v lt", "bt wait", "call.i game_end 0",
                 "popz.v", "wait:", "exit.i"]
        event = []
        for key in ("id", "status", "error"):
            event += ['push.s "@event.%s"' % key, "conv.s.v", "call.i show_debug_message 1", "popz.v",
                      'push.s "%s"' % key, "conv.s.v", "push.v builtin.async_load", "call.i ds_map_find_value 2",
                      "call.i show_debug_message 1", "popz.v"]
        init = ["push.d 0", "conv.d.v", "pop.v.v global.steps"] + self.init
        return ('[header]\nbytecode 16\nname "%s"\nproject "%s"\ndisplay_name "%s"\nrooms rm\n\n'
                "[globalinit]\ncode {\n%s\n}\n\n[object o]\nevent other 72 {\n%s\n}\nevent step 0 {\n%s\n}\n\n"
                "[room rm]\ninstance 0 0 o\n" % (PROJECT, PROJECT, PROJECT, block(init), block(event), block(step)))


def number(text):
    return int(float(text))


def md5(data):
    return hashlib.md5(bytes(data)).hexdigest()


def after_load(size, kind_grows, offset, count, content):
    """The bytes of a zeroed buffer of `size` after a load of `count` bytes of
    `content` (-1 all) at `offset`; every buffer grows to fit."""
    piece = content if count < 0 else content[:count]
    data = bytearray(size)
    end = offset + len(piece)
    if end > len(data):
        data.extend(bytes(end - len(data)))
    data[offset:end] = piece
    return data


class BufferAsyncCase(e2e.RunnerCase):
    def save_area(self):
        return os.path.join(self.dir, "data", PROJECT)

    def put(self, root, name, data):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)

    def build(self, game, name="game"):
        src = os.path.join(self.dir, name + ".gsrc")
        with open(src, "w") as out:
            out.write(game.source())
        path = os.path.join(self.game_dir, name + ".win")
        subprocess.run([e2e.GAMEPACK, "build", src, "-o", path], check=True, capture_output=True)
        return path

    def play(self, game, *extra, preexec=None, cwd=None):
        path = self.build(game)
        log = os.path.join(self.dir, "g.log")
        if preexec is None:
            code, _, err = self.run_runner("-game", path, "-debugoutput", log, *extra, cwd=cwd)
        else:
            proc = subprocess.run([e2e.RUNNER, "-game", path, "-debugoutput", log, *extra], cwd=self.dir,
                                  env=self.runner_env(), capture_output=True, timeout=120, preexec_fn=preexec)
            code, err = proc.returncode, proc.stderr.decode(errors="replace")
            self.assertNotIn("Sanitizer", err, err)
        text = e2e.read(log) if os.path.exists(log) else ""
        return code, text, err

    def events(self, values):
        return list(zip((number(v) for v in values.get("event.id", [])),
                        (number(v) for v in values.get("event.status", [])),
                        (number(v) for v in values.get("event.error", []))))

    def read_file(self, *parts):
        with open(os.path.join(self.save_area(), *parts), "rb") as data:
            return data.read()


class AsyncSaves(BufferAsyncCase):
    def test_single_save_and_a_group_of_three_become_files_of_their_folders(self):
        record = struct.pack("<IhdB", 0xDEADBEEF, -2, 3.5, 7)
        parts = [struct.pack("<3f", 1.5, -2.25, 1e9), b"second file", bytes(range(256))]
        g = Game()
        g.buffer("b", record)
        g.show("single", "buffer_save_async", Var("global.b"), "single.bin", 2, len(record) - 4)
        for i, data in enumerate(parts):
            g.buffer("p%d" % i, data)
        g.do("buffer_async_group_begin", "slot1")
        for i, data in enumerate(parts):
            g.show("inside", "buffer_save_async", Var("global.p%d" % i), "f%d.bin" % i, 0, len(data))
        g.show("group", "buffer_async_group_end")
        # Bytes changed after queueing are not what gets saved.
        g.do("buffer_poke", Var("global.b"), 2, U8, 0)
        code, log, err = self.play(g)
        self.assertEqual(code, 0, log + err)
        v = dates.values_of(log)
        single, group = number(v["single"][0]), number(v["group"][0])
        self.assertGreaterEqual(single, 0, log)
        self.assertNotEqual(single, group)
        self.assertEqual(v["inside"], ["-1"] * 3)
        self.assertEqual(sorted(self.events(v)), sorted([(single, 1, 0), (group, 1, 0)]), log)
        self.assertEqual(md5(self.read_file("default", "single.bin")), md5(record[2:-2]))
        self.assertEqual(sorted(os.listdir(os.path.join(self.save_area(), "slot1"))), ["f0.bin", "f1.bin", "f2.bin"])
        for i, data in enumerate(parts):
            self.assertEqual(md5(self.read_file("slot1", "f%d.bin" % i)), md5(data))


class AsyncLoads(BufferAsyncCase):
    def test_loads_from_the_game_folder_and_the_save_area(self):
        bundle = struct.pack("<4I", 1, 2, 3, 0xFFFFFFFF)
        saved = struct.pack("<2d", 3.25, -8.0)
        here = b"group file"
        self.put(self.game_dir, "bundle.bin", bundle)
        self.put(self.save_area(), "default/saved.bin", saved)
        self.put(self.save_area(), "g2/here.bin", here)
        g = Game()
        # A fixed buffer smaller than the file grows; a load at an offset.
        g.set("small", "buffer_create", 4, FIXED, 1)
        g.show("bundle", "buffer_load_async", Var("global.small"), "bundle.bin", 0, -1)
        g.set("offset", "buffer_create", 8, GROW, 1)
        g.show("saved", "buffer_load_async", Var("global.offset"), "saved.bin", 3, 5)
        g.set("filled", "buffer_create", 2, FIXED, 1)
        g.set("missed", "buffer_create", 2, FIXED, 1)
        g.do("buffer_async_group_begin", "g2")
        g.show("inside", "buffer_load_async", Var("global.filled"), "here.bin", 1, -1)
        g.show("inside", "buffer_load_async", Var("global.missed"), "missing.bin", 0, -1)
        g.show("group", "buffer_async_group_end")
        g.at_step(3)
        for var in ("small", "offset", "filled", "missed"):
            g.show_buffer(var, var)
        code, log, err = self.play(g)
        self.assertEqual(code, 0, log + err)
        v = dates.values_of(log)
        ids = [number(v[k][0]) for k in ("bundle", "saved", "group")]
        self.assertEqual(v["inside"], ["-1", "-1"])
        self.assertEqual(sorted(self.events(v)), sorted([(ids[0], 1, 0), (ids[1], 1, 0), (ids[2], 0, 0)]), log)
        expected = {"small": after_load(4, False, 0, -1, bundle), "offset": after_load(8, True, 3, 5, saved),
                    "filled": after_load(2, False, 1, -1, here), "missed": bytearray(2)}
        for var, data in expected.items():
            with self.subTest(var):
                self.assertEqual(number(v[var + ".size"][0]), len(data), log)
                self.assertEqual(v[var + ".md5"][0], md5(data), log)
        self.assertInOrder(log, ["LOAD: checking file missing.bin\n", "LOAD: checking file here.bin\n",
                                 "LOAD: numFiles 2, numBundleFiles 0\n"])


class AsyncMisuse(BufferAsyncCase):
    def fatal(self, build):
        g = Game()
        g.buffer("b", b"abcd")
        build(g)
        g.do("show_debug_message", "not reached")
        return self.play(g)

    def test_fatal_errors_of_group_misuse(self):
        self.put(self.game_dir, "bundle.bin", b"in the game folder")
        mixing = "mixing async save and loads in the same group"
        bad_name = "Group name should not contain whitespace or slash characters."

        def group(*calls):
            def build(g):
                for c in calls:
                    g.do(*c)
            return build
        save = ("buffer_save_async", Var("global.b"), "s.bin", 0, 4)
        load = ("buffer_load_async", Var("global.b"), "l.bin", 0, -1)
        cases = [
            ("save then load", group(("buffer_async_group_begin", "g"), save, load), mixing),
            ("load then save", group(("buffer_async_group_begin", "g"), load, save), mixing),
            ("begin twice", group(("buffer_async_group_begin", "g"), ("buffer_async_group_begin", "h")),
             "only one buffer group at a time"),
            ("end alone", group(("buffer_async_group_end",)), "no matching buffer_group_begin"),
            ("empty group", group(("buffer_async_group_begin", "g"), ("buffer_async_group_end",)),
             "no content in group to save"),
            ("bundle and save area", group(("buffer_async_group_begin", "g"),
                                           ("buffer_load_async", Var("global.b"), "bundle.bin", 0, -1),
                                           ("buffer_load_async", Var("global.b"), "elsewhere.bin", 0, -1),
                                           ("buffer_async_group_end",)),
             "Do not mix buffer loads from bundle and savedata in one group."),
        ] + [("name %r" % name, group(("buffer_async_group_begin", name)), bad_name)
             for name in ("a b", "a\tb", "a\rb", "a\nb", "a\\b", "a/b")]
        for name, build, text in cases:
            with self.subTest(name):
                code, log, err = self.fatal(build)
                self.assertNotEqual(code, 0, log)
                self.assertIn("FATAL ERROR", log)
                self.assertIn(text + "\n", log)
                self.assertNotIn("not reached", log)

    def test_refused_arguments_queue_nothing(self):
        g = Game()
        g.buffer("b", bytes(range(8)))
        for label, args in [("past the end", (Var("global.b"), "x.bin", 4, 8)),
                            ("negative size", (Var("global.b"), "x.bin", 0, -2)),
                            ("negative offset", (Var("global.b"), "x.bin", -1, 2)),
                            ("no buffer", (99, "x.bin", 0, 1))]:
            g.show("save " + label, "buffer_save_async", *args)
        g.show("load negative offset", "buffer_load_async", Var("global.b"), "x.bin", -1, -1)
        g.show("load no buffer", "buffer_load_async", 99, "x.bin", 0, -1)
        # Nothing was left pending: a group of one load is not a mixed group.
        g.do("buffer_async_group_begin", "after")
        g.do("buffer_load_async", Var("global.b"), "x.bin", 0, -1)
        g.show("group", "buffer_async_group_end")
        code, log, err = self.play(g)
        self.assertEqual(code, 0, log + err)
        v = dates.values_of(log)
        for label in ("save past the end", "save negative size", "save negative offset", "save no buffer",
                      "load negative offset", "load no buffer"):
            self.assertEqual(v[label], ["-1"], label)
        self.assertIn("Illegal Buffer Index", log)
        self.assertIn("buffer_save_async: offset 4 and size 8 do not fit the buffer of 8 bytes", log)
        # Only the group's request: x.bin is nowhere, so its status is 0.
        self.assertEqual(self.events(v), [(number(v["group"][0]), 0, 0)], log)
        self.assertFalse(os.path.exists(os.path.join(self.save_area(), "default", "x.bin")))

    def test_buffer_deleted_before_the_load_fails_its_entry(self):
        self.put(self.game_dir, "bundle.bin", bytes(range(64)))
        g = Game()
        g.set("b", "buffer_create", 4, FIXED, 1)
        g.show("load", "buffer_load_async", Var("global.b"), "bundle.bin", 0, -1)
        g.do("buffer_delete", Var("global.b"))
        code, log, err = self.play(g)
        self.assertEqual(code, 0, log + err)
        v = dates.values_of(log)
        self.assertEqual(self.events(v), [(number(v["load"][0]), 0, 0)], log)


class AsyncOptions(BufferAsyncCase):
    def test_group_options(self):
        allowed = os.path.join(self.dir, "allowed")
        os.mkdir(allowed)
        outside = tempfile.TemporaryDirectory(dir="/var/tmp")
        self.addCleanup(outside.cleanup)
        g = Game()
        for name, value in [("subtitle", "Saving"), ("slottitle", "Slot"), ("showdialog", 1), ("savepadindex", 2),
                            ("no_such_option", 1)]:
            g.show("option " + name, "buffer_async_group_option", name, value)
        g.show("option temprloc", "buffer_async_group_option", "temprloc", allowed)
        g.show("option root", "buffer_async_group_option", "temprloc", "/")
        for label, path in [("inside", os.path.join(allowed, "note.txt")),
                            ("outside", os.path.join(outside.name, "note.txt"))]:
            g.set("f", "file_text_open_write", path)
            g.do("file_text_write_string", Var("global.f"), "written")
            g.do("file_text_close", Var("global.f"))
        # Run from the game folder: a folder below the current directory would
        # be redirected into the save area whatever the allow list says.
        code, log, err = self.play(g, cwd=self.game_dir)
        self.assertEqual(code, 0, log + err)
        v = dates.values_of(log)
        results = {k[len("option "):]: number(x[0]) for k, x in v.items() if k.startswith("option ")}
        self.assertEqual(results, {"subtitle": 1, "slottitle": 1, "showdialog": 1, "savepadindex": 0,
                                   "no_such_option": 0, "temprloc": 0, "root": 0})
        self.assertIn("unknown option no_such_option passed to F_BUFFER_Async_Group_Option\n", log)
        self.assertIn("temprloc: '/' is not inside the temporary folder or the save area; not allowed\n", log)
        with open(os.path.join(allowed, "note.txt")) as note:
            self.assertEqual(note.read(), "written")
        self.assertEqual(os.listdir(outside.name), [])


class AsyncFaults(BufferAsyncCase):
    def test_failed_write_reports_status_0_and_keeps_the_older_file(self):
        older = struct.pack("<8I", *range(8))
        self.put(self.save_area(), "default/big.bin", older)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (SIZE_LIMIT, SIZE_LIMIT))
        g = Game()
        g.set("b", "buffer_create", 2 * SIZE_LIMIT, FIXED, 1)
        g.show("save", "buffer_save_async", Var("global.b"), "big.bin", 0, 2 * SIZE_LIMIT)
        code, log, err = self.play(g, preexec=limit)
        self.assertEqual(code, 0, log + err)
        v = dates.values_of(log)
        self.assertEqual(self.events(v), [(number(v["save"][0]), 0, 0)], log)
        self.assertEqual(self.read_file("default", "big.bin"), older)
        self.assertEqual(os.listdir(os.path.join(self.save_area(), "default")), ["big.bin"])

    def test_game_change_drops_an_open_group(self):
        first = Game()
        first.buffer("b", b"lost")
        first.do("buffer_async_group_begin", "open")
        first.do("buffer_save_async", Var("global.b"), "lost.bin", 0, 4)
        first_path = self.build(first, "first")
        second = Game()
        second.buffer("b", b"kept")
        second.do("buffer_async_group_begin", "open")
        second.do("buffer_save_async", Var("global.b"), "kept.bin", 0, 4)
        second.show("group", "buffer_async_group_end")
        second_path = self.build(second, "second")
        log = os.path.join(self.dir, "g.log")
        code, _, err = self.run_runner("-game", first_path, "-exit", second_path, "-debugoutput", log)
        text = e2e.read(log)
        self.assertEqual(code, 0, text + err)
        self.assertNotIn("only one buffer group at a time", text)
        v = dates.values_of(text)
        self.assertEqual(self.events(v), [(number(v["group"][0]), 1, 0)], text)
        self.assertEqual(os.listdir(os.path.join(self.save_area(), "open")), ["kept.bin"])
