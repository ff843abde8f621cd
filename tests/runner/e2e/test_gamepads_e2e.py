"""Gamepads and legacy joysticks through the real runner: games built by
gamepack load a library of our own (VIRTUAL_PADS) that attaches SDL virtual
joysticks inside the runner's process, move their inputs from game code, and
print what the gamepad and joystick built-ins and events report."""
import math
import os
import shutil

import test_runner_e2e as e2e
from test_dates_e2e import Game, values_of

LIB = "pads.dll"
# name -> (export, argument count, result type: 0 number, 1 text)
EXPORTS = {
    "attach": ("vpad_attach", 4, 0), "detach": ("vpad_detach", 1, 0), "axis": ("vpad_axis", 3, 0),
    "button": ("vpad_button", 3, 0), "hat": ("vpad_hat", 3, 0), "rumble": ("vpad_rumble", 2, 0),
    "opened": ("vpad_runner_opened", 1, 0), "guid": ("vpad_guid", 1, 1),
}
XBOX, GENERIC, SECOND = 0, 1, 2
GP = {name: 32769 + i for i, name in enumerate(
    "face1 face2 face3 face4 shoulderl shoulderr shoulderlb shoulderrb select start stickl stickr "
    "padu padd padl padr axislh axislv axisrh axisrv".split())}


class Var(str):
    """A global variable as an argument."""


PAD = Var("pad")


def push(g, value):
    if isinstance(value, Var):
        g.load(value)
    else:
        g.arg(value)


def pad(g, what, *args):
    """A library call, result on the stack."""
    for a in reversed(args):
        push(g, a)
    g.load("f_" + what)
    g.lines.append("call.i external_call %d" % (1 + len(args)))


def pad_do(g, what, *args):
    pad(g, what, *args)
    g.drop()


def show_call(g, label, name, *args):
    g.call(name, *args)
    g.show(label)


def do(g, name, *args):
    g.call(name, *args)
    g.drop()


def stage():
    return Game()


def game_source(stages, project="pads", layer_format=True, features=None, events=""):
    """One object runs stage k of `stages` in its k-th step, then ends the
    game; its system event prints each pad event."""
    init = Game()
    for key, (export, count, result) in EXPORTS.items():
        init.call("external_define", LIB, export, 0, result, count, *([0] * count))
        init.store("f_" + key)
    init.arg(0)
    init.store("stage")
    step = []
    for k, g in enumerate(stages):
        step += ["push.v global.stage", "push.d %d" % k, "set.d.v eq", "bf skip%d" % k] + g.lines + ["skip%d:" % k]
    step += ["push.v global.stage", "push.d 1", "add.d.v", "pop.v.v global.stage",
             "push.v global.stage", "push.d %d" % len(stages), "set.d.v lt", "bt keep",
             "call.i game_end 0", "popz.v", "keep:"]
    event = Game()
    for key in ("event_type", "pad_index"):
        event.lines += ['push.s "%s"' % key, "conv.s.v", "push.v builtin.async_load", "call.i ds_map_find_value 2"]
        event.show(key)
    body = lambda lines: "\n".join("    " + l for l in lines)
    header = '[header]\nbytecode 16\nname "%s"\nproject "%s"\ndisplay_name "%s"\nrooms rm_only\n' % (
        project, project, project)
    if not layer_format:
        header += "version 1 0 0 0\n"
    if features is not None:
        header += "features %d\n" % features
    return (header + "\n[globalinit]\ncode {\n%s\n}\n\n" % body(init.lines)
            + "[object obj_pad]\nevent other 75 {\n%s\n}\nevent step 0 {\n%s\n}\n%s\n" % (
                body(event.lines), body(step), events)
            + "[room rm_only]\ninstance 10 10 obj_pad\n")


def waits(n):
    return [stage() for _ in range(n)]


class PadCase(e2e.RunnerCase):
    def setUp(self):
        super().setUp()
        library = os.environ.get("VIRTUAL_PADS")
        self.assertTrue(library and os.path.exists(library), "VIRTUAL_PADS names the virtual pad library")
        shutil.copy(library, os.path.join(self.game_dir, "pads.so"))

    def play(self, source, *extra, env=None):
        game = self.build_source(source)
        log = os.path.join(self.dir, "game.log")
        if os.path.exists(log):
            os.remove(log)
        saved = dict(os.environ)
        os.environ.update(env or {})
        try:
            code, out, err = self.run_runner("-game", game, "-debugoutput", log, "-noerrors", *extra)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + out + err)
        return text

    def assertNear(self, got, label, want, places=3):
        self.assertIn(label, got, "no value printed for %r" % label)
        value = float(got[label][0])
        self.assertAlmostEqual(value, want, places=places, msg="%s: %s" % (label, got[label]))

    def events(self, log):
        got = values_of(log)
        return list(zip(got.get("event_type", []), got.get("pad_index", [])))


