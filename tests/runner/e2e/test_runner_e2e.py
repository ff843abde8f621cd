"""End-to-end tests: the real runner binary on hand-written game data files.

RUNNER names the binary. Each run gets fresh XDG and temporary folders and
an ASan exit code of its own, so a sanitizer report can never pass for the
runner's exit code 1.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

import fixtures as f

# Run by hand, the tests use the test build's binaries.
BUILT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "build", "test")
RUNNER = os.environ.get("RUNNER", os.path.join(BUILT, "runner"))
GAMEPACK = os.environ.get("GAMEPACK", os.path.join(BUILT, "gamepack"))
GAMES = os.environ.get("GAMES", os.path.join(os.path.dirname(__file__), "..", "..", "games"))


def read(path):
    with open(path) as text:
        return text.read()
SANITIZER_EXIT = 86


class RunnerCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.game_dir = os.path.join(self.dir, "game folder")
        os.mkdir(self.game_dir)

    def tearDown(self):
        self.tmp.cleanup()

    def write_game(self, data, name="game.win"):
        path = os.path.join(self.game_dir, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def runner_env(self):
        """The environment every runner of a test gets: its own save and
        config folders, no display, no sound device, sanitizer exit codes."""
        env = dict(os.environ)
        # intercept_tls_get_addr=0: LeakSanitizer's scan of dynamic TLS
        # blocks crashes its tracer at exit on some runner builds (a bogus
        # entry of the main thread), which would pass for a fault of the game.
        env.update({
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "TMPDIR": self.dir,
            "SDL_VIDEODRIVER": "offscreen",
            "SDL_AUDIODRIVER": "dummy",
            "ASAN_OPTIONS": "detect_leaks=1:intercept_tls_get_addr=0:exitcode=%d" % SANITIZER_EXIT,
            "UBSAN_OPTIONS": "halt_on_error=1:exitcode=%d" % SANITIZER_EXIT,
        })
        return env

    def run_runner(self, *args, cwd=None):
        env = self.runner_env()
        proc = subprocess.run([RUNNER, *args], cwd=cwd or self.dir, env=env, capture_output=True,
                              timeout=120)
        out, err = proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertNotIn("runtime error:", err, err)
        self.assertNotEqual(proc.returncode, SANITIZER_EXIT, err)
        return proc.returncode, out, err

    def run_game(self, data, *extra):
        path = self.write_game(data)
        log = os.path.join(self.dir, "debug.log")
        if os.path.exists(log):
            os.remove(log)
        code, out, err = self.run_runner("-game", path, "-debugoutput", log, *extra)
        text = read(log) if os.path.exists(log) else ""
        return code, text, out, err

    def build_source(self, source):
        """Builds gamepack source text into game.win in the game folder."""
        path = os.path.join(self.dir, "game.gsrc")
        with open(path, "w") as out:
            out.write(source)
        game = os.path.join(self.game_dir, "game.win")
        built = subprocess.run([GAMEPACK, "build", path, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        return game

    def assertInOrder(self, text, lines):
        pos = 0
        for line in lines:
            at = text.find(line, pos)
            self.assertGreaterEqual(at, 0, "missing in order: %r\n%s" % (line, text))
            pos = at + len(line)


class StartupLog(RunnerCase):
    def test_startup_lines_in_order(self):
        img = f.minimal_game()
        img.chunk("OPTN", f.optn_new(img))
        code, log, out, _ = self.run_game(img.build())
        self.assertEqual(code, 0, log)
        self.assertInOrder(log, [
            "Create Error Form\n",
            "*" * 39 + "\n",
            "*     Quob Games Runner v1.0(999)[r32908]    *\n",
            "*" * 39 + "\t \n",
            "RunnerLoadGame: ",
            "#" * 73 + "\n####!!!!$$$$$$ pwd - %s/\n" % self.game_dir + "#" * 73 + "\n",
            "RunnerLoadGame() - %s/game.win\n" % self.game_dir,
            "QBG Game launching. Game file: %s/game.win\n" % self.game_dir,
            "Checking if INIFile exists at %s/options.ini\n" % self.game_dir,
            "Reading File %s/game.win\n" % self.game_dir,
            "Loaded File %s/game.win(" % self.game_dir,
            "IFF wad found\n",
            "Get Resolution\n",
            "Get Header Information\n",
            "InitBVLFunctions\nHighScore..Game..Math..",
            "Quob..Fini\n",
            "Create Window\n", "Init Graphics\n", "GR_D3D_Init()\n", "IO Init\n", "Process Messages\n",
            "Splash!\n", "Start Frame\n", "Part Create Textures\n", "Debug Init Remote Interface\n",
            "VM Init\n", "Create Score Form\n", "Create Load Form\n", "Do The Work\n",
            "LoadGameData()\n", "initialise everything!\n",
            "Process Chunk: GEN8   ", "Process Chunk: OPTN   ",
            "PrepareGame()\n", "Extension_Prepare() \n", "Code_Constant_Prepare() \n", "Script_Prepare() \n",
            "TimeLine_Prepare() \n", "Object_Prepare() \n", "Room_Prepare() \n", "Sound_Prepare() \n",
            "InitGraphics() \n", "Finished PrepareGame() \n", "Run_Start\n",
            "*" * 34 + ".\nEntering main loop.\n" + "*" * 34 + ".\n",
        ])

    def test_without_debugoutput_no_startup_lines(self):
        path = self.write_game(f.minimal_game().build())
        code, out, _ = self.run_runner("-game", path)
        self.assertEqual(code, 0)
        self.assertNotIn("Create Window", out)

    def test_debug_information_file_is_walked(self):
        debug = b"DBGI" + struct.pack("<I", 8) + struct.pack("<II", 1, 0) + b"INST" + struct.pack("<I", 4) + \
            struct.pack("<I", 3)
        self.write_game(b"FORM" + struct.pack("<I", len(debug)) + debug, "game.qbdebug")
        code, log, _, _ = self.run_game(f.minimal_game().build())
        self.assertEqual(code, 0, log)
        self.assertInOrder(log, ["Process Chunk: DBGI   8\n", "Process Chunk: INST   4\n", "Reading File "])


class Chunks(RunnerCase):
    def test_chunk_lines_and_zero_length_chunks(self):
        img = f.minimal_game()
        for tag in ("SPRT", "SOND", "ROOM", "CODE", "STAT"):
            img.chunk(tag, b"")
        img.chunk("OBJT", f.u32(0))
        img.chunk("PSPS", f.u32(1, 2))
        code, log, _, _ = self.run_game(img.build())
        self.assertEqual(code, 0, log)
        self.assertInOrder(log, ["Process Chunk: GEN8   ", "Process Chunk: SPRT   0\n", "Process Chunk: SOND   0\n",
                                 "Process Chunk: ROOM   0\n", "Process Chunk: CODE   0\n",
                                 "Process Chunk: STAT   0\n", "Process Chunk: OBJT   4\n",
                                 "Process Chunk: PSPS   8\n", "Run_Start\n"])
        # A zero-length CODE chunk is passed over by the prescan too.
        self.assertNotIn("Code_Load()", log)

    def test_unknown_tag_fails_the_load(self):
        img = f.minimal_game()
        img.chunk("WXYZ", f.u32(1))
        img.chunk("ROOM", f.u32(0))
        code, log, _, _ = self.run_game(img.build())
        self.assertEqual(code, 1)
        value = struct.unpack("<i", b"WXYZ")[0]
        self.assertInOrder(log, ["unknown Chunk WXYZ:%d\n" % value, "Process Chunk: ROOM   4\n",
                                 "Failed to load the game\n"])
        self.assertNotIn("PrepareGame()", log)


class BrokenFiles(RunnerCase):
    def cases(self):
        good = f.minimal_game()
        good.chunk("ROOM", f.u32(7, 8, 9))
        data = good.build()
        yield "container length one more", data[:4] + struct.pack("<I", len(data) - 7) + data[8:], \
            "does not match the file size"
        yield "container length one less", data[:4] + struct.pack("<I", len(data) - 9) + data[8:], \
            "does not match the file size"
        cut = data[:-5]
        yield "last chunk truncated, length fixed", cut[:4] + struct.pack("<I", len(cut) - 8) + cut[8:], \
            "chunk DAFL at offset"
        huge = bytearray(data)
        huge[12:16] = struct.pack("<I", 0xFFFFFFF0)
        yield "chunk length past the end", bytes(huge), "chunk GEN8 at offset 8 claims 4294967280 bytes"
        yield "only the container", b"FORM" + struct.pack("<I", 0), "no header chunk"
        yield "four bytes", b"FORM", "too short for its container"
        yield "header version past its payload", \
            self._short_header(), "chunk GEN8 is 100 bytes, a header of its version needs 128"
        img = f.Image()
        img.chunk("GEN8", f.header(img, rooms=(0, 1)))
        payload = bytearray(img.build())
        # Room count raised past the chunk: the count sits at +128 of the payload.
        payload[16 + 128:16 + 132] = struct.pack("<I", 1000)
        yield "room count past the chunk", bytes(payload), "its room order"

    def _short_header(self):
        """A version 14 header cut to 100 bytes."""
        img = f.Image()
        p = img._payload(f.header(img, version=14), {})[:100]
        img.chunks = [(b"GEN8", p)]
        return img.build()

    def test_broken_files_fail_cleanly(self):
        for name, data, message in self.cases():
            with self.subTest(name):
                code, log, out, err = self.run_game(data)
                self.assertEqual(code, 1, log)
                self.assertIn(message, log)
                self.assertIn("Failed to load the game\n", log)
                self.assertNotIn("Run_Start", log)

    def test_empty_room_order_is_fatal(self):
        img = f.Image()
        img.chunk("GEN8", f.header(img, rooms=()))
        code, log, out, err = self.run_game(img.build())
        self.assertEqual(code, 1)
        self.assertIn("The game has no rooms", err)
        self.assertNotIn("Run_Start", log)

    def test_bad_chunk_payloads_fail(self):
        cases = []
        img = f.minimal_game()
        img.chunk("LANG", f.u32(0, 5, 5, 1))
        cases.append(("LANG counts past its chunk", img.build(), "chunk LANG is 16 bytes"))
        img = f.minimal_game()
        img.chunk("OPTN", [struct.pack("<iI", -1, 2), b"\0" * 52, f.u32(50)])
        cases.append(("OPTN constants past its chunk", img.build(), "its named constants"))
        img = f.minimal_game()
        img.chunk("OPTN", [struct.pack("<iI", -1, 2), b"\0" * 52, f.u32(1), f.u32(8, 0x7FFFFFFF)])
        cases.append(("OPTN value outside the file", img.build(), "has a text outside the file"))
        for name, data, message in cases:
            with self.subTest(name):
                code, log, _, _ = self.run_game(data)
                self.assertEqual(code, 1, log)
                self.assertIn(message, log)
                self.assertIn("Failed to load the game\n", log)


class Header(RunnerCase):
    def test_every_header_version_starts(self):
        # The room order moves with the version; a wrong position reads a
        # count that does not fit and fails the load.
        for version in (7, 8, 9, 10, 11, 12, 13, 14, 15):
            for major in (1, 2):
                with self.subTest(version=version, major=major):
                    img = f.Image()
                    img.chunk("GEN8" if version != 7 else "GEN7",
                              f.header(img, version=version, major=major, rooms=(3,) if version < 8 else (3, 4)))
                    code, log, _, _ = self.run_game(img.build())
                    self.assertEqual(code, 0, log)
                    self.assertIn("Run_Start\n", log)

    def test_older_tags_read_the_same_layout(self):
        for tag in ("GEN7", "GENL"):
            with self.subTest(tag):
                img = f.Image()
                img.chunk(tag, f.header(img, version=13))
                code, log, _, _ = self.run_game(img.build())
                self.assertEqual(code, 0, log)
                self.assertIn("Process Chunk: %s   " % tag, log)


class Options(RunnerCase):
    def test_both_layouts_and_named_constants(self):
        new = f.minimal_game()
        new.chunk("OPTN", f.optn_new(new, flags=(1 << 4) | (1 << 26), constants=[
            ("@@SleepMargin", "2"), ("@@DrawColour", "0xFF0000"), ("Level", "3"), (None, "nameless")]))
        old = f.minimal_game(version=13, major=1)
        old.chunk("OPTN", f.optn_old(old, {16: 1, 32: 0x00FF00}, constants=[("VersionMajor", "4")]))
        refused = f.minimal_game()
        refused.chunk("OPTN", f.optn_new(refused, version=3))
        for name, img in (("new", new), ("old", old), ("refused layout", refused)):
            with self.subTest(name):
                code, log, _, _ = self.run_game(img.build())
                self.assertEqual(code, 0, log)
                self.assertIn("Process Chunk: OPTN   ", log)
                self.assertIn("Run_Start\n", log)
        code, log, _, _ = self.run_game(refused.build())
        self.assertIn("layout version 3, expected 2", log)

    def test_options_ini_is_looked_for_beside_the_game(self):
        with open(os.path.join(self.game_dir, "options.ini"), "w") as ini:
            ini.write("[Windows]\nSleepMargin=3\n")
        code, log, _, _ = self.run_game(f.minimal_game().build())
        self.assertEqual(code, 0)
        self.assertIn("INIFile %s/options.ini Exists, loading....\n" % self.game_dir, log)

    def test_languages(self):
        img = f.minimal_game()
        img.chunk("LANG", f.lang(img, ["greeting", "farewell"],
                                 [("English", "GB", ["Hello", "Bye"]), ("Deutsch", "DE", ["Hallo", "Tschuess"])]))
        empty = f.minimal_game()
        empty.chunk("LANG", f.u32(1, 2, 0))
        for name, data in (("two languages", img.build()), ("no entries", empty.build())):
            with self.subTest(name):
                code, log, _, _ = self.run_game(data)
                self.assertEqual(code, 0, log)
                self.assertIn("Process Chunk: LANG   ", log)


class CommandLine(RunnerCase):
    def test_quoted_game_path_and_exit_file(self):
        path = self.write_game(f.minimal_game().build(), "my game.win")
        back = self.write_game(f.minimal_game().build(), "back game.win")
        log = os.path.join(self.dir, "d.log")
        code, _, _ = self.run_runner("-exit", back, "-game", path, "-debugoutput", log)
        self.assertEqual(code, 0)
        text = read(log)
        self.assertIn("QBG Game launching. Game file: %s\n" % path, text)

    def test_relative_game_path_becomes_absolute(self):
        self.write_game(f.minimal_game().build())
        log = os.path.join(self.dir, "d.log")
        code, _, _ = self.run_runner("-game", "game.win", "-debugoutput", log, cwd=self.game_dir)
        self.assertEqual(code, 0)
        self.assertIn("RunnerLoadGame: %s/game.win\n" % self.game_dir, read(log))

    def test_at_files_unflattened_in_the_game_folder_only(self):
        for folder in (self.game_dir, self.dir):
            with open(os.path.join(folder, "levels@one.txt"), "w") as out:
                out.write("level")
        code, _, _, _ = self.run_game(f.minimal_game().build())
        self.assertEqual(code, 0)
        self.assertEqual(read(os.path.join(self.game_dir, "levels", "one.txt")), "level")
        self.assertTrue(os.path.exists(os.path.join(self.dir, "levels@one.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "levels")))


class GameChange(RunnerCase):
    def test_a_launched_game_returns_to_its_exit_file(self):
        # The launched game ends; the runner restarts with -game "<exit file>"
        # (names with blanks kept whole) and that game ends the process.
        first = self.write_game(f.minimal_game().build(), "first game.win")
        back = self.write_game(f.minimal_game().build(), "back game.win")
        log = os.path.join(self.dir, "d.log")
        code, out, _ = self.run_runner("-game", first, "-exit", back, "-debugoutput", log)
        self.assertEqual(code, 0)
        self.assertInOrder(read(log) + out, ["QBG Game launching. Game file: %s\n" % first,
                                             "Entering main loop.",
                                             "QBG Game launching. Game file: %s\n" % back,
                                             "Entering main loop."])

    def test_missing_exit_file_ends_with_code_one(self):
        # Back in the launching game the file is missing: outside a launched
        # game that ends the process with exit code 1.
        first = self.write_game(f.minimal_game().build(), "first.win")
        code, _, _ = self.run_runner("-game", first, "-exit", os.path.join(self.game_dir, "gone.win"))
        self.assertEqual(code, 1)

    def test_each_pass_runs_a_frame_and_ends_cleanly(self):
        # A game whose first room does not exist ends at once; the frame
        # loop, game end and shutdown run under the sanitizers every pass.
        for _ in range(2):
            code, text, out, err = self.run_game(f.minimal_game().build())
            self.assertEqual(code, 0, err)
            self.assertIn("Entering main loop.", text)


class ExitCodes(RunnerCase):
    def test_exit_codes(self):
        good = self.write_game(f.minimal_game().build())
        bad = self.write_game(b"FORM" + struct.pack("<I", 8) + b"ABCD" + struct.pack("<I", 0), "bad.win")
        cases = [
            ("a game that starts", ["-game", good], 0),
            ("missing file", ["-game", os.path.join(self.dir, "absent.win")], 1),
            ("no game at all, headless", ["-headless"], 1),
            ("no game at all", [], 1),
            ("load failure", ["-game", bad], 1),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                code, out, err = self.run_runner(*args)
                self.assertEqual(code, expected, out + err)

    def test_missing_file_message(self):
        absent = os.path.join(self.dir, "absent.win")
        code, out, err = self.run_runner("-game", absent)
        self.assertEqual(code, 1)
        self.assertIn("Unable to find game!!: %s" % absent, err)


class Headless(RunnerCase):
    def test_nothing_on_standard_output(self):
        good = self.write_game(f.minimal_game().build())
        broken = self.write_game(b"FORM" + struct.pack("<I", 99), "broken.win")
        log = os.path.join(self.dir, "h.log")
        for name, path, expected in (("good", good, 0), ("broken", broken, 1)):
            with self.subTest(name):
                if os.path.exists(log):
                    os.remove(log)
                code, out, err = self.run_runner("-headless", "-game", path, "-debugoutput", log,
                                                 "-output", os.path.join(self.dir, "o.log"))
                self.assertEqual(code, expected)
                self.assertEqual(out, "")
                # The log files still get their lines.
                self.assertIn("Create Error Form\n", read(log))


def chunk_list(data):
    """The chunks of a FORM image as (tag, length), walked with struct."""
    out, pos = [], 8
    while pos + 8 <= len(data):
        tag, length = struct.unpack_from("<4sI", data, pos)
        out.append((tag.decode(), length))
        pos += 8 + length
    return out


def chunk_offset(data, wanted):
    """The file offset of the first chunk with that tag, or -1."""
    pos = 8
    while pos + 8 <= len(data):
        tag, length = struct.unpack_from("<4sI", data, pos)
        if tag == wanted:
            return pos
        pos += 8 + length
    return -1


class Gamepack(RunnerCase):
    """Games built by gamepack from the sources in tests/games."""

    def build(self, source, *flags):
        out = os.path.join(self.game_dir, source.replace(".gsrc", ".win"))
        subprocess.run([GAMEPACK, "build", os.path.join(GAMES, source), "-o", out, *flags], check=True,
                       capture_output=True)
        return out

    def run_built(self, source, *extra, flags=()):
        path = self.build(source, *flags)
        log = os.path.join(self.dir, "g.log")
        code, out, err = self.run_runner("-game", path, "-debugoutput", log, *extra)
        with open(path, "rb") as data:
            chunks = chunk_list(data.read())
        return code, read(log), err, chunks

    def test_every_chunk_is_processed_in_file_order(self):
        for source in ("runner_start.gsrc", "runner_start_old.gsrc"):
            with self.subTest(source):
                code, log, err, chunks = self.run_built(source)
                self.assertEqual(code, 0, log + err)
                self.assertInOrder(log, ["LoadGameData()\n"] +
                                   ["Process Chunk: %s   %d\n" % c for c in chunks] + ["Run_Start\n"])

    def test_global_initialisation_code_runs_with_the_built_in_variables(self):
        # The GLOB code calls fib(20) through the argument rows, reads and
        # writes global rows, and prints the call stack named by the debug file.
        code, log, err, chunks = self.run_built("runner_globals.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, [
            "Script_Prepare() \n", "glob ran\n", "6765\n", self.game_dir + "/\n", "runner_globals\n",
            "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
            "SV_TransitionKind() .\n",
            "-1\n",  # lives starts at -1
            "2\n",  # score 2.5 rounds to even
            "bvl_Script_where:2,bvl_GlobalInit_0:1,0",
            "2\n",  # where's argument_count
            "Object_Prepare() \n"])

    def test_objects_are_read_and_prepared(self):
        code, log, err, chunks = self.run_built("world_objects.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, ["Process Chunk: OBJT   ", "Object_Prepare() \n", "Preparing 3 objects:\n",
                                 "\tObjects 0: obj_parent\n", "\tObjects 1: obj_child\n",
                                 "\tObjects 2: obj_grandchild\n", "Room_Prepare() \n"])

    def test_bad_object_chunk_fails_the_load(self):
        path = self.build("world_objects.gsrc")
        with open(path, "rb") as data:
            image = bytearray(data.read())
        pos = chunk_offset(image, b"OBJT")
        self.assertGreater(pos, 0)
        # The first entry offset points past the end of the file.
        struct.pack_into("<I", image, pos + 12, len(image) + 64)
        log = os.path.join(self.dir, "bad.log")
        code, out, err = self.run_runner("-game", self.write_game(bytes(image)), "-debugoutput", log)
        self.assertEqual(code, 1, out + err)
        text = read(log) + out
        self.assertIn("chunk OBJT entry 0", text)
        self.assertIn("Failed to load the game", text)

    def test_code_chunks_reach_the_interpreter_readers(self):
        # A code record offset past the end of the file: the prescan hands the
        # table to the interpreter, which refuses it, and the load fails.
        path = self.build("runner_start.gsrc")
        with open(path, "rb") as data:
            image = bytearray(data.read())
        pos = chunk_offset(image, b"CODE")
        self.assertGreater(pos, 0)
        count = struct.unpack_from("<I", image, pos + 8)[0]
        self.assertGreater(count, 0)
        healthy_code, healthy_out, healthy_err = self.run_runner("-game", path)
        self.assertEqual(healthy_code, 0, healthy_out + healthy_err)
        struct.pack_into("<I", image, pos + 12, len(image) + 64)
        with open(path, "wb") as data:
            data.write(image)
        log = os.path.join(self.dir, "g.log")
        code, _, err = self.run_runner("-game", path, "-debugoutput", log)
        self.assertEqual(code, 1, err)
        self.assertInOrder(read(log), ["Code_Load()\n", "Game data: chunk CODE at offset %d" % pos,
                                       "Failed to load the game\n"])

    def test_debug_information_file_is_read_before_the_game(self):
        code, log, err, _ = self.run_built("runner_start.gsrc")
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.game_dir, "runner_start.qbdebug"), "rb") as debug:
            debug_chunks = chunk_list(debug.read())
        self.assertInOrder(log, ["Process Chunk: %s   %d\n" % c for c in debug_chunks] + ["Reading File "])

    def test_invalid_constant_name_stops_start_up(self):
        code, log, err, _ = self.run_built("runner_bad_constant.gsrc")
        self.assertEqual(code, 1)
        self.assertIn("Bad Constant: Failed to define the constants.", err)
        self.assertInOrder(log, ["Code_Constant_Prepare() \n"])
        self.assertNotIn("Script_Prepare() ", log)

    def test_crafted_code_is_refused_at_load(self):
        cases = {
            "runner_probe_popz.gsrc": "code entry probe: popz reads below the stack's base at offset 12",
            "runner_probe_pushl.gsrc": "code entry probe: popz meets an entry of another kind or width at offset 24",
            "runner_probe_popenv.gsrc": "code entry probe: popenv reads below the stack's base at offset 24",
        }
        for source, message in cases.items():
            with self.subTest(source):
                code, log, err, _ = self.run_built(source)
                self.assertEqual(code, 1, log)
                self.assertIn("Game data: chunk CODE: " + message, log)
                self.assertIn("Failed to load the game", log)
                self.assertNotIn("Run_Start", log)

    def test_global_named_like_a_built_in_reads_as_one_method(self):
        # Two reads of global.abs compare equal (one record, not a new one
        # per read) and typeof names the value a method.
        code, log, err, _ = self.run_built("runner_global_method.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, ["Script_Prepare() \n", "1\n", "method\n", "Object_Prepare() \n"])

    def test_array_that_holds_itself_fails_its_conversion(self):
        # real, bool and a built-in variable's setter each stop at the array
        # seen twice with a run-time error instead of looping while memory grows.
        with open(os.path.join(GAMES, "runner_self_array.gsrc")) as f:
            source = f.read()
        cases = {
            "real": ("call.i real 1", "REAL argument incorrect type 2"),
            "bool": ("call.i bool 1", "bool argument incorrect type 2"),
            "setter": ("pop.v.v builtin.score\n    push.v builtin.score", "argument incorrect type 2"),
        }
        for name, (conversion, message) in cases.items():
            with self.subTest(name):
                gsrc = os.path.join(self.dir, name + ".gsrc")
                with open(gsrc, "w") as f:
                    f.write(source.replace("call.i real 1", conversion))
                game = os.path.join(self.game_dir, name + ".win")
                subprocess.run([GAMEPACK, "build", gsrc, "-o", game], check=True, capture_output=True)
                log = os.path.join(self.dir, name + ".log")
                code, out, err = self.run_runner("-game", game, "-debugoutput", log)
                text = read(log)
                self.assertEqual(code, 1, text[-600:] + err)
                self.assertInOrder(text, ["holds itself\n", message])
                self.assertNotIn("after the conversion", text)

    def test_deep_array_chain_is_released_without_recursion(self):
        # Dropping 200,000 nested one-element arrays overflowed the native
        # stack; the release now walks them from a list.
        code, log, err, _ = self.run_built("runner_deep_chain.gsrc")
        self.assertEqual(code, 0, log[-600:] + err)
        self.assertInOrder(log, ["built\n", "released\n", "Object_Prepare() \n"])

    def test_runaway_recursion_report_keeps_the_ends_of_the_stack(self):
        # Hundreds of thousands of nested calls: the report names the
        # innermost 64 positions and the outermost 16, and one line counts
        # the calls between; nothing after the overflow runs. Without line
        # tables, so that the source texts do not push the report past the
        # console's 4096 characters.
        code, log, err, _ = self.run_built("runner_runaway_recursion.gsrc", flags=("--no-debug",))
        self.assertEqual(code, 1, log[-600:] + err)
        self.assertIn("Stack overflow detected - bvl_Script_down", log)
        report = log[log.index("stack frame is\nbvl_Script_down"):]
        lines = report.splitlines()
        gaps = [line for line in lines if line.startswith("... ") and line.endswith(" more calls ...")]
        self.assertEqual(len(gaps), 1, report[:2000])
        self.assertGreater(int(gaps[0].split()[1]), 100000)
        called = [line for line in lines if line.startswith("called from - ")]
        self.assertEqual(len(called), 79, report[:2000])
        self.assertEqual(lines.index(gaps[0]), 65, report[:2000])  # two lines for the first
        self.assertTrue(called[-1].startswith("called from - bvl_GlobalInit_0"), called[-1])
        self.assertNotIn("returned\n", log)
        self.assertNotIn("went on\n", log)

    def test_trace_and_oldexec_reach_the_interpreter(self):
        def run(*switches):
            log = os.path.join(self.dir, "g.log")
            if os.path.exists(log):
                os.remove(log)
            code, text, err, _ = self.run_built("runner_globals.gsrc", *switches)
            self.assertEqual(code, 0, err)
            return text
        # -trace logs each entry and script call the interpreter runs.
        log = run("-trace")
        self.assertIn("script = bvl_GlobalInit_0\nglob ran\nscript call = fib\n", log)
        log = run()
        self.assertTrue("glob ran\n" in log and "script call = " not in log, log[-400:])
        # -oldexec: no code runs at all, yet the game starts.
        log = run("-oldexec")
        self.assertTrue("glob ran" not in log and "Run_Start\n" in log, log[-400:])

    def test_headless_run_of_a_built_game(self):
        code, log, err, _ = self.run_built("runner_start.gsrc", "-headless")
        self.assertEqual(code, 0, err)
        self.assertIn("Run_Start\n", log)


class Rooms(RunnerCase):
    """Games built from tests/games/rooms_*.gsrc, run through their rooms."""

    build = Gamepack.build
    run_built = Gamepack.run_built

    # Debug messages in the order the rooms run them.
    ORDER = [
        # rm_first, first room of a new game: each template instance whole,
        # in record order, then Game Start, the room code, Room Start.
        "A precreate", "A precode", "A create", "A code",
        "P precreate", "P create", "P code",
        "A game start", "A destroy", "P game start",
        "rm_first code", "3", "4",
        "P room start", "1",
        # The request from Room Start switches at once; P's room_goto(0) in
        # Room End does not cancel it. A was destroyed: no Room End.
        "P room end",
        "B precreate", "B create", "B code", "rm_second code",
        "B room start", "P room start", "2",
        "B room end", "P room end",
        "rm_third code", "P room start", "3", "P room end",
        # rm_second is persistent: B comes back without its Create.
        "B room start", "P room start", "4",
        # game_end: Room End, the persistent instance's Clean Up, Game End.
        "B room end", "P room end", "P clean up", "B game end", "P game end",
    ]

    @staticmethod
    def messages(log):
        known = set(Rooms.ORDER)
        return [line for line in log.splitlines() if line in known]

    def test_event_order_through_the_rooms(self):
        code, log, err, _ = self.run_built("rooms_order.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertEqual(self.messages(log), self.ORDER, log)
        self.assertNotIn("A room start", log)
        self.assertNotIn("Game Start", log)

    def test_headless_ends_after_the_first_room_code(self):
        code, log, err, _ = self.run_built("rooms_order.gsrc", "-headless")
        self.assertEqual(code, 0, err)
        got = self.messages(log)
        self.assertEqual(got, self.ORDER[:self.ORDER.index("4") + 1], log)

    def test_game_restart_starts_again_from_the_first_room(self):
        code, log, err, _ = self.run_built("rooms_restart.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, ["G game start\n", "run 1\n", "G room start\n", "G room end\n", "G game end\n",
                                 "G game start\n", "run 2\n", "G room start\n", "G room end\n",
                                 "G game end\n"])
        self.assertEqual(log.count("G game start"), 2, log)

    def test_layer_format_view_camera_follows_its_instance(self):
        # The view's camera is made when the room is read; it follows the
        # instance at each frame's drawing: 350 - 320 + 32, then 100 more.
        code, log, err, _ = self.run_built("rooms_cameras.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, ["Entering main loop.", "\n0\n62\n162\n"])

    def test_missing_first_room_ends_the_game(self):
        code, log, _, _ = self.run_game(f.minimal_game(rooms=(5,)).build())
        self.assertEqual(code, 0, log)
        self.assertIn("Room_Start: there is no room 5 to enter; the game ends\n", log)

    def test_game_change_back_by_exit(self):
        # The launched game ends in its room code; the runner comes back to
        # the -exit file, whose own room runs and ends the process.
        first = self.build("rooms_restart.gsrc")
        back = self.build("rooms_order.gsrc")
        log = os.path.join(self.dir, "x.log")
        code, out, err = self.run_runner("-game", first, "-exit", back, "-debugoutput", log)
        self.assertEqual(code, 0, err)
        text = read(log)
        self.assertInOrder(text, ["QBG Game launching. Game file: %s\n" % first, "run 2\n",
                                  "QBG Game launching. Game file: %s\n" % back, "rm_first code\n",
                                  "P game end\n"])


class WorldCode(RunnerCase):
    """Game code at start-up: debug output, variables by name, the game speed."""

    build = Gamepack.build
    run_built = Gamepack.run_built

    def test_start_up_code_calls_the_world_built_ins(self):
        code, log, err, _ = self.run_built("world_code.gsrc")
        self.assertEqual(code, 0, log + err)
        # 1025 characters: a part of 1023 without a line end, then the rest.
        long_text = "a" * 1023 + "bc\n"
        self.assertInOrder(log, [
            "Script_Prepare() \n", "start\n", "12\n", long_text,
            "42\n",          # variable_global_set, then variable_global_get
            "1\n", "0\n",    # variable_global_exists of a set and an unknown name
            "undefined\n",   # variable_global_get of an unknown name
            "undefined\n",   # variable_instance_get(self, "x"): self is no instance id
            "20000\n",       # game_get_speed(1) after game_set_speed(50, 0)
            "0\n",           # game_get_speed(0) after game_set_speed(0, 0): the set rate
            "end\n", "Run_Start\n"])


def start_xvfb(*args):
    """An X server of our own (started with `args` as well) on a display
    number the server picks itself among the free ones, so that servers
    started at once never meet: (process, display, None), or (None, None,
    the reason)."""
    import shutil
    import time
    packages = {"Xvfb": "xvfb", "xdotool": "xdotool", "xprop": "x11-utils", "xwininfo": "x11-utils"}
    for tool, package in packages.items():
        if shutil.which(tool) is None:
            return None, None, "%s is missing: install the Debian package %s (scripts/install-deps)" % (tool, package)
    reader, writer = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(writer,))
    os.close(writer)
    with os.fdopen(reader) as announced:
        number = announced.readline().strip()
    if not number.isdigit():
        proc.kill()
        proc.wait()
        return None, None, "Xvfb could not start: it named no display"
    display = ":" + number
    for _ in range(50):
        if proc.poll() is not None:
            return None, None, "Xvfb could not start on %s" % display
        if subprocess.run(["xprop", "-root", "_XKB_RULES_NAMES"],
                          env=dict(os.environ, DISPLAY=display), capture_output=True).returncode == 0:
            return proc, display, None
        time.sleep(0.1)
    proc.kill()
    proc.wait()
    return None, None, "Xvfb on %s did not answer" % display


class XvfbCase(RunnerCase):
    """A case with an X server of its own (failing, with the Debian package
    to install, without Xvfb and the X tools)."""

    xvfb_args = ()

    def setUp(self):
        super().setUp()
        self.xvfb, self.display, reason = start_xvfb(*self.xvfb_args)
        if self.xvfb is None:
            self.fail(reason)
        self.error_boxes = []
        self.closer_stop = threading.Event()
        self.closer = threading.Thread(target=self.close_error_boxes, daemon=True)
        self.closer.start()

    def tearDown(self):
        self.closer_stop.set()
        self.closer.join()
        self.xvfb.terminate()
        self.xvfb.wait()
        super().tearDown()

    def close_error_boxes(self):
        """Dismisses every "Code Error" box a runner shows on this server, as
        a user pressing Escape would (Abort for a fatal error, Ignore for
        another), and notes each box's window id in `error_boxes`."""
        while not self.closer_stop.wait(0.25):
            tree = self.x("xwininfo", "-root", "-children").stdout
            for window in re.findall(r'^\s+(0x[0-9a-f]+) "Code Error":', tree, re.M):
                if window not in self.error_boxes:
                    self.error_boxes.append(window)
                self.x("xdotool", "key", "--window", window, "Escape")

    def x(self, *cmd):
        return subprocess.run(list(cmd), env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                              text=True, timeout=30)

    def x_env(self):
        """The runner's environment on this server, with the X libraries'
        own leaks suppressed."""
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "SDL_VIDEODRIVER": "x11",
            "SDL_AUDIODRIVER": "dummy",
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "TMPDIR": self.dir,
            "ASAN_OPTIONS": "detect_leaks=1:intercept_tls_get_addr=0:exitcode=%d" % SANITIZER_EXIT,
            "LSAN_OPTIONS": "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "lsan_x11.supp"),
            "UBSAN_OPTIONS": "halt_on_error=1:exitcode=%d" % SANITIZER_EXIT,
        })
        return env


