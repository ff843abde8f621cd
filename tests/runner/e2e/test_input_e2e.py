"""End-to-end input tests: tests/games/input_probe.gsrc prints, frame by
frame, what it reads of the keyboard and mouse and every input event that
reaches it. A playback file written here with struct drives it, and a run
under Xvfb driven by xdotool records one, which is read back here.

The expected lines come from a model of the frame record and of the frame's
keyboard and mouse events written below from the record layout, not from the
runner's code.
"""
import os
import re
import struct
import subprocess
import sys
import time
import unittest

import test_runner_e2e as base

# One frame record: lastchar, keyboard_string (1025 UTF-16 units), lastkey,
# key, key down, released, pressed, mouse_lastbutton[10], mouse_button[10],
# mouse down, released, pressed (device-major, 3 buttons), wheel up[10],
# wheel down[10], cursor x, y, mouse x, y.
RECORD = struct.Struct("<H1025Hii256s256s256s10i10i30s30s30s10s10siiii")
assert RECORD.size == 3034



class State:
    """The current input state the game reads in one frame."""

    def __init__(self):
        self.lastchar = 0
        self.text = ""
        self.lastkey = self.key = 0
        self.down, self.released, self.pressed = [0] * 256, [0] * 256, [0] * 256
        self.lastbutton, self.button = [0] * 10, [0] * 10
        self.mdown, self.mreleased, self.mpressed = [0] * 30, [0] * 30, [0] * 30
        self.wheelup, self.wheeldown = [0] * 10, [0] * 10
        self.cursor = (0, 0)
        self.mouse = (0, 0)

    def pack(self):
        units = list(self.text.encode("utf-16-le"))
        units = [units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)]
        units += [0] * (1025 - len(units))
        return RECORD.pack(self.lastchar, *units, self.lastkey, self.key, bytes(self.down),
                           bytes(self.released), bytes(self.pressed), *self.lastbutton, *self.button,
                           bytes(self.mdown), bytes(self.mreleased), bytes(self.mpressed),
                           bytes(self.wheelup), bytes(self.wheeldown), *self.cursor, *self.mouse)

    @staticmethod
    def unpack(data):
        v = RECORD.unpack(data)
        s = State()
        s.lastchar = v[0]
        units = v[1:1026]
        end = units.index(0) if 0 in units else len(units)
        s.text = struct.pack("<%dH" % end, *units[:end]).decode("utf-16-le")
        s.lastkey, s.key = v[1026], v[1027]
        s.down, s.released, s.pressed = (list(b) for b in v[1028:1031])
        s.lastbutton, s.button = list(v[1031:1041]), list(v[1041:1051])
        s.mdown, s.mreleased, s.mpressed = (list(b) for b in v[1051:1054])
        s.wheelup, s.wheeldown = list(v[1054]), list(v[1055])
        s.cursor, s.mouse = (v[1056], v[1057]), (v[1058], v[1059])
        return s

    def after_end_of_file(self):
        """The next frame when the file has ended: the update clears the
        edges (pressed, released, wheel) and reads nothing."""
        s = State.unpack(self.pack())
        s.pressed, s.released = [0] * 256, [0] * 256
        s.mpressed, s.mreleased = [0] * 30, [0] * 30
        s.wheelup, s.wheeldown = [0] * 10, [0] * 10
        return s


def read_records(data):
    assert len(data) % RECORD.size == 0, len(data)
    return [State.unpack(data[i:i + RECORD.size]) for i in range(0, len(data), RECORD.size)]


