"""Dialogs through the real runner: games built by gamepack ask for texts,
numbers, answers, logins and file names. A stub zenity (python3, first on
PATH) logs every argument list and answers from a script; real zenity and
the SDL question box run under Xvfb with xdotool as the player. Numbers are
checked against libc's strtod through python3 ctypes."""
import ctypes
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import test_dates_e2e as dates
import test_runner_e2e as e2e
from test_buffer_async_e2e import Game as AsyncGame, Var

PROJECT = "dialogs"
# The dialogs take the window caption: the game's display name here.
CAPTION = PROJECT
KEYS = ("id", "status", "result", "value", "username", "password")

# Started by its interpreter's own path: a version manager's shim on PATH
# can take seconds to start on a loaded machine.
STUB = "#!" + sys.executable + r'''
import fcntl, json, os, sys, time
d = os.environ["STUB_DIR"]
with open(os.path.join(d, "pids"), "a") as f:
    f.write("%d\n" % os.getpid())
with open(os.path.join(d, "lock"), "a") as lock:
    fcntl.flock(lock, fcntl.LOCK_EX)
    with open(os.path.join(d, "answers")) as f:
        answers = f.read().splitlines()
    answer = json.loads(answers[0]) if answers else {"code": 1}
    with open(os.path.join(d, "answers"), "w") as f:
        f.write("".join(a + "\n" for a in answers[1:]))
    with open(os.path.join(d, "log"), "a") as f:
        f.write(json.dumps(sys.argv[1:]) + "\n")
    marker = os.path.join(d, "running")
    if os.path.exists(marker):
        open(os.path.join(d, "overlap"), "a").write(json.dumps(sys.argv[1:]) + "\n")
    open(marker, "w").write(str(os.getpid()))
time.sleep(answer.get("sleep", 0.05))
os.remove(os.path.join(d, "running"))
sys.stdout.write(answer.get("out", ""))
sys.stdout.flush()
sys.exit(answer.get("code", 0))
'''


def libc_strtod(text):
    libc = ctypes.CDLL(None)
    libc.strtod.restype = ctypes.c_double
    libc.strtod.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    return libc.strtod(text.encode(), None)


class Game(AsyncGame):
    """Global initialisation code, then steps (the code of step n runs in the
    nth step event); every asynchronous dialog event prints its keys. The
    game ends once `events` dialog events have come, or after `limit` steps."""

    def __init__(self, events=0, limit=3, version="2 0 0 0"):
        super().__init__()
        self.events = events
        self.limit = limit
        self.version = version

    def source(self):
        def block(lines):
            return "\n".join("    " + l for l in lines)
        step = ["push.v global.steps", "push.d 1", "add.d.v", "pop.v.v global.steps"]
        for n in sorted(self.steps):
            step += ["push.v global.steps", "push.d %d" % n, "set.d.v eq", "bf skip%d" % n]
            step += self.steps[n]
            step.append("skip%d:" % n)
        step += ["push.v global.seen", "push.d %d" % self.events, "set.d.v ge", "bt done",
                 "push.v global.steps", "push.d %d" % self.limit, "set.d.v lt", "bt wait", "done:",
                 "call.i game_end 0", "popz.v", "wait:", "exit.i"]
        event = ["push.v global.seen", "push.d 1", "add.d.v", "pop.v.v global.seen"]
        for key in KEYS:
            event += ['push.s "@event.%s"' % key, "conv.s.v", "call.i show_debug_message 1", "popz.v",
                      'push.s "%s"' % key, "conv.s.v", "push.v builtin.async_load", "call.i ds_map_find_value 2",
                      "call.i show_debug_message 1", "popz.v"]
        init = ["push.d 0", "conv.d.v", "pop.v.v global.steps", "push.d 0", "conv.d.v",
                "pop.v.v global.seen"] + self.init
        return ('[header]\nbytecode 16\nversion %s\nname "%s"\nproject "%s"\ndisplay_name "%s"\nrooms rm\n\n'
                "[globalinit]\ncode {\n%s\n}\n\n[object o]\nevent other 63 {\n%s\n}\nevent step 0 {\n%s\n}\n\n"
                "[room rm]\ninstance 0 0 o\n" % (self.version, PROJECT, PROJECT, PROJECT, block(init), block(event), block(step)))