class XboxPads(PadCase):
    def test_an_xbox_type_pad_reads_in_the_xinput_layout(self):
        s = waits(12)
        pad(s[0], "attach", XBOX, 0, 0, 0)
        s[0].store("pad")
        s[0].load("pad")
        s[0].show("attached")
        g = s[3]
        for label, name in (("connected", "gamepad_is_connected"), ("description", "gamepad_get_description"),
                            ("buttons", "gamepad_button_count"), ("axes", "gamepad_axis_count")):
            show_call(g, label, name, 0)
        show_call(g, "slots", "gamepad_get_device_count")
        show_call(g, "supported", "gamepad_is_supported")
        # Left stick fully up (SDL: -32768), left x at 0.6, right x at 0.6,
        # left trigger at 128/255, right trigger at 127/255.
        for axis, value in ((1, -32768), (0, 19661), (2, 19661), (4, 128), (5, -130)):
            pad_do(g, "axis", PAD, axis, value)
        do(g, "gamepad_set_vibration", 0, 0.5, 0.25)
        g = s[6]
        show_call(g, "lv", "gamepad_axis_value", 0, GP["axislv"])
        show_call(g, "lv raw", "gamepad_axis_value", 0, 1)
        show_call(g, "lb", "gamepad_button_check", 0, GP["shoulderlb"])
        show_call(g, "lb value", "gamepad_button_value", 0, GP["shoulderlb"])
        show_call(g, "rb", "gamepad_button_check", 0, GP["shoulderrb"])
        show_call(g, "above constants", "gamepad_axis_value", 0, 0x8000 + 5)
        for motor, label in ((0, "rumble left"), (1, "rumble right")):
            pad(g, "rumble", PAD, motor)
            g.show(label)
        do(g, "gamepad_set_axis_deadzone", 0, 0.2)
        show_call(g, "dz 0.6", "gamepad_axis_value", 0, GP["axislh"])
        # Refused values leave the threshold and the dead zone alone.
        for value in (2, -0.5, float("nan")):
            do(g, "gamepad_set_button_threshold", 0, value)
            do(g, "gamepad_set_axis_deadzone", 0, value)
        show_call(g, "threshold", "gamepad_get_button_threshold", 0)
        show_call(g, "deadzone", "gamepad_get_axis_deadzone", 0)
        show_call(g, "lb after", "gamepad_button_check", 0, GP["shoulderlb"])
        # Left stick fully left and fully down, right x at 0.1.
        for axis, value in ((0, -32768), (1, 32767), (2, 3277)):
            pad_do(g, "axis", PAD, axis, value)
        g = s[9]
        show_call(g, "dz 0.1", "gamepad_axis_value", 0, GP["axisrh"])
        do(g, "gamepad_set_axis_deadzone", 0, 1)
        show_call(g, "dz1 left", "gamepad_axis_value", 0, GP["axislh"])
        show_call(g, "dz1 down", "gamepad_axis_value", 0, GP["axislv"])
        show_call(g, "dz1 0.1", "gamepad_axis_value", 0, GP["axisrh"])
        pad_do(s[9], "detach", PAD)
        show_call(s[11], "connected after", "gamepad_is_connected", 0)
        show_call(s[11], "lh after", "gamepad_axis_value", 0, GP["axislh"])
        show_call(s[11], "buttons after", "gamepad_button_count", 0)
        show_call(s[11], "description after", "gamepad_get_description", 0)
        log = self.play(game_source(s))
        got = values_of(log)
        self.assertEqual(got["attached"], ["0"], log)
        self.assertEqual(self.events(log), [("gamepad discovered", "0"), ("gamepad lost", "0")], log)
        self.assertEqual([got[k][0] for k in ("connected", "buttons", "axes", "slots", "supported")],
                         ["1", "16", "4", "12", "1"], log)
        self.assertEqual(got["description"], ["Xbox 360 Controller (XInput STANDARD GAMEPAD)"])
        self.assertNear(got, "lv", -1.0)
        self.assertNear(got, "lv raw", 1.0)
        self.assertEqual((got["lb"], got["rb"]), (["1"], ["0"]), log)
        self.assertNear(got, "lb value", 0.5)
        # 0x8005 is no constant: on an XInput slot it becomes axis 0.
        self.assertNear(got, "above constants", 0.6)
        self.assertEqual((got["rumble left"], got["rumble right"]), (["32767"], ["16383"]), log)
        self.assertNear(got, "dz 0.6", 0.5)
        # A dead zone of 1: full deflection reads -1 or +1 (down is +1 after
        # the constant's inversion), anything within the zone 0.
        self.assertNear(got, "dz1 left", -1.0, places=6)
        self.assertNear(got, "dz1 down", 1.0, places=6)
        self.assertNear(got, "dz1 0.1", 0.0, places=6)
        self.assertNear(got, "dz 0.1", 0.0, places=6)
        self.assertNear(got, "threshold", 0.5, places=6)
        self.assertNear(got, "deadzone", 0.2, places=6)
        self.assertEqual(got["lb after"], ["1"], log)
        self.assertEqual(log.count("Button threshold is outside the accepted range"), 3, log)
        self.assertEqual(log.count("Axis dead zone is outside the accepted range"), 3, log)
        self.assertEqual([got[k][0] for k in ("connected after", "lh after", "buttons after")], ["0", "0", "0"], log)
        self.assertEqual(got["description after"], [""], log)