def state_line(frame, s):
    """The probe's S line for state s."""
    b = lambda v: "1" if v else "0"
    mx, my = s.mouse
    fields = [frame, b(s.down[65]), b(s.pressed[65]), b(s.released[65]),
              b(s.down[81]), b(s.pressed[81]), b(s.released[81]),
              b(any(s.down)), b(not any(s.down)), b(any(s.pressed)), b(any(s.released)),
              s.key, s.lastkey,
              b(s.mdown[0]), b(s.mpressed[0]), b(s.mreleased[0]), b(s.mdown[1]),
              b(any(s.mpressed[0:3])), b(not any(s.mdown[0:3])),
              s.button[0], s.lastbutton[0], b(s.wheelup[0]), b(s.wheeldown[0]), mx, my]
    char = chr(s.lastchar) if s.lastchar else ""
    return "S " + " ".join(str(f) for f in fields) + " [%s] [%s]" % (char, s.text)


class Model:
    """The frame's keyboard and mouse events as the probe prints them: the
    keyboard phase (keys 8..255, then any/none), then the mouse phase of an
    old-format game (held buttons, presses, releases, enter and leave, the
    wheel). The box is the bounding box the game printed for its box
    instance (inclusive edges); it remembers whether the mouse was over it."""

    def __init__(self, log):
        found = re.search(r"^BB (-?\d+) (-?\d+) (-?\d+) (-?\d+)$", log, re.M)
        assert found, "the box printed no bounding box"
        self.box = tuple(int(v) for v in found.groups())
        self.box_state = 2  # a new instance: "not over"

    def frame(self, number, s):
        out = [state_line(number, s)]
        any_down = any_pressed = any_released = False
        for key in range(8, 256):
            if s.down[key] or s.pressed[key]:
                any_down = True
                if key in (65, 81):
                    out.append("K %d" % key)
            if s.pressed[key]:
                any_pressed = True
                if key in (65, 81):
                    out.append("P %d" % key)
            if s.released[key]:
                any_released = True
                if key in (65, 81):
                    out.append("R %d" % key)
        out += ["K any" if any_down else "K none", "P any" if any_pressed else "P none",
                "R any" if any_released else "R none"]
        mx, my = s.mouse
        box = self.box
        over = box[0] <= mx <= box[2] and box[1] <= my <= box[3]
        names = {1: "left", 2: "right"}
        held = [b for b in (1, 2, 3) if s.mdown[b - 1] or s.mpressed[b - 1]]
        for b in held:
            if over and b in names:
                out.append("B %s button" % names[b])
            if b in names:
                out.append("M global %s button" % names[b])
        if not held and over:
            out.append("B no button")
        for b in (1, 2, 3):
            if s.mpressed[b - 1]:
                if over and b in names:
                    out.append("B %s press" % names[b])
                out.append("M global press")
                if b in names:
                    out.append("M global %s press" % names[b])
        for b in (1, 2, 3):
            if s.mreleased[b - 1]:
                if over and b in names:
                    out.append("B %s release" % names[b])
                out.append("M global release")
                if b == 1:
                    out.append("M global left release")
        now = 1 if over else 2
        self.box_state = ((now ^ (self.box_state & 3)) << 2) | now
        if self.box_state & 5 == 5:
            out.append("B enter")
        if self.box_state & 10 == 10:
            out.append("B leave")
        if s.wheelup[0]:
            out.append("M wheel up")
        if s.wheeldown[0]:
            out.append("M wheel down")
        return out


PRINTED = re.compile(r"^(S \d|[KPRMB] )")


def printed_lines(log):
    return [line for line in log.splitlines() if PRINTED.match(line)]


def frames_of(lines):
    """The printed lines cut into frames, each starting at its S line."""
    frames = []
    for line in lines:
        if line.startswith("S "):
            frames.append([])
        if frames:
            frames[-1].append(line)
    return frames