def events_of(v):
    """Each dialog event as a dict of its printed keys, in arrival order."""
    count = len(v.get("event.id", []))
    return [{k: v["event." + k][i] for k in KEYS} for i in range(count)]


def number(text):
    return float(text)


class DialogCase(e2e.RunnerCase):
    def setUp(self):
        super().setUp()
        self.stub_dir = os.path.join(self.dir, "stub")
        os.makedirs(os.path.join(self.stub_dir, "bin"))
        zenity = os.path.join(self.stub_dir, "bin", "zenity")
        with open(zenity, "w") as out:
            out.write(STUB)
        os.chmod(zenity, 0o755)
        self.answer()

    def answer(self, *answers):
        with open(os.path.join(self.stub_dir, "answers"), "w") as out:
            out.write("".join(json.dumps(a) + "\n" for a in answers))

    def stub_calls(self):
        path = os.path.join(self.stub_dir, "log")
        return [json.loads(l) for l in e2e.read(path).splitlines()] if os.path.exists(path) else []

    def runner_env(self):
        env = super().runner_env()
        # The stub needs no X server; a display name lets dialogs be asked
        # (and SDL then reaches the session bus, whose buffer lives on).
        env.update({"PATH": os.path.join(self.stub_dir, "bin") + os.pathsep + env.get("PATH", ""),
                    "STUB_DIR": self.stub_dir, "DISPLAY": ":stub",
                    "LSAN_OPTIONS": "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                   "lsan_x11.supp")})
        return env

    def build(self, game, name="game"):
        src = os.path.join(self.dir, name + ".gsrc")
        with open(src, "w") as out:
            out.write(game.source())
        path = os.path.join(self.game_dir, name + ".win")
        built = subprocess.run([e2e.GAMEPACK, "build", src, "-o", path], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        return path

    def play(self, game, *extra):
        path = self.build(game)
        log = os.path.join(self.dir, "g.log")
        if os.path.exists(log):
            os.remove(log)
        code, out, err = self.run_runner("-game", path, "-debugoutput", log, *extra)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        return dates.values_of(text), text, err


class StubAsyncDialogs(DialogCase):
    def test_async_dialogs_reach_the_stub_one_at_a_time_in_request_order(self):
        self.answer({"out": "hello\n", "sleep": 0.2}, {"code": 0}, {"out": "ab\x1fpw\n"}, {"code": 0},
                    {"out": "12.5abc\n"})
        g = Game(events=5, limit=600)
        g.at_step(1)
        g.show("input", "get_string_async", "Name?", "dflt")
        g.show("question", "show_question_async", "<b>&x")
        g.show("login", "get_login_async", "user0", "secret0")
        g.show("message", "show_message_async", "done")
        g.show("number", "get_integer_async", "How many?", 12.5)
        v, log, _ = self.play(g)
        ids = [v[k][0] for k in ("input", "question", "login", "message", "number")]
        self.assertEqual(len(set(ids)), 5, ids)
        events = events_of(v)
        self.assertEqual([e["id"] for e in events], ids, log)
        self.assertFalse(os.path.exists(os.path.join(self.stub_dir, "overlap")), "two dialogs on screen at once")
        calls = self.stub_calls()
        self.assertEqual([c[0] for c in calls], ["--entry", "--question", "--forms", "--info", "--entry"])
        self.assertEqual(calls[0], ["--entry", "--title=" + CAPTION, "--text=Name?", "--entry-text=dflt"])
        self.assertIn("--text=&lt;b&gt;&amp;x", calls[1])
        self.assertIn("--ok-label=Yes", calls[1])
        self.assertIn("--cancel-label=No", calls[1])
        self.assertIn("--add-password=Password", calls[2])
        # zenity cannot fill form fields: the defaults never reach it.
        self.assertFalse(any("user0" in a or "secret0" in a for a in calls[2]), calls[2])
        self.assertIn("--entry-text=12.50", calls[4])
        self.assertEqual((events[0]["status"], events[0]["result"]), ("1", "hello"))
        self.assertEqual((events[1]["status"], events[1]["result"], events[1]["value"]), ("1", "1", "1"))
        self.assertEqual((events[2]["status"], events[2]["username"], events[2]["password"]), ("3", "ab", "pw"))
        self.assertEqual(events[3]["status"], "1")
        self.assertEqual(events[4]["result"], "12.5abc")
        self.assertEqual(number(events[4]["value"]), libc_strtod("12.5abc"))

    def test_cancelled_and_empty_answers(self):
        self.answer({"code": 1}, {"code": 1}, {"out": "\x1fpw\n"}, {"code": 1}, {"code": 1})
        g = Game(events=5, limit=600)
        g.at_step(1)
        g.do("get_integer_async", "n", 3)
        g.do("show_question_async", "q")
        g.do("get_login_async", "", "")
        g.do("get_login_async", "", "")
        g.do("show_message_async", "closed")
        v, log, _ = self.play(g)
        events = events_of(v)
        self.assertEqual(len(events), 5, log)
        self.assertEqual((events[0]["status"], events[0]["result"], number(events[0]["value"])), ("0", "", 0.0))
        self.assertEqual((events[1]["status"], events[1]["result"], number(events[1]["value"])), ("0", "", 0.0))
        self.assertEqual((events[2]["status"], events[2]["username"], events[2]["password"]), ("0", "", "pw"))
        self.assertEqual((events[3]["status"], events[3]["username"], events[3]["password"]), ("0", "", ""))
        # A message has only OK: however it was closed, the status is 1.
        self.assertEqual(events[4]["status"], "1")


class StubModalDialogs(DialogCase):
    def test_modal_input_and_long_answers(self):
        long_answer = "\u00e9" * 5000
        self.answer({"out": "typed\n"}, {"out": "12.5abc\n"}, {"code": 1}, {"code": 1},
                    {"out": long_answer + "\n"}, {"out": "x" + long_answer + "\x1f" + long_answer + "\n"})
        g = Game(events=1, limit=600, version="1 0 0 0")
        g.at_step(1)
        g.do("keyboard_key_press", 65)
        g.at_step(2)
        g.show("held before", "keyboard_check", 65)
        g.show("string", "get_string", "Who?", "me#you")
        g.show("held after", "keyboard_check", 65)
        g.show("integer", "get_integer", "How many?", 12.5)
        g.show("cancelled string", "get_string", "Who?", "x")
        g.show("cancelled integer", "get_integer", "How many?", 4)
        g.set("long", "get_string", "Long?", "")
        g.show("long bytes", "string_byte_length", Var("global.long"))
        g.load("long")
        dates.Game.show(g, "long")
        g.do("get_login_async", "", "")
        v, log, _ = self.play(g)
        self.assertEqual(v["held before"], ["1"], log)
        self.assertEqual(v["held after"], ["0"], log)
        self.assertEqual(v["string"], ["typed"])
        self.assertEqual(number(v["integer"][0]), libc_strtod("12.5abc"))
        self.assertEqual(v["cancelled string"], [""])
        self.assertNotEqual(v["cancelled integer"], ["4"])  # the result's default, not the dialog's
        calls = self.stub_calls()
        # "#" is a line break in old-format games; the default is shown so.
        self.assertEqual(calls[0][3], "--entry-text=me\nyou")
        self.assertEqual(calls[1][3], "--entry-text=12.50")
        cut = v["long"][0]
        self.assertLessEqual(int(number(v["long bytes"][0])), 8193)
        self.assertEqual(len(cut.encode()), int(number(v["long bytes"][0])))
        self.assertTrue(long_answer.startswith(cut) and len(cut) >= 4000, len(cut))
        login = events_of(v)[0]
        composed = (login["username"] + "#" + login["password"]).encode()
        self.assertLessEqual(len(composed), 8193)
        self.assertTrue(("x" + long_answer).startswith(login["username"]) and login["username"])
        self.assertTrue(long_answer.startswith(login["password"]))
        self.assertEqual(login["status"], str(len(login["username"].encode()) + 1))


class StubFileDialogs(DialogCase):
    def test_file_dialogs_open_and_save_outside_the_sandbox(self):
        # Beside the runner's folder, not below it: a path below the current
        # folder is read in the game folder whatever the allow lists say.
        holder = tempfile.TemporaryDirectory()
        self.addCleanup(holder.cleanup)
        outside = holder.name
        chosen = os.path.join(outside, "chosen.txt")
        with open(chosen, "w") as out:
            out.write("from outside\n")
        saved = os.path.join(outside, "saved.txt")
        self.answer({"out": chosen + "\n"}, {"out": saved + "\n"}, {"code": 1})
        g = Game()
        g.set("open", "get_open_filename", "Images|*.png;*.jpg|All|*", "a.png")
        g.load("open")
        dates.Game.show(g, "open")
        g.set("f", "file_text_open_read", Var("global.open"))
        g.do("show_debug_message", "")  # the file layer's note on the save area ends no line
        g.show("read", "file_text_read_string", Var("global.f"))
        g.do("file_text_close", Var("global.f"))
        g.set("save", "get_save_filename_ext", "Text|*.txt", "s.txt", outside, "Keep it")
        g.set("f", "file_text_open_write", Var("global.save"))
        g.do("file_text_write_string", Var("global.f"), "written")
        g.do("file_text_close", Var("global.f"))
        g.show("cancelled", "get_open_filename", "", "")
        v, log, _ = self.play(g)
        self.assertEqual(v["open"], [chosen], log)
        self.assertEqual(v["read"], ["from outside"], log)
        self.assertEqual(e2e.read(saved), "written")
        self.assertEqual(v["cancelled"], [""])
        calls = self.stub_calls()
        self.assertEqual(calls[0], ["--file-selection", "--filename=a.png", "--file-filter=Images | *.png *.jpg",
                                    "--file-filter=All | *"])
        self.assertEqual(calls[1], ["--file-selection", "--save", "--confirm-overwrite", "--title=Keep it",
                                    "--filename=" + outside + "/s.txt", "--file-filter=Text | *.txt"])

    def test_startup_asks_for_the_game_file(self):
        g = Game()
        g.show("started", "string_length", "abc")
        path = self.build(g)
        self.answer({"out": path + "\n"})
        log = os.path.join(self.dir, "g.log")
        code, _, err = self.run_runner("-debugoutput", log)
        text = e2e.read(log)
        self.assertEqual(code, 0, text + err)
        self.assertEqual(dates.values_of(text)["started"], ["3"], text)
        self.assertEqual(self.stub_calls()[0][:2], ["--file-selection", "--file-filter=All Files | *.*"])

    def test_game_change_ends_the_waiting_dialog(self):
        self.answer({"out": "never\n", "sleep": 60})
        # Three seconds, long enough for the stub to have started and noted
        # its pid: the one event it would send never comes, so the game runs
        # to its step limit (with no event awaited it would end at once).
        first = Game(events=1, limit=90)
        first.at_step(1)
        first.do("get_string_async", "waits", "")
        first_path = self.build(first, "first")
        second = Game()
        second.show("second", "string_length", "ab")
        second_path = self.build(second, "second")
        log = os.path.join(self.dir, "g.log")
        started = time.monotonic()
        code, _, err = self.run_runner("-game", first_path, "-exit", second_path, "-debugoutput", log)
        text = e2e.read(log)
        self.assertEqual(code, 0, text + err)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(dates.values_of(text)["second"], ["2"], text)
        self.assertNotIn("@event.id", text)
        pids = [int(p) for p in e2e.read(os.path.join(self.stub_dir, "pids")).split()]
        self.assertEqual(len(pids), 1)
        with self.assertRaises(ProcessLookupError):
            os.kill(pids[0], 0)


class HeadlessDialogs(DialogCase):
    def test_every_dialog_answers_as_cancelled_without_showing(self):
        g = Game(events=4, limit=600)
        g.show("string", "get_string", "p", "d")
        g.show("integer", "get_integer", "p", 5)
        g.show("question", "show_question", "q")
        g.show("open", "get_open_filename", "All|*", "")
        g.show("save", "get_save_filename", "All|*", "x")
        g.show("open ext", "get_open_filename_ext", "All|*", "", "/tmp", "t")
        g.show("save ext", "get_save_filename_ext", "All|*", "", "/tmp", "t")
        g.at_step(1)
        g.show("async input", "get_string_async", "p", "d")
        g.show("async question", "show_question_async", "q")
        g.show("async message", "show_message_async", "m")
        g.show("async login", "get_login_async", "u", "p")
        v, log, _ = self.play(g, "-headless")
        self.assertEqual(self.stub_calls(), [])
        for label in ("string", "open", "save", "open ext", "save ext"):
            self.assertEqual(v[label], [""], label)
        self.assertEqual(v["question"], ["0"])
        self.assertNotEqual(v["integer"], ["5"])
        events = events_of(v)
        self.assertEqual([e["id"] for e in events],
                         [v[k][0] for k in ("async input", "async question", "async message", "async login")])
        self.assertEqual([e["status"] for e in events], ["0", "0", "1", "0"], log)
        self.assertEqual((events[0]["result"], events[3]["username"], events[3]["password"]), ("", "", ""))
        self.assertEqual(len(re.findall(r"dialog was not shown \(headless\)", log)), 11, log)

    def test_stub_rows_log_their_lines(self):
        rows = [
            ("show_message_ext", ("m", "a", "b", "c"), "show_message_ext(str,but1,but2,but3) not impleneted", "1"),
            ("message_background", (0,), "message_background(back) not impleneted", None),
            ("message_button", (0,), "message_button(spr) not impleneted", None),
            ("message_alpha", (0,), "message_alpha(alpha) not impleneted", None),
            ("message_text_font", ("a", 1, 2, 3), "message_text_font(name,size,color,style) not impleneted", None),
            ("message_button_font", ("a", 1, 2, 3), "message_button_font(name,size,color,style) not impleneted",
             None),
            ("message_input_font", ("a", 1, 2, 3), "message_input_font(name,size,color,style) not impleneted", None),
            ("message_mouse_color", (0,), "message_mouse_color(col) not impleneted", None),
            ("message_input_color", (0,), "message_input_color(col) not impleneted", None),
            ("message_position", (0, 0), "message_position(x,y) not impleneted", None),
            ("message_size", (0, 0), "message_size(w,h)not impleneted", None),
            ("message_caption", (1, "c"), "message_caption(show,str) not impleneted", None),
            ("show_menu", ("a|b", 0), "show_menu(str,default) not implemented.", "0"),
            ("show_menu_pos", (0, 0, "a|b", 0), "show_menu_pos(X,Y,str,default) not implemented.", "0"),
            ("get_color", (0,), "get_color(def) is not implemented", "0"),
            ("get_directory", ("d",), "get_directory(dname) not implemented.", ""),
            ("get_directory_alt", ("c", "r"), "get_directory_alt(capt,root) not implemented.", ""),
            ("show_info", (), "show_info(str) not supported", None),
            ("load_info", ("f",), "load_info(str) not supported", "0"),
        ]
        g = Game()
        for name, args, _, _ in rows:
            g.show(name, name, *args)
        v, log, _ = self.play(g)
        self.assertEqual(self.stub_calls(), [])
        for name, _, line, value in rows:
            with self.subTest(name):
                self.assertIn(line + "\n", log)
                if value is not None:
                    self.assertEqual(v[name], [value])


class XDialogCase(e2e.XvfbCase):
    """The runner on an X server of its own, the test playing the player."""

    def build(self, game):
        return DialogCase.build(self, game)

    def windows(self, name):
        """Top-level windows with that name (xdotool's search misses the SDL
        message box, which has no class)."""
        tree = self.x("xwininfo", "-root", "-children").stdout
        return re.findall(r'^\s+(0x[0-9a-f]+) "%s":' % re.escape(name), tree, re.M)

    def logged(self, label):
        """Whether the runner's log holds the value printed after `label`."""
        path = os.path.join(self.dir, "g.log")
        return os.path.exists(path) and re.search(r"^@%s\n.*\n" % re.escape(label), e2e.read(path), re.M)

    def play_answering(self, game, answer):
        """Runs the game on this server while `answer(window ids)` plays the
        player once a window named with the caption appears besides the
        game's own."""
        path = self.build(game)
        log = os.path.join(self.dir, "g.log")
        # A session of its own: a message box the runner shows forks a child
        # that holds the output pipes, so a stuck runner is ended with its
        # whole group, or reading its output would wait for that child.
        proc = subprocess.Popen([e2e.RUNNER, "-game", path, "-debugoutput", log], cwd=self.dir,
                                env=self.x_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        self.proc = proc
        try:
            answer()
            out, err = proc.communicate(timeout=60)
        finally:
            running = proc.poll() is None
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # the group ended with the runner
            if running:
                proc.communicate()
        err = err.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(proc.returncode, 0, text + err)
        return dates.values_of(text), text, err

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = predicate()
            if found:
                return found
            if self.proc.poll() is not None:
                self.fail("the runner ended before %s: %s" % (what, self.proc.stderr.read().decode(errors="replace")))
            time.sleep(0.1)
        self.fail("timed out waiting for " + what)


class ZenityDialogs(XDialogCase):
    def test_real_zenity_shows_markup_literally_and_returns_typed_text(self):
        import shutil
        if shutil.which("zenity") is None:
            self.fail("zenity is missing: install the Debian package zenity (scripts/install-deps)")
        if shutil.which("xmodmap") is None:
            self.fail("xmodmap is missing: install the Debian package x11-xserver-utils (scripts/install-deps)")
        # "é" gets a key of its own before the dialog starts: without one
        # xdotool remaps a spare key for each such character and restores it
        # at once, and a client reading the map late then gets no character.
        mapped = self.x("xmodmap", "-e", "keycode 248 = eacute Eacute")
        self.assertEqual(mapped.returncode, 0, mapped.stderr)
        g = Game()
        g.show("typed", "get_string", "<b>&x", "")

        def answer():
            def entry():
                return [w for w in self.windows(CAPTION)
                        if "zenity" in self.x("xprop", "-id", w, "WM_CLASS").stdout.lower()]
            window = self.wait_for(entry, "the zenity entry")[0]
            # No window manager: the entry gets the focus by hand, and the
            # keys go through XTEST (GTK ignores sent key events).
            time.sleep(0.5)
            self.x("xdotool", "windowfocus", window)
            time.sleep(0.3)
            # At xdotool's default 12 ms a key, a loaded machine loses the
            # "é" now and then (about one run in six); at 80 ms none was
            # lost in 32 runs under the same load.
            self.x("xdotool", "type", "--delay", "80", "h\u00e9llo")
            self.x("xdotool", "key", "Return")
        v, log, err = self.play_answering(g, answer)
        self.assertEqual(v["typed"], ["h\u00e9llo"], log + err)
        self.assertNotIn("markup", err)


class QuestionBox(XDialogCase):
    def test_question_box_yes_on_return_no_on_escape(self):
        g = Game()
        g.show("first", "show_question", "Again?")
        g.show("second", "show_question", "Again?")

        def box():
            return [w for w in self.windows(CAPTION)
                    if "_NET_WM_WINDOW_TYPE_DIALOG" in self.x("xprop", "-id", w).stdout]

        def answer():
            for key, label in (("Return", "first"), ("Escape", "second")):
                self.x("xdotool", "key", "--window", self.wait_for(box, "the question box")[0], key)
                self.wait_for(lambda: self.logged(label), "the answer to " + label)
        v, log, _ = self.play_answering(g, answer)
        self.assertEqual((v["first"], v["second"]), (["1"], ["0"]), log)