class Window(XvfbCase):
    """The runner's window on a real X server: its caption, size and size
    hints, a real key press and a real close request."""

    def test_caption_size_key_press_and_close(self):
        game = os.path.join(self.game_dir, "window.win")
        subprocess.run([GAMEPACK, "build", os.path.join(GAMES, "window_input.gsrc"), "-o", game], check=True)
        env = self.x_env()
        log = os.path.join(self.dir, "debug.log")
        runner = subprocess.Popen([RUNNER, "-game", game, "-debugoutput", log], cwd=self.dir, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def printed():
            # The debug log is written line by line while the runner waits.
            return [l for l in read(log).splitlines() if l in ("5", "7")] if os.path.exists(log) else []

        def wait_for(want):
            import time
            for _ in range(300):
                if printed() == want:
                    return
                time.sleep(0.1)
            self.assertEqual(printed(), want)
        try:
            found = self.x("xdotool", "search", "--sync", "--name", "Window Input Caption")
            self.assertEqual(found.returncode, 0, found.stderr)
            window = found.stdout.split()[0]
            info = self.x("xwininfo", "-id", window).stdout
            self.assertIn("Width: 320", info)
            self.assertIn("Height: 240", info)
            hints = self.x("xprop", "-id", window, "WM_NORMAL_HINTS", "_NET_WM_NAME").stdout
            # Not sizeable: the size hints pin the client size.
            self.assertIn("minimum size: 320 by 240", hints)
            self.assertIn("maximum size: 320 by 240", hints)
            self.assertIn('"Window Input Caption"', hints)
            # The start-up code waits for a key: nothing printed yet. A key
            # sent before the wait began would be taken by start-up's own
            # message pump, so the key goes once the scripts are prepared.
            import time
            for _ in range(600):
                if os.path.exists(log) and "Script_Prepare()" in read(log):
                    break
                time.sleep(0.1)
            time.sleep(1.0)
            self.assertIsNone(runner.poll())
            self.assertEqual(printed(), [])
            self.x("xdotool", "key", "--window", window, "a")
            wait_for(["5"])
            # A real close request ends the second wait and the run.
            closed = self.x(sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "x_close.py"),
                            window)
            self.assertEqual(closed.returncode, 0, closed.stderr)
            _, err = runner.communicate(timeout=60)
            self.assertEqual(printed(), ["5", "7"])
        finally:
            if runner.poll() is None:
                runner.kill()
                runner.wait()
        err = err.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertEqual(runner.returncode, 0, err)


class Audio(RunnerCase):
    """The sound chunks reach the audio front end; -noaudio keeps it shut."""

    build = Gamepack.build
    run_built = Gamepack.run_built

    BAD = "Audio: sound 1 asks for AUDO entry 7 of 1\n"

    def test_sound_chunks_are_read_and_checked(self):
        code, log, err, _ = self.run_built("audio_sounds.gsrc", "-headless")
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, ["Audio_Load()\n", "AudioGroup_Load()\n", "Audio_WAVs()\n", self.BAD,
                                 "Sound_Prepare() \n", "Run_Start\n"])

    def test_noaudio_leaves_the_tables_empty(self):
        code, log, err, _ = self.run_built("audio_sounds.gsrc", "-headless", "-noaudio")
        self.assertEqual(code, 0, log + err)
        self.assertIn("Audio_WAVs()\n", log)
        self.assertNotIn(self.BAD, log)


if __name__ == "__main__":
    unittest.main()