class Input(base.RunnerCase):
    """Keyboard and mouse input reaching a game, frame by frame."""

    def build(self):
        out = os.path.join(self.game_dir, "input_probe.win")
        subprocess.run([base.GAMEPACK, "build", os.path.join(base.GAMES, "input_probe.gsrc"), "-o", out],
                       check=True, capture_output=True)
        return out

    def assertFrames(self, got, want):
        self.assertEqual(len(got), len(want), "frames printed: %d, expected %d" % (len(got), len(want)))
        for number, (g, w) in enumerate(zip(got, want), 1):
            self.assertEqual(g, w, "frame %d" % number)

    def playback_frames(self):
        """Twelve frames of keys, typing, buttons, the wheel and the mouse
        moving over the box and off it."""
        frames = []

        def frame(**kw):
            s = State.unpack(frames[-1].pack()) if frames else State()
            s.pressed, s.released = [0] * 256, [0] * 256
            s.mpressed, s.mreleased = [0] * 30, [0] * 30
            s.wheelup, s.wheeldown = [0] * 10, [0] * 10
            for name, value in kw.items():
                if name in ("down", "pressed", "released", "mdown", "mpressed", "mreleased"):
                    for index, flag in value.items():
                        getattr(s, name)[index] = flag
                elif name in ("button", "lastbutton", "wheelup", "wheeldown"):
                    getattr(s, name)[0] = value
                else:
                    setattr(s, name, value)
            frames.append(s)

        # The mouse visits the box instance at 40,40 and the room's corner,
        # which is all an instance's box covers before it is ever computed.
        frame(mouse=(0, 0), cursor=(105, 205))
        # A goes down (typed "a") with the mouse over the box; held; let go.
        frame(down={65: 1}, pressed={65: 1}, key=65, lastkey=65, lastchar=ord("a"), text="a", mouse=(45, 45))
        frame()
        frame(down={65: 0}, released={65: 1}, key=0, mdown={0: 1}, mpressed={0: 1}, button=1, lastbutton=1)
        frame()
        # The left button goes up off the box with the wheel turned up; the
        # right button and B go down with the wheel turned down.
        frame(mdown={0: 0}, mreleased={0: 1}, button=0, wheelup=1, mouse=(100, 100))
        frame(mdown={1: 1}, mpressed={1: 1}, button=2, lastbutton=2, wheeldown=1, down={66: 1}, pressed={66: 1},
              key=66, lastkey=66, lastchar=ord("b"), text="ab")
        # A click shorter than a frame over the box again; B let go.
        frame(mdown={1: 0}, mreleased={1: 1, 0: 1}, mpressed={0: 1}, button=0, lastbutton=1, mouse=(50, 42),
              down={66: 0}, released={66: 1}, key=0)
        # A tapped inside one frame; text beyond ASCII.
        frame(pressed={65: 1}, released={65: 1}, lastkey=65, lastchar=ord("\u20ac"), text="ab\u00e9\u20ac")
        # Q (the virtual key's code) from the file, and A held from before.
        frame(down={81: 1, 65: 1}, pressed={81: 1}, key=81, lastkey=81)
        frame(down={81: 0, 27: 1}, released={81: 1}, pressed={27: 1}, key=27, lastkey=27)
        frame()
        return frames

    def test_playback_drives_the_game_frame_by_frame(self):
        frames = self.playback_frames()
        path = os.path.join(self.dir, "input.rec")
        with open(path, "wb") as out:
            out.write(b"".join(s.pack() for s in frames))
        game = self.build()
        log = os.path.join(self.dir, "g.log")
        code, _, err = self.run_runner("-game", game, "-playback", path, "-debugoutput", log)
        text = base.read(log)
        self.assertEqual(code, 0, text + err)
        # Two frames past the end of the file keep what was last read (A and
        # Escape held, no edges); Escape held for a fourth frame ends the game.
        states = frames + [frames[-1].after_end_of_file()]
        states.append(states[-1].after_end_of_file())
        model = Model(text)
        want = [model.frame(n, s) for n, s in enumerate(states, 1)]
        self.assertFrames(frames_of(printed_lines(text)), want)
        # The model is not empty-handed: the events the file asks for are there.
        flat = sum(want, [])
        for line in ("P 65", "R 65", "K 81", "B enter", "B leave", "M wheel up", "M wheel down",
                     "M global left release", "M global right press", "M global left button"):
            self.assertIn(line, flat)


