"""End-to-end gesture tests: tests/games/gestures.gsrc prints every gesture
event that reaches its box and its controller with event_data's keys, and
a playback file written here with struct drives device 0 (the mouse) through
taps, a double tap and a flicked drag.

The expected lines are recomputed here from the positions fed, the room's
view (none: the room matches the window) and the GUI size (half the window).
"""
import os
import re
import subprocess
import unittest

import test_input_e2e as inp
import test_runner_e2e as base

# The room as played, and a variant that sees the room through a view
# showing 100x75 pixels at 100,50 in the whole window, with the box moved
# under the same window positions.
VIEWED_ROOM = """[room rm_g]
size 400 300
speed 30
layer_format 2
views_enabled
view 1 100 50 100 75 0 0 200 150 0 0 -1 -1 -1
layer 1 "Instances" instances 0
instance 0 0 obj_ctl layer "Instances"
instance 120 70 obj_box layer "Instances"
"""
KEYS = ["gesture", "touch", "rawposX", "rawposY", "posX", "posY", "guiposX", "guiposY", "rawdiffX", "rawdiffY",
        "diffX", "diffY", "guidiffX", "guidiffY", "rawstartposX", "rawstartposY", "guistartposX", "guistartposY",
        "viewstartposX", "viewstartposY", "tapcount", "isflick"]
INSTANCE_EVENTS = {"tap", "double_tap", "drag_start", "dragging", "drag_end", "flick"}
GLOBAL_EVENTS = {"tap", "drag_start", "dragging", "drag_end", "flick", "double_tap"}


def number(value):
    """As string() writes it: whole numbers bare, others with two decimals."""
    return "undefined" if value is None else ("%d" % value if value == int(value) else "%.2f" % value)


def gui(p):
    return (p[0] / 2, p[1] / 2)


def values(room, p, q, s, tapcount=None, isflick=None):
    """The keys of a single-finger event at p against q, started at s, with
    the gesture id left out (it is compared by shape)."""
    out = {"touch": 0}
    for prefix, form in (("raw", lambda v: v), ("", room), ("gui", gui)):
        fp, fq = form(p), form(q)
        out[prefix + "posX"], out[prefix + "posY"] = fp
        out[prefix + "diffX"], out[prefix + "diffY"] = fp[0] - fq[0], fp[1] - fq[1]
    for prefix, form in (("raw", lambda v: v), ("gui", gui), ("view", room)):
        out[prefix + "startposX"], out[prefix + "startposY"] = form(s)
    out["tapcount"], out["isflick"] = tapcount, isflick
    return out


