"""Saved games through the real runner: games built by gamepack save their
state with game_save or game_save_buffer, change it, load it back (in the
same run and in a second process) and print what they see. python3's struct
reads the saved file on its own; damaged copies of it, made here, must leave
the running game as it was."""
import glob
import os
import re
import resource
import signal
import struct
import subprocess

import test_runner_e2e as e2e

PROJECT = "savegame"
SAVE = "save1.dat"
U8, U32 = 1, 5
VK_BLOCK = 8 + 128 * 44  # marker, slot count, 128 records of 2 s16 and 10 s32


# ---- A small code builder: expressions leave a .v on the stack. ----

class V:
    def __init__(self, ref):
        self.ref = ref


class F:
    def __init__(self, name, *args):
        self.name, self.args = name, args


class Add:
    def __init__(self, *parts):
        self.parts = parts


class Eq:
    op = "eq"

    def __init__(self, a, b):
        self.a, self.b = a, b


class Ge(Eq):
    op = "ge"


def quote(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def expr(e):
    if isinstance(e, V):
        return ["push.v %s" % e.ref]
    if isinstance(e, F):
        lines = []
        for a in reversed(e.args):
            lines += expr(a)
        return lines + ["call.i %s %d" % (e.name, len(e.args))]
    if isinstance(e, Add):
        lines = expr(e.parts[0])
        for p in e.parts[1:]:
            lines += expr(p) + ["add.v.v"]
        return lines
    if isinstance(e, Eq):
        return expr(e.a) + expr(e.b) + ["set.v.v %s" % e.op]
    if isinstance(e, str):
        return ['push.s "%s"' % quote(e), "conv.s.v"]
    return ["push.d %r" % float(e), "conv.d.v"]


class Code:
    labels = 0

    def __init__(self):
        self.lines = []

    def set(self, ref, value):
        self.lines += expr(value) + ["pop.v.v %s" % ref]
        return self

    def do(self, name, *args):
        self.lines += expr(F(name, *args)) + ["popz.v"]
        return self

    def show(self, label, *parts):
        """One line "@label=a b c" of the parts' string forms."""
        joined = ["@%s=" % label]
        for i, p in enumerate(parts):
            if i:
                joined.append(" ")
            joined.append(F("string", p))
        return self.do("show_debug_message", Add(*joined))

    def when(self, cond, body):
        Code.labels += 1
        label = "skip%d" % Code.labels
        test = expr(cond) + ([] if isinstance(cond, Eq) else ["conv.v.b"])
        self.lines += test + ["bf %s" % label] + body.lines + ["%s:" % label]
        return self

    def lines_from(self, other):
        self.lines += other.lines
        return self

    def text(self):
        return "\n".join("    " + l for l in self.lines)


STAGE = F("buffer_peek", V("global.sb"), 0, U8)


def stage_is(n):
    return Eq(STAGE, n)


def to_stage(n):
    return Code().do("buffer_poke", V("global.sb"), 0, U8, n)


def game_source(steps, objects="", rooms=None, layer=False, from_22=None):
    """A game whose persistent controller (first room, first instance) runs
    steps[n] in the step event of stage n; the stage lives in a buffer, which
    a saved game does not hold, so a load does not send it back. from_22
    runs in every stage from 22 on."""
    init = Code().set("global.sb", F("buffer_create", 8, 0, 1))
    for name in ("creates", "starts", "ends", "dump"):
        init.set("global." + name, 0)
    init.set("global.keep", -4)  # noone
    step = Code().do("buffer_poke", V("global.sb"), 0, U8, Add(STAGE, 1))
    for n in sorted(steps):
        step.when(stage_is(n), steps[n])
    if from_22 is not None:
        step.when(Ge(STAGE, 22), from_22)
    rooms = rooms or {}
    room_text = ""
    for name, body in rooms.items():
        room_text += "[room %s]\n%s\n\n" % (name, body)
    return ('[header]\nbytecode 16\nversion %d\nname "%s"\nproject "%s"\ndisplay_name "%s"\ngame_id 4242\n'
            "rooms %s\n\n"
            "[variables]\nbuiltin score lives health caption_score caption_lives caption_health x y id room layer\n\n"
            "[globalinit]\ncode {\n%s\n}\n\n"
            "[object ctl]\npersistent\nevent step 0 {\n%s\n}\n\n%s\n\n%s"
            % (2 if layer else 1, PROJECT, PROJECT, PROJECT, " ".join(rooms), init.text(), step.text(),
               objects, room_text))


# Its alarm event makes alarm 0 count down; its events count Create, Room
# Start and Room End in globals.
THING = """[object thing]
event create 0 {
%s
}
event alarm 0 {
%s
}
event other 4 {
%s
}
event other 5 {
%s
}
event step 0 {
%s
}
""" % (
    Code().set("global.creates", Add(V("global.creates"), 1)).set("self.v", Add(V("builtin.x"), V("builtin.x")))
    .set("self.w", "t").do("alarm_set", 0, Add(V("builtin.x"), 100)).text(),
    Code().set("self.rang", 1).text(),
    Code().set("global.starts", Add(V("global.starts"), 1)).text(),
    Code().set("global.ends", Add(V("global.ends"), 1)).text(),
    Code().when(Eq(V("global.dump"), 1), Code().show("c", V("builtin.id"), V("builtin.x"), V("builtin.y"),
                                                     V("self.v"), V("self.w"), F("alarm_get", 0)))
    .when(Eq(V("global.dump"), 2), Code().show("a", V("builtin.id"), V("builtin.x"), V("self.v"), V("self.w")))
    .when(Eq(V("global.dump"), 3), Code().show("li", V("builtin.id"), V("builtin.layer")))
    .text())


def state_line():
    return Code().show("g", V("global.num"), V("global.str"), V("global.arr"), V("builtin.score"),
                       V("builtin.lives"), V("builtin.health"), V("builtin.caption_score"),
                       V("builtin.caption_lives"), V("builtin.caption_health"), V("builtin.room"), V("self.cv")) \
        .show("counts", V("global.creates"), V("global.starts"), V("global.ends"))


# From stage 22 on: the state is printed, then bad<n>.dat (n = stage - 22)
# is loaded while it exists; the game ends after the last.
BAD_NAME = Add("bad", F("string", Add(STAGE, -22)), ".dat")


def game_steps():
    """One game for every run, chosen by a flag file in the save area.
    No flag: rm_a (persistent) and rm_c get instances with variables and
    alarms, rm_b is never entered; the save is made in rm_c, everything
    changes, the game goes back to rm_a and loads (twice in one frame).
    second.flag: a second process loads the same file at once. bad.flag:
    the game sets its own state, then loads bad0.dat, bad1.dat ... in turn
    (from_22 below), printing its state around each load."""
    first = Code()
    first.when(F("file_exists", "second.flag"), to_stage(6))
    first.when(F("file_exists", "bad.flag"), to_stage(20))
    setup = Code()
    setup.set("global.num", 42.5).set("global.str", "hello").set("global.arr", F("array_create", 3, 7))
    setup.do("array_set", V("global.arr"), 1, "two")
    setup.set("builtin.score", 10).set("builtin.lives", 3).set("builtin.health", 75.5)
    setup.set("builtin.caption_score", "Pts").set("builtin.caption_lives", "Men").set("builtin.caption_health", "HP")
    setup.set("global.cam", F("camera_create"))
    setup.set("global.ina", F("instance_create", 50, 60, "thing_index"))
    setup.do("variable_instance_set", V("global.ina"), "w", "in-a")
    first.when(Eq(STAGE, 1), setup)
    return {
        1: first,
        2: Code().set("global.dump", 2),
        3: Code().set("global.dump", 0).do("room_goto", "rm_c_index"),
        4: Code().set("global.inc", F("instance_create", 70, 80, "thing_index"))
        .do("variable_instance_set", V("global.inc"), "w", "in-c").set("self.cv", "ctl"),
        5: Code().set("global.dump", 1).lines_from(state_line()).do("game_save", SAVE),
        6: Code().set("global.dump", 0).set("global.num", -1).set("global.str", "changed").set("global.arr", 0)
        .set("builtin.score", 0).set("builtin.lives", 0).set("builtin.health", 1)
        .set("builtin.caption_score", "x").set("builtin.caption_lives", "y").set("builtin.caption_health", "z")
        .set("self.cv", "changed")
        .do("buffer_poke", V("global.sb"), 4, U32, F("instance_create", 90, 90, "thing_index"))
        .do("room_goto", "rm_a_index"),
        7: Code().do("game_load", SAVE).do("game_load", SAVE),
        8: Code().lines_from(state_line())
        .show("late", F("instance_exists", F("buffer_peek", V("global.sb"), 4, U32))),
        9: Code().set("global.dump", 0).do("room_goto", "rm_a_index"),
        10: Code().set("global.dump", 2),
        11: Code().do("game_end"),
        21: Code().set("global.num", 5).set("global.str", "own").set("global.arr", 0).set("self.cv", "mine")
        .set("builtin.score", 77).set("global.keep", F("instance_create", 3, 4, "thing_index")),
    }


LOAD_BAD_FILES = (Code().lines_from(state_line()).show("n", F("instance_number", "thing_index"))
                  .show("kept", F("instance_exists", V("global.keep")))
                  .when(F("file_exists", BAD_NAME), Code().do("game_load", BAD_NAME))
                  .when(Eq(F("file_exists", BAD_NAME), 0),
                        Code().show("fresh", F("instance_create", 1, 1, "thing_index")).do("game_end")))


def resolve(source, names):
    """Asset names in call arguments become their indexes."""
    for name, index in names.items():
        source = source.replace('push.s "%s"\n    conv.s.v' % name, "push.d %r\n    conv.d.v" % float(index))
    return source


ROUND_TRIP_ROOMS = {
    "rm_a": "persistent\ninstance 10 10 ctl\ninstance 20 20 thing",
    "rm_b": "instance 1 1 thing",
    "rm_c": "views_enabled\nview 1 5 6 320 240 1 2 640 480 32 33 -1 -1 -1\ninstance 30 30 thing",
}
INDEXES = {"thing_index": 1, "rm_a_index": 0, "rm_c_index": 2}


def values_of(log):
    out = {}
    for line in log.splitlines():
        m = re.match(r"@(\w+)=(.*)$", line)
        if m:
            out.setdefault(m.group(1), []).append(m.group(2))
    return out


# ---- The file, read on its own. ----

class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        v = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return v if len(v) > 1 else v[0]

    def text(self):
        end = self.data.index(b"\0", self.at)
        t = self.data[self.at:end].decode()
        self.at = end + 1
        return t

    def value(self):
        kind = self.take("i") & 0x00FFFFFF
        if kind in (0, 13):
            return self.take("d")
        if kind == 1:
            return self.text()
        if kind == 2:
            rows = self.take("i")
            return [[self.value() for _ in range(self.take("i"))] for _ in range(rows)]
        if kind in (3, 10):
            return self.take("q")
        if kind == 7:
            return self.take("i")
        return None


def read_instance(r):
    fixed = r.take("64i")
    count = r.take("i")
    values = [r.value() for _ in range(count)]
    return {"id": fixed[0], "object": fixed[2], "layer": fixed[63], "values": values}


def read_room(r, skip_layers):
    room = {"caption": r.text()}
    room["width"], room["height"], room["speed"], room["persistent"] = r.take("4i")
    r.take("Ii")
    room["code"] = r.text()
    r.take("%di" % (8 * 13))
    room["views_enabled"] = r.take("i")
    room["views"] = [r.take("i4f4if7i") for _ in range(8)]
    room["tiles"] = [r.take("14i") for _ in range(r.take("i"))]
    room["layers"] = r.take("i")
    skip_layers(r, room["layers"])
    room["active"] = [read_instance(r) for _ in range(r.take("i"))]
    room["deactivated"] = [read_instance(r) for _ in range(r.take("i"))]
    return room


def no_layers(r, count):
    assert count == 0, count


def read_save(data, skip_layers=no_layers):
    r = Reader(data)
    head = list(r.take("8i")) + [r.text()] + list(r.take("2i")) + [r.text(), r.take("d"), r.take("i"), r.text()]
    head += list(r.take("3i"))
    globals_ = [r.value() for _ in range(r.take("i"))]
    r.take("%di" % r.take("i"))
    cameras = []
    for _ in range(r.take("i")):
        if r.take("i"):
            cameras.append(r.take("i"))
            r.take("%df" % 96)
            r.take("9f")
            r.take("6i")
    slots, last_id, last_tile = r.take("3i")
    rooms = []
    for _ in range(slots):
        present = r.take("i")
        rooms.append(read_room(r, skip_layers) if present == 1 else present)
    marker, vk = r.take("2i")
    r.take("%ds" % (vk * 44))
    return {"head": head, "globals": globals_, "cameras": cameras, "last_id": last_id, "rooms": rooms,
            "vk": (marker, vk), "end": r.at}


class SavedGameCase(e2e.RunnerCase):
    def save_area(self):
        return os.path.join(self.dir, "data", PROJECT)

    def build(self, source, name="game"):
        src = os.path.join(self.dir, name + ".gsrc")
        with open(src, "w") as out:
            out.write(source)
        path = os.path.join(self.game_dir, name + ".win")
        subprocess.run([e2e.GAMEPACK, "build", src, "-o", path], check=True, capture_output=True)
        return path

    def play(self, path, preexec=None):
        log = os.path.join(self.dir, "g.log")
        if os.path.exists(log):
            os.remove(log)
        args = [e2e.RUNNER, "-game", path, "-debugoutput", log]
        proc = subprocess.run(args, cwd=self.dir, env=self.runner_env(), capture_output=True, timeout=120,
                              preexec_fn=preexec)
        err = proc.stderr.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertNotIn("runtime error:", err, err)
        self.assertNotEqual(proc.returncode, e2e.SANITIZER_EXIT, err)
        text = e2e.read(log) if os.path.exists(log) else ""
        return proc.returncode, text + err

    def saved_file(self, name=SAVE):
        found = glob.glob(os.path.join(self.save_area(), "**", name), recursive=True)
        self.assertEqual(len(found), 1, found)
        return found[0]

    def put_in_save_area(self, name, data):
        os.makedirs(self.save_area(), exist_ok=True)
        with open(os.path.join(self.save_area(), name), "wb") as out:
            out.write(data)


def build_game(case, name="game"):
    source = game_source(game_steps(), THING, ROUND_TRIP_ROOMS, from_22=LOAD_BAD_FILES)
    return case.build(resolve(source, INDEXES), name)


def offsets(good):
    """Where the fields the damage tests change lie in a good save of the
    round-trip game: the globals count, the room table, room 0's tile,
    layer and instance counts and its second instance record, and the first
    saved camera's id."""
    r = Reader(good)
    r.take("8i"), r.text(), r.take("2i"), r.text(), r.take("d"), r.take("i"), r.text(), r.take("3i")
    at = {"globals": r.at}
    [r.value() for _ in range(r.take("i"))]
    r.take("%di" % r.take("i"))
    for _ in range(r.take("i")):
        if r.take("i"):
            at.setdefault("first camera", r.at)
            r.take("112i")
    at["slots"] = r.at
    r.take("4i")  # slot count, two last ids, slot 0's flag
    r.text(), r.take("6i"), r.text(), r.take("%di" % (8 * 13 + 1 + 8 * 17))
    at["tiles"] = r.at
    assert r.take("3i")[:2] == (0, 0)
    r.take("64i")
    [r.value() for _ in range(r.take("i"))]
    at["second instance"] = r.at
    return at


class RoundTrip(SavedGameCase):
    def test_save_change_load_in_one_run_and_a_second_process(self):
        game = build_game(self)
        code, log = self.play(game)
        self.assertEqual(code, 0, log)
        v = values_of(log)
        # The state printed at the save and after the load.
        self.assertEqual(len(v["g"]), 2, log)
        self.assertEqual(v["g"][0], v["g"][1], log)
        self.assertIn("42.50 hello", v["g"][0])
        self.assertIn("two", v["g"][0])
        self.assertTrue(v["g"][0].endswith("10 3 75.50 Pts Men HP 2 ctl"), v["g"][0])
        # No Create, Room Start or Room End ran for the load: the counters
        # are the saved ones; the instance made after the save is gone.
        self.assertEqual(v["counts"][0], v["counts"][1], log)
        self.assertEqual(v["late"], ["0"], log)
        self.assertEqual(log.count("WARNING: Load game being ignored due to load game already queued"), 1, log)
        # rm_c's instances: same ids, positions and variables; the alarms
        # ran one step more.
        rows = [line.split() for line in v["c"]]
        self.assertEqual(len(rows), 4, log)
        for a, b in zip(sorted(rows[:2]), sorted(rows[2:])):
            self.assertEqual(a[:5], b[:5], log)
            self.assertEqual(int(a[5]) - 1, int(b[5]), log)
        self.assertIn("in-c", v["c"][0] + v["c"][1])
        # rm_a was frozen in the file; entered again it holds what it held.
        self.assertEqual(len(v["a"]), 4, log)
        self.assertEqual(sorted(v["a"][:2]), sorted(v["a"][2:]), log)
        self.assertIn("in-a", v["a"][0] + v["a"][1])

        with open(self.saved_file(), "rb") as data:
            saved = data.read()
        self.put_in_save_area("second.flag", b"1")
        code, log2 = self.play(game)
        self.assertEqual(code, 0, log2)
        v2 = values_of(log2)
        self.assertEqual(v2["g"], v["g"][:1], log2)
        self.assertEqual(v2["counts"], v["counts"][:1], log2)
        self.assertEqual(sorted(v2["c"]), sorted(v["c"][2:]), log2)
        self.assertEqual(sorted(v2["a"]), sorted(v["a"][:2]), log2)
        self.assertEqual(v2["late"], ["0"], log2)

        # The file as struct reads it: header, slot flags, counts.
        s = read_save(saved)
        head = s["head"]
        self.assertEqual(head[:6], [851, 4242, 2, -1, 0, 10], head)
        self.assertEqual([head[8], head[9], head[11], head[12], head[14]], ["Pts", 3, "Men", 75.5, "HP"], head)
        self.assertEqual(head[15], -1)  # cursor_sprite
        self.assertGreater(head[16], 0)  # frame counter
        self.assertEqual(head[17], 1)  # automatic drawing
        self.assertIn([[7.0, "two", 7.0]], s["globals"])
        self.assertIn("hello", s["globals"])
        rooms = s["rooms"]
        self.assertEqual(len(rooms), 3)
        self.assertEqual(rooms[1], 0)  # rm_b, never entered
        self.assertEqual(rooms[0]["persistent"], 1)
        self.assertEqual(rooms[2]["views_enabled"], 1)
        self.assertEqual(rooms[2]["views"][0][:14], (1, 5.0, 6.0, 320.0, 240.0, 1, 2, 640, 480, 0.0, 32, 33, -1, -1))
        self.assertEqual(rooms[2]["views"][1][0], 0)
        self.assertEqual(len(rooms[0]["active"]), 2)  # the template thing and the one made
        self.assertEqual(len(rooms[2]["active"]), 3)  # ctl and two things
        self.assertEqual(rooms[0]["deactivated"] + rooms[2]["deactivated"], [])
        ids = [i["id"] for r in (rooms[0], rooms[2]) for i in r["active"]]
        self.assertEqual(len(set(ids)), 5)
        self.assertGreaterEqual(s["last_id"], max(ids))
        self.assertEqual(s["vk"], (851, 128))
        self.assertEqual(s["end"], len(saved))


class BadFiles(SavedGameCase):
    """Damaged copies of a good save, loaded by a game that prints its state
    before and after: every one leaves the game as it was and says why."""

    def test_damaged_saves_change_nothing(self):
        game = build_game(self)
        code, log = self.play(game)
        self.assertEqual(code, 0, log)
        with open(self.saved_file(), "rb") as data:
            good = data.read()
        s = read_save(good)
        at = offsets(good)

        def patched(offset, value):
            data = bytearray(good)
            struct.pack_into("<i", data, offset, value)
            return bytes(data)

        big = 2 ** 31 - 1
        first_id = s["rooms"][0]["active"][0]["id"]
        cases = [("cut at %d/16" % k, good[:len(good) * k // 16], "") for k in range(16)]
        cases += [
            ("first word", patched(0, 850), "not a saved game"),
            ("room index 99", patched(8, 99), "current room 99"),
            ("globals count", patched(at["globals"], big), "format has changed"),
            ("slot count", patched(at["slots"], big), "room table"),
            ("tile count", patched(at["tiles"], big), "tile count"),
            ("layer count", patched(at["tiles"] + 4, big), "layer count"),
            ("instance count", patched(at["tiles"] + 8, big), "instance count"),
            ("duplicated id", patched(at["second instance"], first_id), "appears twice"),
            ("negative id", patched(at["second instance"], -5), "has the id -5"),
            ("camera id", patched(at["first camera"], big), "cameras block"),
        ]
        # One run loads them all in turn, then the good file, printing the
        # state before each load.
        self.put_in_save_area("bad.flag", b"1")
        for n, (_, data, _) in enumerate(cases):
            self.put_in_save_area("bad%d.dat" % n, data)
        # The good file comes last, its stored last instance id below the
        # ids it holds.
        self.put_in_save_area("bad%d.dat" % len(cases), patched(at["slots"] + 4, 100000))
        code, log = self.play(game)
        self.assertEqual(code, 0, log)
        v = values_of(log)
        warnings = [line for line in log.splitlines() if line.startswith("WARNING: Game load failed, ")]
        self.assertEqual(len(warnings), len(cases), "\n".join(warnings))
        self.assertEqual(len(v["g"]), len(cases) + 2, log)
        for n, (name, _, reason) in enumerate(cases):
            with self.subTest(name):
                self.assertIn(reason, warnings[n])
                self.assertEqual(v["g"][n + 1], v["g"][0])
                self.assertEqual(v["counts"][n + 1], v["counts"][0])
                self.assertEqual(v["n"][n + 1], v["n"][0])
                self.assertEqual(v["kept"][n + 1], "1")
        # The good file, last, loads.
        self.assertNotEqual(v["g"][-1], v["g"][0], log)
        self.assertIn("42.50 hello", v["g"][-1])
        self.assertEqual(v["kept"][-1], "0", log)
        ids = [i["id"] for room in s["rooms"] if room for i in room["active"] + room["deactivated"]]
        self.assertGreater(int(v["fresh"][0]), max(ids), log)


class BufferForms(SavedGameCase):
    def test_buffer_save_and_load_and_a_buffer_deleted_before_its_load(self):
        buf = V("global.b")
        steps = {
            1: Code().set("global.num", 1).set("global.str", "buf").set("global.arr", 0).set("self.cv", "c")
            .set("global.b", F("buffer_create", 16, 1, 4)).set("global.b2", F("buffer_create", 16, 1, 1))
            .do("game_save_buffer", buf).show("told", F("buffer_tell", buf)).show("id", buf)
            .set("global.num", 5).do("game_save_buffer", V("global.b2")),
            # The later queue replaces the earlier one.
            2: Code().set("global.num", 2).do("buffer_seek", buf, 0, 0).do("buffer_seek", V("global.b2"), 0, 0)
            .do("game_load_buffer", buf).do("game_load_buffer", V("global.b2")),
            3: Code().lines_from(state_line()).set("global.num", 3).do("game_load_buffer", buf)
            .do("buffer_delete", buf),
            4: Code().lines_from(state_line()).do("game_end"),
        }
        game = self.build(resolve(game_source(steps, THING, ROUND_TRIP_ROOMS), INDEXES))
        code, log = self.play(game)
        self.assertEqual(code, 0, log)
        v = values_of(log)
        # The state written into the buffer is the whole format, from the
        # buffer's position, whatever the buffer's alignment.
        self.assertGreater(int(v["told"][0]), VK_BLOCK, log)
        self.assertTrue(v["g"][0].startswith("5 buf 0 "), v["g"])
        # The queued buffer was deleted before the load ran: nothing loads.
        self.assertTrue(v["g"][1].startswith("3 buf 0 "), v["g"])
        self.assertIn("WARNING: No buffer available for %s\n" % v["id"][0], log)


class Physics(SavedGameCase):
    def test_a_physics_room_reports_the_fatal_error_and_the_save_goes_on(self):
        rooms = {"rm_p": "physics\ninstance 10 10 ctl"}
        steps = {1: Code().do("game_save", "phys.dat"), 3: Code().do("game_end")}
        game = self.build(game_source(steps, rooms=rooms))
        code, log = self.play(game)
        self.assertIn("ERROR: game_save unavailable for rooms using physics", log)
        with open(self.saved_file("phys.dat"), "rb") as data:
            saved = data.read()
        s = read_save(saved)
        self.assertEqual(s["head"][0], 851)
        self.assertEqual(s["end"], len(saved))


LAYER_ROOMS = {
    "rm_l": "layer_format 2\n"
            "layer 4 \"Inst\" instances 0\n"
            "layer 7 \"Back\" instances 10\n"
            "layer 5 \"Assets\" assets 50\n"
            "layer_sprite \"spr_tree\" 2 64 32\n"
            "layer 6 \"Ground\" tiles 200\n"
            "layer_tilemap 1 3 2 1 2 3 4 5 6\n"
            "instance 10 10 ctl layer \"Inst\"\n"
            "instance 20 20 thing layer \"Inst\"",
}


def tilemap():
    return F("layer_tilemap_get_id", F("layer_get_id", "Ground"))


def sprite_element():
    # The saved record keeps no element names: the layer's only element.
    return F("array_get", F("layer_get_all_elements", F("layer_get_id", "Assets")), 0)


def layer_state():
    tm, cam = tilemap(), V("global.cam")
    return Code().set("global.dump", 3).show("l", F("tilemap_get", tm, 0, 0), F("tilemap_get", tm, 1, 0),
                                               F("tilemap_get", tm, 2, 1), F("layer_sprite_get_sprite",
                                                                             sprite_element()),
                                               F("camera_get_view_x", cam), F("camera_get_view_y", cam))


class LayerFormat(SavedGameCase):
    def test_tilemaps_sprites_instance_layers_and_cameras_come_back(self):
        tm = tilemap()
        steps = {
            1: Code().set("global.cam", F("camera_create")).do("camera_set_view_pos", V("global.cam"), 12, 34)
            .do("tilemap_set", tm, 9, 1, 0),
            2: layer_state().do("game_save", "layers.dat"),
            3: Code().set("global.dump", 0).do("tilemap_set", tm, 0, 1, 0).do("tilemap_set", tm, 0, 2, 1)
            .do("layer_sprite_change", sprite_element(), 3).do("camera_set_view_pos", V("global.cam"), 0, 0)
            .do("layer_add_instance", F("layer_get_id", "Back"), F("instance_find", "thing_index", 0)),
            4: layer_state().do("game_load", "layers.dat"),
            5: layer_state(),
            6: Code().do("game_end"),
        }
        game = self.build(resolve(game_source(steps, THING, LAYER_ROOMS, layer=True), INDEXES))
        code, log = self.play(game)
        self.assertEqual(code, 0, log)
        v = values_of(log)
        self.assertEqual(v["l"][0], "1 9 6 2 12 34", log)
        self.assertEqual(v["l"][1], "1 0 0 3 0 0", log)
        self.assertEqual(v["l"][2], v["l"][0], log)
        thing_layers = v["li"]
        self.assertEqual(len(thing_layers), 3, log)
        self.assertTrue(thing_layers[0].endswith(" 4"), thing_layers)
        self.assertTrue(thing_layers[1].endswith(" 7"), thing_layers)
        self.assertEqual(thing_layers[2], thing_layers[0], log)


class FailedWrite(SavedGameCase):
    def test_a_save_cut_by_the_file_size_limit_leaves_the_older_one(self):
        steps = {
            1: Code().when(F("file_exists", "second.flag"), Code().set("builtin.score", 99))
            .do("game_save", "keep.dat"),
            2: Code().do("game_end"),
        }
        game = self.build(game_source(steps, THING, ROUND_TRIP_ROOMS))
        code, log = self.play(game)
        self.assertEqual(code, 0, log)
        path = self.saved_file("keep.dat")
        with open(path, "rb") as data:
            older = data.read()
        self.assertEqual(read_save(older)["head"][5], 0)
        self.put_in_save_area("second.flag", b"1")
        limit = len(older) // 2

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        code, log = self.play(game, preexec=small_files)
        self.assertEqual(code, 0, log)
        self.assertIn("game_save: could not write keep.dat", log)
        with open(path, "rb") as data:
            self.assertEqual(data.read(), older)
        self.assertEqual(sorted(os.listdir(os.path.dirname(path))), ["keep.dat", "second.flag"])