class InputRecording(base.XvfbCase):
    """-record under a real X server, driven by xdotool: the file holds one
    record per frame, each the state the game read in that frame, and the
    injected keys, text, clicks, wheel and virtual-key hold are in it."""

    build = Input.build
    assertFrames = Input.assertFrames

    def test_record_writes_what_the_game_read(self):
        game = self.build()
        rec = os.path.join(self.dir, "input.rec")
        log = os.path.join(self.dir, "g.log")
        env = self.x_env()
        runner = subprocess.Popen([base.RUNNER, "-game", game, "-record", rec, "-debugoutput", log],
                                  cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def frames_printed():
            return len(frames_of(printed_lines(base.read(log)))) if os.path.exists(log) else 0

        def wait_frames(count):
            # Generous: a sanitizer build on a loaded machine can stall for
            # seconds between frames; a runner that exited fails at once.
            start = frames_printed()
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if frames_printed() >= start + count:
                    return
                if runner.poll() is not None:
                    self.fail("the runner exited early: " + runner.stderr.read().decode(errors="replace"))
                time.sleep(0.02)
            self.fail("the game stopped printing frames")

        try:
            found = self.x("xdotool", "search", "--sync", "--name", "Input Probe")
            self.assertEqual(found.returncode, 0, found.stderr)
            window = found.stdout.split()[0]
            wait_frames(3)
            # Hold the left button on the virtual key (GUI 10,10 40x30) for
            # a few frames, then let go.
            self.x("xdotool", "mousemove", "--window", window, "20", "20")
            wait_frames(2)
            self.x("xdotool", "mousedown", "1")
            wait_frames(4)
            self.x("xdotool", "mouseup", "1")
            wait_frames(2)
            # Over the box, a wheel turn up and typed text.
            self.x("xdotool", "mousemove", "--window", window, "45", "45")
            wait_frames(2)
            self.x("xdotool", "click", "4")
            wait_frames(2)
            self.x("xdotool", "type", "--window", window, "--delay", "60", "hi")
            wait_frames(3)
            closed = self.x(sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                         "x_close.py"), window)
            self.assertEqual(closed.returncode, 0, closed.stderr)
            _, err = runner.communicate(timeout=60)
        finally:
            if runner.poll() is None:
                runner.kill()
                runner.wait()
        err = err.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        self.assertEqual(runner.returncode, 0, err)

        with open(rec, "rb") as data:
            records = read_records(data.read())
        text = base.read(log)
        model = Model(text)
        want = [model.frame(n, s) for n, s in enumerate(records, 1)]
        self.assertFrames(frames_of(printed_lines(text)), want)

        def frames_where(test):
            return [n for n, s in enumerate(records, 1) if test(s)]

        # The virtual key: pressed in one frame, held from the next, released
        # once; the real button beside it.
        q_pressed = frames_where(lambda s: s.pressed[81])
        q_released = frames_where(lambda s: s.released[81])
        self.assertEqual(len(q_pressed), 1, q_pressed)
        self.assertEqual(len(q_released), 1, q_released)
        self.assertTrue(records[q_pressed[0]].down[81], "Q held in the frame after its press")
        self.assertEqual(len(frames_where(lambda s: s.mpressed[0])), 1)
        self.assertEqual(records[q_pressed[0] - 1].mouse, (20, 20))
        self.assertEqual(len(frames_where(lambda s: s.wheelup[0])), 1)
        for key in (ord("H"), ord("I")):
            self.assertEqual(len(frames_where(lambda s: s.pressed[key])), 1, chr(key))
        self.assertEqual(records[-1].text, "hi")
        self.assertEqual(records[-1].lastchar, ord("i"))
        self.assertEqual(records[-1].mouse, (45, 45))


if __name__ == "__main__":
    unittest.main()