class Gestures(base.RunnerCase):
    """Mouse clicks and drags turned into gesture events of a layer-format game."""

    def playback(self):
        frames = []
        held = [False]

        def frame(mouse=None, down=None):
            s = inp.State.unpack(frames[-1].pack()) if frames else inp.State()
            s.mpressed, s.mreleased = [0] * 30, [0] * 30
            if mouse is not None:
                s.mouse = mouse
            if down is not None and down != held[0]:
                s.mdown[0] = 1 if down else 0
                (s.mpressed if down else s.mreleased)[0] = 1
                s.button[0] = 1 if down else 0
                s.lastbutton[0] = 1
                held[0] = down
            frames.append(s)

        def idle(count):
            for _ in range(count):
                frame()

        idle(2)
        frame((45, 45), True)   # a tap on the solid half of the box
        frame(down=False)
        idle(20)
        frame((55, 45), True)   # a tap inside the box's bounds, off its mask
        frame(down=False)
        idle(20)
        frame((45, 45), True)   # a double tap
        frame(down=False)
        frame((47, 45), True)
        frame(down=False)
        idle(20)
        frame((45, 45), True)   # a drag moving 26 and 24 pixels a frame, let go moving
        frame((71, 45))
        frame((95, 45))
        frame(down=False)
        return frames

    def expected(self, room, box):
        """(label, event, values) in dispatch order: the instance event when
        the box (whose mask is solid in its left 10 columns) is reached,
        then the global one."""
        events = []

        def event(name, at, v, reached=None):
            if reached is None:
                x, y = room(at)
                reached = box[0] <= x < box[0] + 10 and box[1] <= y < box[1] + 20
            if reached:
                events.append(("box", name, v))
            events.append(("global", name, v))

        def tap(at, previous, start, count):
            event("tap", at, values(room, at, previous, start, tapcount=count))

        tap((45, 45), (45, 45), (45, 45), 1)
        tap((55, 45), (55, 45), (55, 45), 1)
        tap((45, 45), (45, 45), (45, 45), 1)
        # The second release: the tap counted twice (moved from the first
        # press to the second), then the double tap at the second press.
        tap((47, 45), (45, 45), (45, 45), 2)
        event("double_tap", (47, 45), values(room, (47, 45), (47, 45), (47, 45)))
        # The drag starts where the button went down; its instances are the
        # ones under that point for the whole drag.
        event("drag_start", (45, 45), values(room, (45, 45), (45, 45), (45, 45)))
        on = "box" in [e[0] for e in events[-2:]]
        event("dragging", (95, 45), values(room, (95, 45), (71, 45), (45, 45)), on)
        event("drag_end", (95, 45), values(room, (95, 45), (71, 45), (45, 45), isflick=1), on)
        event("flick", (95, 45), values(room, (95, 45), (71, 45), (45, 45)), on)
        return events

    def play(self, source):
        frames = self.playback()
        path = os.path.join(self.dir, "gestures.rec")
        with open(path, "wb") as out:
            out.write(b"".join(s.pack() for s in frames))
        game = os.path.join(self.dir, "gestures.win")
        subprocess.run([base.GAMEPACK, "build", source, "-o", game], check=True, capture_output=True)
        log = os.path.join(self.dir, "g.log")
        code, _, err = self.run_runner("-game", game, "-playback", path, "-debugoutput", log)
        text = base.read(log)
        self.assertEqual(code, 0, text + err)
        return text

    def assertEvents(self, text, want):
        got = []
        for line in text.splitlines():
            m = re.match(r"(box|global) (\w+) (.*)$", line)
            if m:
                got.append((m.group(1), m.group(2), dict(zip(KEYS, m.group(3).split()))))
        self.assertEqual([(w[0], w[1]) for w in want], [(g[0], g[1]) for g in got], text)
        ids = {}
        for (_, name, v), (_, _, g) in zip(want, got):
            for key, value in v.items():
                self.assertEqual(g[key], number(value), "%s %s: %s" % (name, key, g))
            # One gesture id per gesture, shared by the instance and global forms.
            ids.setdefault(name, set()).add(g["gesture"])
        self.assertEqual(len(ids["drag_start"] | ids["dragging"] | ids["drag_end"] | ids["flick"]), 1)
        # Two single taps, and one tap gesture that counted to two.
        self.assertEqual(len(ids["tap"]), 3)

    def test_clicks_and_drags_raise_gesture_events_with_their_maps(self):
        text = self.play(os.path.join(base.GAMES, "gestures.gsrc"))
        lines = text.splitlines()
        self.assertIn("settings 0.50 0.50 1", lines)
        self.assertIn("outside -1", lines)
        self.assertEvents(text, self.expected(lambda p: p, (40, 40)))

        # The game's own map, made in the double tap event with the id of the
        # destroyed event map, outlives the next gesture step.
        own = re.search(r"^own map (\d+) (\d+)$", text, re.M)
        self.assertIsNotNone(own, text)
        self.assertEqual(own.group(1), own.group(2), "the new map did not reuse the event map's id")
        self.assertIn("mine %s 7" % own.group(1), lines)

    def test_room_positions_come_through_the_view(self):
        with open(os.path.join(base.GAMES, "gestures.gsrc")) as f:
            source = f.read()
        source = source[:source.index("[room rm_g]")] + VIEWED_ROOM
        path = os.path.join(self.dir, "viewed.gsrc")
        with open(path, "w") as out:
            out.write(source)
        text = self.play(path)
        # Window to room: half scale from the view's corner, truncated. Every
        # window position fed is odd, so no room position lies on a whole
        # number that float rounding could push either way.
        self.assertEvents(text, self.expected(lambda p: (100 + p[0] // 2, 50 + p[1] // 2), (120, 70)))

    def test_gesture_builtins_exist_in_layer_format_games_only(self):
        # The same game in both formats: the call resolves at load in the
        # layer format only.
        for version, found in (("2 0 0 0", True), ("1 0 0 0", False)):
            with self.subTest(version=version):
                source = os.path.join(self.dir, "probe.gsrc")
                with open(source, "w") as out:
                    out.write(OLD_OR_NEW % version)
                game = os.path.join(self.dir, "probe.win")
                subprocess.run([base.GAMEPACK, "build", source, "-o", game], check=True, capture_output=True)
                log = os.path.join(self.dir, "p.log")
                code, out, err = self.run_runner("-game", game, "-debugoutput", log)
                text = base.read(log) if os.path.exists(log) else ""
                if found:
                    self.assertEqual(code, 0, text + err)
                    self.assertIn("drag time 0.16", text)
                else:
                    self.assertNotEqual(code, 0, text + err)
                    self.assertIn("gesture_get_drag_time", text + out + err)


OLD_OR_NEW = """[header]
bytecode 16
version %s
name "Probe"
rooms rm_p

[object obj_p]
event create 0 {
    push.s "drag time "
    conv.s.v
    call.i gesture_get_drag_time 0
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
    call.i game_end 0
    popz.v
}

[room rm_p]
size 64 64
instance 0 0 obj_p
"""


if __name__ == "__main__":
    unittest.main()
